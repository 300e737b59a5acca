// The instruction after EI runs before a pending interrupt is taken, on every
// path: a single step that starts where the EI took effect takes none either,
// while an EI with IME already on holds nothing back.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "paths/machine_paths.h"
#include "cartridge/code_builder.h"
#include "cartridge/rom_builder.h"
#include "support/test_context.h"

namespace {

struct Case {
    const char* what;
    std::vector<uint8_t> after_request;  // code run once VBlank is requested and enabled with IME off
    uint8_t incs_before;                 // INC B run before the handler (it copies B to C)
};

const Case kCases[] = {
    {"EI; INC B: the INC B runs first", {0xFB, 0x04}, 1},
    {"EI; EI; INC B: taken after the second EI", {0xFB, 0xFB, 0x04}, 0},
    {"EI; DI; INC B: never taken", {0xFB, 0xF3, 0x04}, 0xFF},
};

std::vector<uint8_t> rom_for(const Case& c) {
    Code main;
    main.op({0x31, 0x00, 0xD0, 0x06, 0x00, 0x0E, 0xFF})  // LD SP,D000; B = 0; C = FF
        .op({0x3E, 0x01, 0xE0, 0xFF, 0xE0, 0x0F})       // IE = IF = VBlank
        .op(c.after_request)
        .label("spin")
        .jr(0x18, "spin");
    Code handler;
    handler.op({0x48}).label("halt").op({0x76}).jr(0x18, "halt");  // LD C,B; HALT with IME off
    RomBuilder rom;
    rom.place(0, 0x0040, handler.bytes());
    rom.place(0, 0x0150, main.bytes());
    return rom.build();
}

TEST(EiDelay, OneInstructionRunsBeforeTheInterruptOnEveryPath) {
    for (const Case& c : kCases) {
        const std::vector<uint8_t> rom = rom_for(c);
        for (const RunPath path : {RunPath::Slices, RunPath::Steps, RunPath::Eager}) {
            SCOPED_TRACE(std::string(c.what) + ", " + run_path_name(path));
            ContextPtr owner = make_context_with_rom(rom);
            run_frame(owner.get(), path);
            EXPECT_EQ(owner->c, c.incs_before);
        }
    }
}

}  // namespace

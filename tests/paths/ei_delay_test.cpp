// The instruction after EI runs before a pending interrupt is taken, on every
// path: a single step that starts where the EI took effect takes none either.
#include <gtest/gtest.h>

#include "paths/machine_paths.h"
#include "support/code_builder.h"
#include "support/rom_builder.h"
#include "support/test_context.h"

namespace {

// VBlank requested and enabled with IME off, then EI; INC B: the handler
// copies B to C, so C counts the INC B that ran before it.
std::vector<uint8_t> ei_delay_rom() {
    Code main;
    main.op({0x31, 0x00, 0xD0, 0x06, 0x00, 0x0E, 0xFF})  // LD SP,D000; B = 0; C = FF
        .op({0x3E, 0x01, 0xE0, 0xFF, 0xE0, 0x0F})       // IE = IF = VBlank
        .op({0xFB, 0x04})                               // EI; INC B
        .label("spin")
        .op({0x04})                                     // INC B (after the handler)
        .jr(0x18, "spin");
    Code handler;
    handler.op({0x48}).label("halt").op({0x76}).jr(0x18, "halt");  // LD C,B; HALT with IME off
    RomBuilder rom;
    rom.place(0, 0x0040, handler.bytes());
    rom.place(0, 0x0150, main.bytes());
    return rom.build();
}

TEST(EiDelay, TheNextInstructionRunsFirstOnEveryPath) {
    const std::vector<uint8_t> rom = ei_delay_rom();
    for (const RunPath path : {RunPath::Slices, RunPath::Steps, RunPath::Eager}) {
        SCOPED_TRACE(run_path_name(path));
        ContextPtr owner = make_context_with_rom(rom);
        run_frame(owner.get(), path);
        EXPECT_EQ(owner->c, 1);
    }
}

}  // namespace

// Decoding one SM83 instruction at an address of a bank, from the shared
// opcode table, so the generator and the interpreter agree on every length
// and cycle count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "rom.h"

enum class DecodeStatus : uint8_t {
    ok,
    unused_opcode,  // one of the eleven holes of the opcode map; the interpreter owns them
    out_of_bounds,  // the bytes run past the image or the ROM window
};

// How an instruction leaves the straight line; analysis follows these.
enum class FlowKind : uint8_t {
    none,
    jump,              // JP a16, JR r8
    jump_conditional,  // JP cc / JR cc
    jump_hl,           // JP HL: target known only at run time
    call,
    call_conditional,
    ret,
    ret_conditional,
    reti,
    rst,
    halt,
    stop,
};

struct DecodedInstruction {
    DecodeStatus status = DecodeStatus::out_of_bounds;
    uint16_t bank = 0;
    uint16_t address = 0;
    uint8_t bytes[3] = {};  // only the first `length` are meaningful
    uint8_t length = 0;     // 1 for an unused opcode, 0 when nothing could be read
    uint8_t cycles = 0;     // not taken, for conditional transfers
    uint8_t cycles_taken = 0;
    FlowKind flow = FlowKind::none;
    uint16_t target = 0;  // jumps, calls and RST vectors with a fixed destination
    std::string text;     // "LD A,($C000)", "JR NZ,-3", "BIT 7,H"
};

// `code` holds the bytes from `address` on (fewer than three near the end of a window).
DecodedInstruction decode_bytes(std::span<const uint8_t> code, uint16_t address, uint16_t bank = 0);

// `bank` is the bank mapped at 4000-7FFF; addresses below 4000 read the fixed bank 0.
// Addresses at or above 8000 are outside the ROM.
DecodedInstruction decode_instruction(const RomImage& rom, uint16_t bank, uint16_t address);

// Image offset of a CPU address in a bank, or false outside the image or window.
bool rom_offset(const RomImage& rom, uint16_t bank, uint16_t address, size_t* offset);

/*
 * Turns raw SM83 bytes into a DecodedInstruction holding length, cycle counts, printable text,
 * control flow and any fixed target. decode_instruction gathers up to three ROM bytes through
 * rom_offset and hands them to decode_bytes, which also accepts bytes from elsewhere. Lengths,
 * cycles and mnemonic patterns come from the shared opcode table, while flow and targets are
 * worked out here from the opcode. No state is kept between calls.
 */
#include "decode.h"

#include <cstdio>
#include <string_view>

#include "tinplate/opcode_table.h"

namespace {

std::string hex(unsigned value, int digits) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "$%0*X", digits, value);
    return buffer;
}

std::string signed_decimal(int8_t value) { return std::to_string(static_cast<int>(value)); }

// Replaces the table's operand tokens with the instruction's own bytes.
std::string format_operands(std::string_view pattern, const uint8_t* bytes) {
    // Both operand forms are built whatever the length, so `bytes` must point to three readable
    // bytes. The low byte comes first: 00 C0 gives $C000.
    uint8_t d8 = bytes[1];
    uint16_t d16 = static_cast<uint16_t>(bytes[1] | bytes[2] << 8);
    std::string out;
    for (size_t i = 0; i < pattern.size();) {
        std::string_view rest = pattern.substr(i);
        if (rest.starts_with("d16") || rest.starts_with("a16")) {
            out += hex(d16, 4);
            i += 3;
        } else if (rest.starts_with("d8") || rest.starts_with("a8")) {
            out += hex(d8, 2);
            i += 2;
        } else if (rest.starts_with("r8")) {
            // "SP+r8" reads better as SP-2 than SP+-2.
            if (static_cast<int8_t>(d8) < 0 && !out.empty() && out.back() == '+') out.pop_back();
            out += signed_decimal(static_cast<int8_t>(d8));
            i += 2;
        } else {
            out.push_back(pattern[i++]);
        }
    }
    return out;
}

// Bits 0-2 pick the register, bits 6-7 the group, and bits 3-5 the shift or the bit number. 7C is
// 01 111 100, hence "BIT 7,H".
std::string cb_text(uint8_t op) {
    static constexpr const char* kRegisters[8] = {"B", "C", "D", "E", "H", "L", "(HL)", "A"};
    static constexpr const char* kShifts[8] = {"RLC", "RRC", "RL", "RR", "SLA", "SRA", "SWAP", "SRL"};
    static constexpr const char* kBitOps[4] = {"", "BIT", "RES", "SET"};
    const char* reg = kRegisters[op & 7];
    if (op < 0x40) return std::string(kShifts[op >> 3]) + " " + reg;
    return std::string(kBitOps[op >> 6]) + " " + std::to_string((op >> 3) & 7) + "," + reg;
}

FlowKind flow_of(uint8_t op) {
    switch (op) {
        case 0x18: case 0xC3: return FlowKind::jump;
        case 0x20: case 0x28: case 0x30: case 0x38:
        case 0xC2: case 0xCA: case 0xD2: case 0xDA: return FlowKind::jump_conditional;
        case 0xE9: return FlowKind::jump_hl;
        case 0xCD: return FlowKind::call;
        case 0xC4: case 0xCC: case 0xD4: case 0xDC: return FlowKind::call_conditional;
        case 0xC9: return FlowKind::ret;
        case 0xC0: case 0xC8: case 0xD0: case 0xD8: return FlowKind::ret_conditional;
        case 0xD9: return FlowKind::reti;
        case 0xC7: case 0xCF: case 0xD7: case 0xDF:
        case 0xE7: case 0xEF: case 0xF7: case 0xFF: return FlowKind::rst;
        case 0x76: return FlowKind::halt;
        case 0x10: return FlowKind::stop;
        default: return FlowKind::none;
    }
}

uint16_t target_of(uint8_t op, FlowKind flow, const uint8_t* bytes, uint16_t address) {
    switch (flow) {
        case FlowKind::jump:
        case FlowKind::jump_conditional:
            // The mask drops the two condition bits, so 20, 28, 30 and 38 all match while the
            // absolute JP forms do not. A JR at 0150 with offset FA (-6) goes to 0152 - 6 = 014C.
            if (op == 0x18 || (op & 0xE7) == 0x20)  // JR: relative to the next instruction
                return static_cast<uint16_t>(address + 2 + static_cast<int8_t>(bytes[1]));
            return static_cast<uint16_t>(bytes[1] | bytes[2] << 8);
        case FlowKind::call:
        case FlowKind::call_conditional: return static_cast<uint16_t>(bytes[1] | bytes[2] << 8);
        // The vector is encoded in the opcode itself: EF gives 0028.
        case FlowKind::rst: return static_cast<uint16_t>(op & 0x38);
        // 0 is also the real target of RST 00, so callers must look at the flow before using the
        // target.
        default: return 0;
    }
}

}  // namespace

DecodedInstruction decode_bytes(std::span<const uint8_t> code, uint16_t address, uint16_t bank) {
    DecodedInstruction insn;
    insn.bank = bank;
    insn.address = address;
    // The defaults stand here: out_of_bounds, length 0 and no flow.
    if (code.empty()) return insn;

    uint8_t op = code[0];
    const GBOpcodeInfo& info = GB_OPCODES[op];
    insn.bytes[0] = op;
    // Only the bytes this opcode needs must be present, so a one-byte instruction still decodes at
    // the very end of a window. Otherwise the status stays out_of_bounds, with the opcode kept in
    // bytes[0].
    if (code.size() < info.length) {
        insn.length = 0;
        insn.text = "(truncated)";
        return insn;
    }
    insn.length = info.length;
    for (size_t i = 1; i < info.length; ++i) insn.bytes[i] = code[i];
    insn.cycles = info.cycles;
    insn.cycles_taken = info.cycles_taken;
    insn.status = gb_opcode_is_unused(op) ? DecodeStatus::unused_opcode : DecodeStatus::ok;
    if (op == 0xCB) {
        // The timing of a CB instruction depends on its second byte, so this replaces the values
        // taken from the main table.
        insn.cycles = insn.cycles_taken = gb_cb_opcode_cycles(insn.bytes[1]);
        insn.text = cb_text(insn.bytes[1]);
    } else if (insn.status == DecodeStatus::unused_opcode) {
        insn.text = "UNUSED " + hex(op, 2);
    } else {
        insn.text = format_operands(info.mnemonic, insn.bytes);
    }
    insn.flow = flow_of(op);
    insn.target = target_of(op, insn.flow, insn.bytes, address);
    return insn;
}

bool rom_offset(const RomImage& rom, uint16_t bank, uint16_t address, size_t* offset) {
    if (address >= 0x8000) return false;
    size_t at = address < 0x4000 ? address : size_t{bank} * kRomBankSize + (address - 0x4000u);
    // On failure `*offset` is left untouched.
    if (at >= rom.bytes.size()) return false;
    *offset = at;
    return true;
}

DecodedInstruction decode_instruction(const RomImage& rom, uint16_t bank, uint16_t address) {
    // Gather byte by byte: an instruction at 3FFE may run on into the switchable window.
    uint8_t window[3];
    size_t count = 0;
    for (; count < 3; ++count) {
        size_t at;
        // Stops at the first unreadable byte; at 7FFF just one is gathered, and decode_bytes
        // decides whether that is enough.
        if (address + count > 0xFFFF || !rom_offset(rom, bank, static_cast<uint16_t>(address + count), &at)) break;
        window[count] = rom.bytes[at];
    }
    return decode_bytes(std::span<const uint8_t>(window, count), address, bank);
}

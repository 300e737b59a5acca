// Facts about every SM83 opcode, shared by the interpreter and the generator's
// decoder so the two can never disagree on what an instruction is.
// Mnemonic operand tokens: d8 and d16 immediates, a8 and a16 addresses, r8 a
// signed offset. Conditional transfers list their not-taken and taken cycles.
#pragma once

#include <cstdint>

struct GBOpcodeInfo {
    const char* mnemonic;
    uint8_t length;
    uint8_t cycles;        // not taken, for conditional transfers
    uint8_t cycles_taken;  // equals cycles for everything else
};

inline constexpr GBOpcodeInfo GB_OPCODES[256] = {
    {"NOP", 1, 4, 4},  // 00
    {"LD BC,d16", 3, 12, 12},  // 01
    {"LD (BC),A", 1, 8, 8},  // 02
    {"INC BC", 1, 8, 8},  // 03
    {"INC B", 1, 4, 4},  // 04
    {"DEC B", 1, 4, 4},  // 05
    {"LD B,d8", 2, 8, 8},  // 06
    {"RLCA", 1, 4, 4},  // 07
    {"LD (a16),SP", 3, 20, 20},  // 08
    {"ADD HL,BC", 1, 8, 8},  // 09
    {"LD A,(BC)", 1, 8, 8},  // 0A
    {"DEC BC", 1, 8, 8},  // 0B
    {"INC C", 1, 4, 4},  // 0C
    {"DEC C", 1, 4, 4},  // 0D
    {"LD C,d8", 2, 8, 8},  // 0E
    {"RRCA", 1, 4, 4},  // 0F
    {"STOP", 2, 4, 4},  // 10
    {"LD DE,d16", 3, 12, 12},  // 11
    {"LD (DE),A", 1, 8, 8},  // 12
    {"INC DE", 1, 8, 8},  // 13
    {"INC D", 1, 4, 4},  // 14
    {"DEC D", 1, 4, 4},  // 15
    {"LD D,d8", 2, 8, 8},  // 16
    {"RLA", 1, 4, 4},  // 17
    {"JR r8", 2, 12, 12},  // 18
    {"ADD HL,DE", 1, 8, 8},  // 19
    {"LD A,(DE)", 1, 8, 8},  // 1A
    {"DEC DE", 1, 8, 8},  // 1B
    {"INC E", 1, 4, 4},  // 1C
    {"DEC E", 1, 4, 4},  // 1D
    {"LD E,d8", 2, 8, 8},  // 1E
    {"RRA", 1, 4, 4},  // 1F
    {"JR NZ,r8", 2, 8, 12},  // 20
    {"LD HL,d16", 3, 12, 12},  // 21
    {"LD (HL+),A", 1, 8, 8},  // 22
    {"INC HL", 1, 8, 8},  // 23
    {"INC H", 1, 4, 4},  // 24
    {"DEC H", 1, 4, 4},  // 25
    {"LD H,d8", 2, 8, 8},  // 26
    {"DAA", 1, 4, 4},  // 27
    {"JR Z,r8", 2, 8, 12},  // 28
    {"ADD HL,HL", 1, 8, 8},  // 29
    {"LD A,(HL+)", 1, 8, 8},  // 2A
    {"DEC HL", 1, 8, 8},  // 2B
    {"INC L", 1, 4, 4},  // 2C
    {"DEC L", 1, 4, 4},  // 2D
    {"LD L,d8", 2, 8, 8},  // 2E
    {"CPL", 1, 4, 4},  // 2F
    {"JR NC,r8", 2, 8, 12},  // 30
    {"LD SP,d16", 3, 12, 12},  // 31
    {"LD (HL-),A", 1, 8, 8},  // 32
    {"INC SP", 1, 8, 8},  // 33
    {"INC (HL)", 1, 12, 12},  // 34
    {"DEC (HL)", 1, 12, 12},  // 35
    {"LD (HL),d8", 2, 12, 12},  // 36
    {"SCF", 1, 4, 4},  // 37
    {"JR C,r8", 2, 8, 12},  // 38
    {"ADD HL,SP", 1, 8, 8},  // 39
    {"LD A,(HL-)", 1, 8, 8},  // 3A
    {"DEC SP", 1, 8, 8},  // 3B
    {"INC A", 1, 4, 4},  // 3C
    {"DEC A", 1, 4, 4},  // 3D
    {"LD A,d8", 2, 8, 8},  // 3E
    {"CCF", 1, 4, 4},  // 3F
    {"LD B,B", 1, 4, 4},  // 40
    {"LD B,C", 1, 4, 4},  // 41
    {"LD B,D", 1, 4, 4},  // 42
    {"LD B,E", 1, 4, 4},  // 43
    {"LD B,H", 1, 4, 4},  // 44
    {"LD B,L", 1, 4, 4},  // 45
    {"LD B,(HL)", 1, 8, 8},  // 46
    {"LD B,A", 1, 4, 4},  // 47
    {"LD C,B", 1, 4, 4},  // 48
    {"LD C,C", 1, 4, 4},  // 49
    {"LD C,D", 1, 4, 4},  // 4A
    {"LD C,E", 1, 4, 4},  // 4B
    {"LD C,H", 1, 4, 4},  // 4C
    {"LD C,L", 1, 4, 4},  // 4D
    {"LD C,(HL)", 1, 8, 8},  // 4E
    {"LD C,A", 1, 4, 4},  // 4F
    {"LD D,B", 1, 4, 4},  // 50
    {"LD D,C", 1, 4, 4},  // 51
    {"LD D,D", 1, 4, 4},  // 52
    {"LD D,E", 1, 4, 4},  // 53
    {"LD D,H", 1, 4, 4},  // 54
    {"LD D,L", 1, 4, 4},  // 55
    {"LD D,(HL)", 1, 8, 8},  // 56
    {"LD D,A", 1, 4, 4},  // 57
    {"LD E,B", 1, 4, 4},  // 58
    {"LD E,C", 1, 4, 4},  // 59
    {"LD E,D", 1, 4, 4},  // 5A
    {"LD E,E", 1, 4, 4},  // 5B
    {"LD E,H", 1, 4, 4},  // 5C
    {"LD E,L", 1, 4, 4},  // 5D
    {"LD E,(HL)", 1, 8, 8},  // 5E
    {"LD E,A", 1, 4, 4},  // 5F
    {"LD H,B", 1, 4, 4},  // 60
    {"LD H,C", 1, 4, 4},  // 61
    {"LD H,D", 1, 4, 4},  // 62
    {"LD H,E", 1, 4, 4},  // 63
    {"LD H,H", 1, 4, 4},  // 64
    {"LD H,L", 1, 4, 4},  // 65
    {"LD H,(HL)", 1, 8, 8},  // 66
    {"LD H,A", 1, 4, 4},  // 67
    {"LD L,B", 1, 4, 4},  // 68
    {"LD L,C", 1, 4, 4},  // 69
    {"LD L,D", 1, 4, 4},  // 6A
    {"LD L,E", 1, 4, 4},  // 6B
    {"LD L,H", 1, 4, 4},  // 6C
    {"LD L,L", 1, 4, 4},  // 6D
    {"LD L,(HL)", 1, 8, 8},  // 6E
    {"LD L,A", 1, 4, 4},  // 6F
    {"LD (HL),B", 1, 8, 8},  // 70
    {"LD (HL),C", 1, 8, 8},  // 71
    {"LD (HL),D", 1, 8, 8},  // 72
    {"LD (HL),E", 1, 8, 8},  // 73
    {"LD (HL),H", 1, 8, 8},  // 74
    {"LD (HL),L", 1, 8, 8},  // 75
    {"HALT", 1, 4, 4},  // 76
    {"LD (HL),A", 1, 8, 8},  // 77
    {"LD A,B", 1, 4, 4},  // 78
    {"LD A,C", 1, 4, 4},  // 79
    {"LD A,D", 1, 4, 4},  // 7A
    {"LD A,E", 1, 4, 4},  // 7B
    {"LD A,H", 1, 4, 4},  // 7C
    {"LD A,L", 1, 4, 4},  // 7D
    {"LD A,(HL)", 1, 8, 8},  // 7E
    {"LD A,A", 1, 4, 4},  // 7F
    {"ADD A,B", 1, 4, 4},  // 80
    {"ADD A,C", 1, 4, 4},  // 81
    {"ADD A,D", 1, 4, 4},  // 82
    {"ADD A,E", 1, 4, 4},  // 83
    {"ADD A,H", 1, 4, 4},  // 84
    {"ADD A,L", 1, 4, 4},  // 85
    {"ADD A,(HL)", 1, 8, 8},  // 86
    {"ADD A,A", 1, 4, 4},  // 87
    {"ADC A,B", 1, 4, 4},  // 88
    {"ADC A,C", 1, 4, 4},  // 89
    {"ADC A,D", 1, 4, 4},  // 8A
    {"ADC A,E", 1, 4, 4},  // 8B
    {"ADC A,H", 1, 4, 4},  // 8C
    {"ADC A,L", 1, 4, 4},  // 8D
    {"ADC A,(HL)", 1, 8, 8},  // 8E
    {"ADC A,A", 1, 4, 4},  // 8F
    {"SUB B", 1, 4, 4},  // 90
    {"SUB C", 1, 4, 4},  // 91
    {"SUB D", 1, 4, 4},  // 92
    {"SUB E", 1, 4, 4},  // 93
    {"SUB H", 1, 4, 4},  // 94
    {"SUB L", 1, 4, 4},  // 95
    {"SUB (HL)", 1, 8, 8},  // 96
    {"SUB A", 1, 4, 4},  // 97
    {"SBC A,B", 1, 4, 4},  // 98
    {"SBC A,C", 1, 4, 4},  // 99
    {"SBC A,D", 1, 4, 4},  // 9A
    {"SBC A,E", 1, 4, 4},  // 9B
    {"SBC A,H", 1, 4, 4},  // 9C
    {"SBC A,L", 1, 4, 4},  // 9D
    {"SBC A,(HL)", 1, 8, 8},  // 9E
    {"SBC A,A", 1, 4, 4},  // 9F
    {"AND B", 1, 4, 4},  // A0
    {"AND C", 1, 4, 4},  // A1
    {"AND D", 1, 4, 4},  // A2
    {"AND E", 1, 4, 4},  // A3
    {"AND H", 1, 4, 4},  // A4
    {"AND L", 1, 4, 4},  // A5
    {"AND (HL)", 1, 8, 8},  // A6
    {"AND A", 1, 4, 4},  // A7
    {"XOR B", 1, 4, 4},  // A8
    {"XOR C", 1, 4, 4},  // A9
    {"XOR D", 1, 4, 4},  // AA
    {"XOR E", 1, 4, 4},  // AB
    {"XOR H", 1, 4, 4},  // AC
    {"XOR L", 1, 4, 4},  // AD
    {"XOR (HL)", 1, 8, 8},  // AE
    {"XOR A", 1, 4, 4},  // AF
    {"OR B", 1, 4, 4},  // B0
    {"OR C", 1, 4, 4},  // B1
    {"OR D", 1, 4, 4},  // B2
    {"OR E", 1, 4, 4},  // B3
    {"OR H", 1, 4, 4},  // B4
    {"OR L", 1, 4, 4},  // B5
    {"OR (HL)", 1, 8, 8},  // B6
    {"OR A", 1, 4, 4},  // B7
    {"CP B", 1, 4, 4},  // B8
    {"CP C", 1, 4, 4},  // B9
    {"CP D", 1, 4, 4},  // BA
    {"CP E", 1, 4, 4},  // BB
    {"CP H", 1, 4, 4},  // BC
    {"CP L", 1, 4, 4},  // BD
    {"CP (HL)", 1, 8, 8},  // BE
    {"CP A", 1, 4, 4},  // BF
    {"RET NZ", 1, 8, 20},  // C0
    {"POP BC", 1, 12, 12},  // C1
    {"JP NZ,a16", 3, 12, 16},  // C2
    {"JP a16", 3, 16, 16},  // C3
    {"CALL NZ,a16", 3, 12, 24},  // C4
    {"PUSH BC", 1, 16, 16},  // C5
    {"ADD A,d8", 2, 8, 8},  // C6
    {"RST $00", 1, 16, 16},  // C7
    {"RET Z", 1, 8, 20},  // C8
    {"RET", 1, 16, 16},  // C9
    {"JP Z,a16", 3, 12, 16},  // CA
    {"PREFIX CB", 2, 4, 4},  // CB
    {"CALL Z,a16", 3, 12, 24},  // CC
    {"CALL a16", 3, 24, 24},  // CD
    {"ADC A,d8", 2, 8, 8},  // CE
    {"RST $08", 1, 16, 16},  // CF
    {"RET NC", 1, 8, 20},  // D0
    {"POP DE", 1, 12, 12},  // D1
    {"JP NC,a16", 3, 12, 16},  // D2
    {"UNUSED", 1, 4, 4},  // D3
    {"CALL NC,a16", 3, 12, 24},  // D4
    {"PUSH DE", 1, 16, 16},  // D5
    {"SUB d8", 2, 8, 8},  // D6
    {"RST $10", 1, 16, 16},  // D7
    {"RET C", 1, 8, 20},  // D8
    {"RETI", 1, 16, 16},  // D9
    {"JP C,a16", 3, 12, 16},  // DA
    {"UNUSED", 1, 4, 4},  // DB
    {"CALL C,a16", 3, 12, 24},  // DC
    {"UNUSED", 1, 4, 4},  // DD
    {"SBC A,d8", 2, 8, 8},  // DE
    {"RST $18", 1, 16, 16},  // DF
    {"LDH (a8),A", 2, 12, 12},  // E0
    {"POP HL", 1, 12, 12},  // E1
    {"LD (C),A", 1, 8, 8},  // E2
    {"UNUSED", 1, 4, 4},  // E3
    {"UNUSED", 1, 4, 4},  // E4
    {"PUSH HL", 1, 16, 16},  // E5
    {"AND d8", 2, 8, 8},  // E6
    {"RST $20", 1, 16, 16},  // E7
    {"ADD SP,r8", 2, 16, 16},  // E8
    {"JP HL", 1, 4, 4},  // E9
    {"LD (a16),A", 3, 16, 16},  // EA
    {"UNUSED", 1, 4, 4},  // EB
    {"UNUSED", 1, 4, 4},  // EC
    {"UNUSED", 1, 4, 4},  // ED
    {"XOR d8", 2, 8, 8},  // EE
    {"RST $28", 1, 16, 16},  // EF
    {"LDH A,(a8)", 2, 12, 12},  // F0
    {"POP AF", 1, 12, 12},  // F1
    {"LD A,(C)", 1, 8, 8},  // F2
    {"DI", 1, 4, 4},  // F3
    {"UNUSED", 1, 4, 4},  // F4
    {"PUSH AF", 1, 16, 16},  // F5
    {"OR d8", 2, 8, 8},  // F6
    {"RST $30", 1, 16, 16},  // F7
    {"LD HL,SP+r8", 2, 12, 12},  // F8
    {"LD SP,HL", 1, 8, 8},  // F9
    {"LD A,(a16)", 3, 16, 16},  // FA
    {"EI", 1, 4, 4},  // FB
    {"UNUSED", 1, 4, 4},  // FC
    {"UNUSED", 1, 4, 4},  // FD
    {"CP d8", 2, 8, 8},  // FE
    {"RST $38", 1, 16, 16},  // FF
};

// The prefixed forms: 8 for registers, 12 for BIT b,(HL), 16 for the other (HL) forms.
constexpr uint8_t gb_cb_opcode_cycles(uint8_t op) {
    if ((op & 7) != 6) return 8;
    return (op >= 0x40 && op < 0x80) ? 12 : 16;
}

constexpr bool gb_opcode_is_unused(uint8_t op) {
    return op == 0xD3 || op == 0xDB || op == 0xDD || op == 0xE3 || op == 0xE4 || op == 0xEB || op == 0xEC ||
           op == 0xED || op == 0xF4 || op == 0xFC || op == 0xFD;
}

#include "generated_roms.h"

#include <cstdio>
#include <stdexcept>

#include "cartridge/rom_builder.h"
#include "tinplate/opcode_table.h"

namespace {

constexpr uint8_t kMbc5 = 0x19;
constexpr uint16_t kLoneReturn = 0x03B0;
constexpr uint16_t kFarCall = 0x0420;
constexpr uint16_t kSwitchRows = 0x0440;
constexpr uint16_t kFarTarget = 0x4100;  // bank 3

// Bytes laid down from an origin; `at` pads with NOPs up to a fixed address so
// the layout constants in the header stay true.
class Code {
public:
    Code(size_t bank, uint16_t origin) : bank_(bank), origin_(origin) {}
    Code& operator()(std::initializer_list<uint8_t> bytes) {
        // push_back, not a ranged insert: g++ 12 at -O2 reports a false overflow for the latter.
        for (uint8_t byte : bytes) bytes_.push_back(byte);
        return *this;
    }
    Code& word(uint16_t value) { return (*this)({static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)}); }
    uint16_t here() const { return static_cast<uint16_t>(origin_ + bytes_.size()); }
    Code& at(uint16_t address) {
        if (here() > address) throw std::logic_error("fixture layout overlaps at " + std::to_string(address));
        bytes_.resize(address - origin_, 0x00);
        return *this;
    }
    void place(RomBuilder& rom) const { rom.place(bank_, origin_, bytes_); }

private:
    size_t bank_;
    uint16_t origin_;
    std::vector<uint8_t> bytes_;
};

// A fixed pseudo-random sequence, so the fixture is the same on every build.
class Bytes {
public:
    uint8_t next() {
        state_ = state_ * 1103515245u + 12345u;
        return static_cast<uint8_t>(state_ >> 16);
    }

private:
    uint32_t state_ = 0x5EED;
};

bool is_transfer_or_control(uint8_t op) {
    switch (op) {
        case 0x10: case 0x76: case 0xCB: case 0x18: case 0x20: case 0x28: case 0x30: case 0x38:
        case 0xC0: case 0xC2: case 0xC3: case 0xC4: case 0xC7: case 0xC8: case 0xC9: case 0xCA: case 0xCC: case 0xCD:
        case 0xCF: case 0xD0: case 0xD2: case 0xD4: case 0xD7: case 0xD8: case 0xD9: case 0xDA: case 0xDC: case 0xDF:
        case 0xE7: case 0xE9: case 0xEF: case 0xF7: case 0xFF: return true;
        default: return gb_opcode_is_unused(op);
    }
}

bool uses_hl_pointer(uint8_t op) {
    switch (op) {
        case 0x22: case 0x2A: case 0x32: case 0x3A: case 0x34: case 0x35: case 0x36: return true;
        default: return (op >= 0x40 && op < 0xC0 && ((op & 7) == 6 || (op >= 0x70 && op < 0x78)));
    }
}

// Every unprefixed instruction that is not a transfer, once, with its memory
// operands aimed at WRAM and HRAM and a few reads of timing-sensitive registers.
void unprefixed_block(Code& c) {
    Bytes random;
    const uint8_t io_reads[] = {0x04, 0x44, 0x41, 0x05, 0x0F, 0x93};
    unsigned io_index = 0;
    for (unsigned value = 0; value < 256; ++value) {
        const uint8_t op = static_cast<uint8_t>(value);
        // The stack pointer stays put, and pushes are paired with pops below.
        if (is_transfer_or_control(op) || op == 0x31 || op == 0xF9 || (op & 0xCF) == 0xC1 || (op & 0xCF) == 0xC5) continue;
        if (uses_hl_pointer(op)) c({0x21, op, 0xC1});
        if (op == 0x02 || op == 0x0A) c({0x01, op, 0xC2});
        if (op == 0x12 || op == 0x1A) c({0x11, static_cast<uint8_t>(op + 0x80), 0xC2});
        if (op == 0xE2 || op == 0xF2) c({0x0E, static_cast<uint8_t>(0x90 + (op & 0x0F))});
        switch (op) {
            case 0xE0: c({op, static_cast<uint8_t>(0x93 + random.next() % 0x20)}); break;
            case 0xF0:
                for (uint8_t port : io_reads) c({op, port});
                break;
            case 0xEA: c({op, random.next(), 0xC3}); break;
            case 0xFA:
                c({op, random.next(), 0xC3});
                c({op, io_reads[io_index++ % 6], 0xFF});
                break;
            case 0x08: c({op, 0xE0, 0xC3}); break;
            case 0xE8: c({op, 0x02})({op, 0xFE}); break;
            default: {
                const uint8_t length = GB_OPCODES[op].length;
                if (length == 1) c({op});
                if (length == 2) c({op, random.next()});
                if (length == 3) c({op, random.next(), random.next()});
            }
        }
    }
    c({0xC5, 0xD1})({0xD5, 0xE1})({0xE5, 0xF1})({0xF5, 0xC1});  // PUSH then POP another pair
    c({0xC9});
}

void prefixed_block(Code& c) {
    for (unsigned value = 0; value < 256; ++value) {
        const uint8_t cb = static_cast<uint8_t>(value);
        if ((cb & 7) == 6) c({0x21, static_cast<uint8_t>(0x80 + (cb >> 3)), 0xC1});
        c({0xCB, cb});
    }
    c({0xCD, 0x70, 0x03, 0xC9});  // CALL $0370 (fixed area); RET
}

}  // namespace

std::vector<uint8_t> build_lockstep_rom() {
    using namespace lockstep;
    RomBuilder rom(4, kMbc5);
    rom.title("LOCKSTEP");
    rom.place(0, 0x0008, {0xC3, 0x20, 0x03});  // RST $08 -> 0320
    rom.place(0, 0x0028, {0xC3, 0x00, 0x03});  // RST $28 -> the jump-table dispatcher
    rom.place(0, 0x0040, {0xD9});
    rom.place(0, 0x0048, {0xD9});
    rom.place(0, 0x0050, {0xC3, 0x40, 0x03});  // timer
    rom.place(0, 0x0058, {0xD9});
    rom.place(0, 0x0060, {0xD9});

    Code init(0, 0x0150);
    init({0xF3})                      // DI
        ({0x31, 0xF0, 0xDF})          // LD SP,$DFF0
        ({0x0E, 0x80, 0x06, 0x0A})    // LD C,$80; LD B,10
        ({0x21, 0x00, 0x04})          // LD HL,$0400: the OAM-DMA routine
        ({0x2A, 0xE2, 0x0C, 0x05, 0x20, 0xFA})  // copy it to FF80
        ({0x3E, 0xFC, 0xE0, 0x06, 0xE0, 0x05})  // TMA = TIMA = FC: an interrupt every 4,096 cycles
        ({0x3E, 0x04, 0xE0, 0x07, 0xE0, 0xFF})  // TAC on at 4,096 Hz; IE = timer
        ({0xAF, 0xE0, 0x0F})                    // IF = 0
        ({0xFB});                               // EI
    init.at(kMainLoop);
    init({0xCD})
        .word(kBlock)                                // CALL $1000: every unprefixed instruction
        ({0x3E, 0x02, 0xEA, 0x00, 0x20, 0xCD, 0x00, 0x40})  // bank 2: every CB instruction
        ({0x3E, 0x03, 0xEA, 0x00, 0x20, 0xCD, 0x00, 0x40})  // bank 3: transfers
        ({0xCF})                                     // RST $08
        ({0xFA, 0xF1, 0xC0, 0x3C, 0xEA, 0xF1, 0xC0, 0xE6, 0x01})  // count the loop; A = count AND 1
        ({0xEF})                                     // RST $28 with its table after it
        .word(kTableTargets[0])
        .word(kTableTargets[1]);
    const uint16_t rejoin = init.here();
    init({0xCD, 0x80, 0xFF})  // CALL $FF80: OAM DMA
        ({0xCD, 0x60, 0x03, 0x5A});  // CALL $0360 with an inline argument
    if (init.here() != kAfterInlineArgument) throw std::logic_error("main loop layout");
    init({0xCD})
        .word(kFarCall)
        .word(kFarTarget)({0x03, 0x00})  // CALL the far-call routine: dw $4100; db bank 3; db 0
        ({0xFA, 0xF1, 0xC0, 0xE6, 0x01, 0x4F, 0x06, 0x00, 0x21})
        .word(kSwitchRows)({0x09, 0x09, 0x09, 0xE9});  // count AND 1 picks a row of JP: LD HL,rows; ADD HL,BC x3; JP HL
    const uint16_t after_switch = init.here();
    init({0x76, 0x00})                    // HALT until the timer
        ({0xF3, 0x3E, 0x04, 0xE0, 0x0F})  // DI; IF = timer, which IE enables
        ({0xCD})
        .word(kLoneReturn)                // CALL a lone RET: the HALT after it is entered through a RET
        ({0x76, 0x3C, 0xFB})              // HALT, which does not halt: INC A runs twice; EI
        ({0xC3})
        .word(kMainLoop);
    init.place(rom);

    Code handlers(0, 0x0300);
    handlers({0x87, 0xE1, 0x5F, 0x16, 0x00, 0x19, 0x2A, 0x66, 0x6F, 0xE9});  // ADD A,A; POP HL; ...; JP HL
    handlers.at(0x0320)({0xF5, 0x3E, 0x11, 0x87, 0x27, 0xF1, 0xC9});           // PUSH AF; ...; DAA; POP AF; RET
    handlers.at(0x0340)({0xF5, 0xFA, 0xF0, 0xC0, 0x3C, 0xEA, 0xF0, 0xC0, 0xF1, 0xD9});  // count the interrupt
    handlers.at(0x0360)({0xE1, 0x2A, 0xEA, 0xF2, 0xC3, 0xE9});                // POP HL; LD A,(HL+); ...; JP HL
    handlers.at(0x0370)({0x3C, 0x87, 0xC9});                                  // INC A; ADD A,A; RET
    handlers.at(kTableTargets[0])({0x3E, 0x01, 0xE0, 0x92, 0xC3}).word(rejoin);
    handlers.at(kTableTargets[1])({0x3E, 0x02, 0xE0, 0x92, 0xC3}).word(rejoin);
    handlers.at(kEndsAtUnusedOpcode)({0x3C, 0xD3});
    handlers.at(kLoneReturn)({0xC9});
    handlers.at(0x0400)({0x3E, 0xC0, 0xE0, 0x46, 0x3E, 0x28, 0x3D, 0x20, 0xFD, 0xC9});
    // The far call: the target and bank from the bytes after the call, back past them through a return hook.
    handlers.at(kFarCall)({0xE1, 0x5E, 0x23, 0x56, 0x23, 0x2A, 0x23, 0xE5})  // POP HL; DE = target; A = bank; PUSH HL
        ({0xEA, 0x00, 0x20, 0x21})
        .word(static_cast<uint16_t>(kFarCall + 0x12))           // LD ($2000),A; LD HL,hook
        ({0xE5, 0x6B, 0x62, 0xE9})                               // PUSH HL; LD L,E; LD H,D; JP HL
        ({0xE1, 0xE9});                                          // hook: POP HL; JP HL
    handlers.at(kSwitchRows)({0xC3}).word(kSwitchRows + 8)({0xC3}).word(kSwitchRows + 16);
    handlers.at(kSwitchRows + 8)({0x3E, 0x01, 0xE0, 0x93, 0xC3}).word(after_switch);
    handlers.at(kSwitchRows + 16)({0x3E, 0x02, 0xE0, 0x93, 0xC3}).word(after_switch);
    handlers.place(rom);

    // With IME off and the timer pending and enabled, no HALT halts.
    const std::vector<uint8_t> after_halt[3] = {{0x3C, 0x04}, {0x03}, {0x3C, 0x03}};
    for (size_t k = 0; k < 3; ++k) {
        Code program(0, kHaltBugPrograms[k]);
        program({0xF3, 0x31, 0xF0, 0xDF});  // DI; LD SP,$DFF0
        const uint16_t loop = program.here();
        program({0x3E, 0x04, 0xE0, 0x0F, 0x3E, 0x05, 0xE0, 0xFF, 0x76});
        for (uint8_t byte : after_halt[k]) program({byte});
        program({0x18, static_cast<uint8_t>(loop - (program.here() + 2))});  // JR loop
        program.place(rom);
    }

    Code block(0, kBlock);
    unprefixed_block(block);
    block.place(rom);

    Code prefixed(2, 0x4000);
    prefixed_block(prefixed);
    prefixed.place(rom);

    Code transfers(3, 0x4000);
    transfers({0x06, 0x04})              // 4000 LD B,4
        ({0x3C, 0xCB, 0x27, 0x05})       // 4002 INC A; SLA A; DEC B
        ({0x20, 0xFA})                   // 4006 JR NZ,$4002
        ({0xC3, 0x10, 0x40});            // 4008 JP $4010
    transfers.at(0x4010)({0xB7, 0xC8})   // OR A; RET Z
        ({0xAF, 0xC4, 0x70, 0x03})       // XOR A; CALL NZ,$0370 (not taken)
        ({0xCC, 0x70, 0x03})             // CALL Z,$0370
        ({0x37, 0xD0})                   // SCF; RET NC (not taken)
        ({0x38, 0x01, 0x00})             // JR C over a NOP
        ({0xD2, 0x00, 0x00})             // JP NC,$0000 (not taken)
        ({0xCD, 0x70, 0x03, 0xC9});      // CALL $0370; RET
    transfers.at(kFarTarget)({0x3C, 0x87, 0xC9});  // INC A; ADD A,A; RET
    transfers.place(rom);

    Code selects(1, kBankStore);
    selects({0x21, 0x00, 0x20, 0x36, 0x01, 0x04, 0x36, 0x02});  // LD HL,$2000; LD (HL),1; INC B; LD (HL),2
    for (size_t bank : {1, 2}) {
        Code tail(bank, kAfterBankStore);
        const uint8_t step = bank == 1 ? 0x04 : 0x0C;  // INC B or INC C
        tail({step, step, step, step, 0x3E, static_cast<uint8_t>(bank)})
            ({0xEA, static_cast<uint8_t>(kBankStoreMarker), kBankStoreMarker >> 8})  // LD (marker),A
            ({0x76, 0x18, 0xFD});                                                   // HALT; JR back to it
        tail.place(rom);
    }
    if (selects.here() != kAfterBankStore) throw std::logic_error("bank-store layout");
    selects.place(rom);
    if (kBankLoopJump != 0x4006 || kBankLoopTarget != 0x4002) throw std::logic_error("bank 3 layout");
    return rom.build();
}

std::string lockstep_entries() {
    // The jump-table targets, where the inline argument's routine returns, and
    // routines no code reaches.
    using namespace lockstep;
    char text[128];
    std::snprintf(text, sizeof text, "# reached only through HL\n0:%04x\n0:%04x\n0:%04x\n0:%04x\n", kTableTargets[0],
                  kTableTargets[1], kAfterInlineArgument, kEndsAtUnusedOpcode);
    std::string entries = text;
    for (uint16_t start : kHaltBugPrograms) {
        std::snprintf(text, sizeof text, "0:%04x\n", start);
        entries += text;
    }
    std::snprintf(text, sizeof text, "1:%04x\n2:%04x\n", kBankStore, kAfterBankStore);
    entries += text;
    return entries;
}

std::vector<uint8_t> build_recursion_rom() {
    using namespace recursion;
    RomBuilder rom(2);
    rom.title("RECURSION");
    Code fixed(0, 0x0150);
    fixed({0xF3, 0x31, 0xFE, 0xDF})                                          // DI; LD SP,$DFFE
        ({0x01})
        .word(kAlternatingCalls / 2)({0xCD, 0x00, 0x02});                    // LD BC,n; CALL $0200
    // 0200: one level of the bank-0 half; the bank-1 half calls back.
    fixed.at(0x0200)({0x0B, 0x79, 0xE0, 0x01, 0x78, 0xB1})                  // DEC BC; LD A,C; LDH ($01),A; LD A,B; OR C
        ({0xCA, 0x20, 0x02})                                                  // JP Z,$0220
        ({0xCD, 0x00, 0x40, 0xC9});                                           // CALL $4000; RET
    fixed.at(0x0220)({0x31, 0xFE, 0xDF, 0x01}).word(kSelfCalls)({0xCD, 0x40, 0x02});  // LD SP; LD BC,n; CALL $0240
    fixed.at(0x0240)({0x0B, 0x79, 0xE0, 0x01, 0x78, 0xB1})
        ({0xCA, 0x60, 0x02})                                                  // JP Z,$0260
        ({0xCD, 0x40, 0x02, 0xC9});                                           // CALL $0240 (itself); RET
    fixed.at(0x0260)({0x3E, 0x01, 0xE0, static_cast<uint8_t>(kDoneFlag & 0xFF)})  // LD A,1; LDH ($90),A
        ({0x76, 0x18, 0xFD});                                                 // HALT; JR back to it
    fixed.place(rom);
    rom.place(1, 0x4000, {0xCD, 0x00, 0x02, 0xC9});                           // CALL $0200; RET
    return rom.build();
}

std::vector<uint8_t> build_dense_rom(size_t banks) {
    static const std::vector<std::vector<uint8_t>> kPatterns = {
        {0x3C}, {0x05}, {0x0E, 0x12}, {0x21, 0x00, 0xC1}, {0x7E}, {0x77}, {0x34}, {0x80}, {0x91}, {0xA2},
        {0xB3}, {0xC6, 0x05}, {0xFE, 0x10}, {0xEA, 0x00, 0xC2}, {0xFA, 0x00, 0xC2}, {0xE0, 0x90}, {0xF0, 0x44},
        {0x2A}, {0x22}, {0x03}, {0x1B}, {0x09}, {0xCB, 0x37}, {0xCB, 0x46}, {0xCB, 0xFE}, {0xCB, 0x11}, {0x27},
        {0x2F}, {0x37}, {0x3F}, {0x07}, {0x1F}, {0xC5}, {0xC1}, {0xF5}, {0xF1}, {0xF8, 0x02}, {0x08, 0x00, 0xC3},
        {0x47}, {0x58}, {0x69}, {0xE2}, {0xF2}, {0x0A}, {0x12}, {0x36, 0x42}, {0xAF}, {0xCB, 0x86}, {0x20, 0x01, 0x3C},
    };
    RomBuilder rom(banks, kMbc5);
    rom.title("DENSE CODE");
    auto fill = [&](size_t bank, uint16_t from, uint16_t to) {
        Code c(bank, from);
        for (size_t count = 0; c.here() + 4 < to; ++count) {
            if (count % 32 == 31) {
                c({0xCD, 0x58, 0x01});  // CALL the bank-0 helper: a place where a body may close
            } else {
                for (uint8_t byte : kPatterns[count % kPatterns.size()]) c({byte});
            }
        }
        c({0xC9});
        c.place(rom);
    };
    Code entry(0, 0x0150);
    entry({0xCD, 0x00, 0x40, 0xC3, 0x00, 0x02}).at(0x0158)({0xC9});  // CALL $4000 in whatever bank; JP $0200
    entry.place(rom);
    fill(0, 0x0200, 0x3FF0);
    for (size_t bank = 1; bank < banks; ++bank) fill(bank, 0x4000, 0x7FF0);
    return rom.build();
}

std::vector<uint8_t> build_operand_rom() {
    RomBuilder rom(2);
    rom.title("OPERANDS");
    rom.place(0, 0x0100, {0x00, 0xC3, 0x50, 0x01});
    rom.place(0, 0x0150, {0xF3, 0x31, 0x00, 0xD0, 0x3E, 0x11, 0x47, 0xFA, 0x00, 0x03, 0x4F, 0xE8, 0x02, 0xF8, 0x01,
                          0x18, 0xFE});
    rom.place(0, operand_overlay::kData, {0x33});
    return rom.build();
}

#include "fixture_roms.h"

#include "cartridge/code_builder.h"
#include "cartridge/rom_builder.h"

std::vector<uint8_t> build_e2e_rom() {
    RomBuilder rom(2);
    rom.title("TINPLATE E2E");
    // Timer handler: count one interrupt at C000.
    rom.place(0, 0x0050, {
        0xE5,              // PUSH HL
        0x21, 0x00, 0xC0,  // LD HL,$C000
        0x34,              // INC (HL)
        0xE1,              // POP HL
        0xD9,              // RETI
    });
    rom.place(0, 0x0150, {
        0xF3,              // 0150 DI
        0x31, 0xFE, 0xFF,  // 0151 LD SP,$FFFE
        0xAF,              // 0154 XOR A
        0xEA, 0x00, 0xC0,  // 0155 LD ($C000),A    interrupts taken
        0xEA, 0x01, 0xC0,  // 0158 LD ($C001),A    HRAM routine runs
        0xEA, 0x02, 0xC0,  // 015B LD ($C002),A    marker
        // Copy the 8-byte routine at 0200 to FF80.
        0x21, 0x00, 0x02,  // 015E LD HL,$0200
        0x0E, 0x80,        // 0161 LD C,$80
        0x06, 0x08,        // 0163 LD B,8
        0x2A,              // 0165 LD A,(HL+)
        0xE2,              // 0166 LD (C),A
        0x0C,              // 0167 INC C
        0x05,              // 0168 DEC B
        0x20, 0xFA,        // 0169 JR NZ,$0165
        0xCD, 0x80, 0xFF,  // 016B CALL $FF80
        0xCD, 0x80, 0xFF,  // 016E CALL $FF80
        // TIMA reloads F0, so it overflows every 16 steps of 262144 Hz (256 cycles).
        0x3E, 0xF0,        // 0171 LD A,$F0
        0xE0, 0x06,        // 0173 LDH ($06),A     TMA
        0xE0, 0x05,        // 0175 LDH ($05),A     TIMA
        0x3E, 0x05,        // 0177 LD A,$05
        0xE0, 0x07,        // 0179 LDH ($07),A     TAC: on, 262144 Hz
        0x3E, 0x04,        // 017B LD A,$04
        0xE0, 0xFF,        // 017D LDH ($FF),A     IE: timer only
        0xAF,              // 017F XOR A
        0xE0, 0x0F,        // 0180 LDH ($0F),A     IF: nothing pending
        0xFB,              // 0182 EI
        0x76,              // 0183 HALT            woken by each timer interrupt
        0xFA, 0x00, 0xC0,  // 0184 LD A,($C000)
        0xFE, 0x08,        // 0187 CP 8
        0x38, 0xF8,        // 0189 JR C,$0183
        0xF3,              // 018B DI
        0x3E, 0xA5,        // 018C LD A,$A5
        0xEA, 0x02, 0xC0,  // 018E LD ($C002),A
        0x18, 0xFE,        // 0191 JR $0191
    });
    // Copied to FF80 and called from there: count one run at C001.
    rom.place(0, kE2eHramRoutineSource, {
        0xFA, 0x01, 0xC0,  // LD A,($C001)
        0x3C,              // INC A
        0xEA, 0x01, 0xC0,  // LD ($C001),A
        0xC9,              // RET
    });
    return rom.build();
}

std::vector<uint8_t> build_sized_rom(size_t banks, const char* title, uint8_t cartridge_type) {
    return RomBuilder(banks, cartridge_type).title(title).build();
}

std::vector<uint8_t> build_serial_passed_rom(bool lcd_off) {
    RomBuilder rom(2);
    rom.title("APP FIXTURE").cgb_flag(0xC0);
    if (lcd_off) rom.place(0, 0x0150, {0xAF, 0xE0, 0x40});  // 0150 XOR A; LDH ($40),A   LCDC: off
    rom.place(0, 0x0153, {
        0xF3,              // 0153 DI
        0x31, 0xFE, 0xFF,  // 0154 LD SP,$FFFE
        0x21, 0x00, 0x02,  // 0157 LD HL,$0200
        0x2A,              // 015A LD A,(HL+)
        0xB7,              // 015B OR A
        0x28, 0x0E,        // 015C JR Z,$016C     end of text
        0xE0, 0x01,        // 015E LDH ($01),A    SB
        0x3E, 0x81,        // 0160 LD A,$81
        0xE0, 0x02,        // 0162 LDH ($02),A    SC: start, internal clock
        0xF0, 0x02,        // 0164 LDH A,($02)
        0xCB, 0x7F,        // 0166 BIT 7,A
        0x20, 0xFA,        // 0168 JR NZ,$0164    until the transfer completes
        0x18, 0xEE,        // 016A JR $015A
        0x18, 0xFE,        // 016C JR $016C
    });
    rom.place(0, 0x0200, {'P', 'a', 's', 's', 'e', 'd', 0x00});
    return rom.build();
}

std::vector<uint8_t> build_lcd_off_rom() {
    RomBuilder rom(2);
    rom.title("LCD OFF");
    // Off before the first frame ends, so there is never a finished picture to show.
    rom.place(0, 0x0150, {
        0xF3,        // 0150 DI
        0xAF,        // 0151 XOR A
        0xE0, 0x40,  // 0152 LDH ($40),A   LCDC: off
        0x18, 0xFE,  // 0154 JR $0154
    });
    return rom.build();
}

std::vector<uint8_t> build_battery_rom() {
    RomBuilder rom(4, 0x03, 0x02);
    rom.title("BATTERY");
    rom.place(0, 0x0150, {0x18, 0xFE});  // JR $0150
    return rom.build();
}

std::vector<uint8_t> build_joypad_screen_rom() {
    constexpr uint8_t kSeenLow = static_cast<uint8_t>(kJoypadSeen), kSeenHigh = kJoypadSeen >> 8;
    constexpr uint8_t kReadyLow = static_cast<uint8_t>(kJoypadReady), kReadyHigh = kJoypadReady >> 8;
    Code code(0x0150);
    code.op(std::vector<uint8_t>{0xF3, 0x31, 0xFE, 0xDF, 0x3E, 0xE4, 0xE0, 0x47});  // DI; SP; BGP in shade order
    code.label("frame");
    // Mid-frame, far from where a frame ends and the platform polls.
    code.label("wait_line_72");
    code.op(std::vector<uint8_t>{0xF0, 0x44, 0xFE, 72});  // LDH A,(LY); CP 72
    code.jr(0x20, "wait_line_72");
    code.op(std::vector<uint8_t>{
        0x3E, 0x20, 0xE0, 0x00, 0xF0, 0x00, 0xF0, 0x00, 0xE6, 0x0F, 0x47,              // d-pad nibble to B
        0x3E, 0x10, 0xE0, 0x00, 0xF0, 0x00, 0xF0, 0x00, 0xE6, 0x0F, 0xCB, 0x37, 0xB0,  // buttons << 4 | B
        0x4F, 0x3E, 0x30, 0xE0, 0x00,                                                  // to C; deselect
        0x79, 0xEA, kSeenLow, kSeenHigh, 0x3E, kJoypadReadyValue, 0xEA, kReadyLow, kReadyHigh,
    });
    code.label("wait_vblank");
    code.op(std::vector<uint8_t>{0xF0, 0x44, 0xFE, 144});  // LDH A,(LY); CP 144
    code.jr(0x20, "wait_vblank");
    code.op(std::vector<uint8_t>{0x79, 0x21, 0x00, 0x80});  // LD A,C; LD HL,8000
    code.op(std::vector<uint8_t>(16, 0x22));                 // LD (HL+),A: all eight rows of tile 0
    code.jr(0x18, "frame");

    RomBuilder rom(2);
    rom.title("JOYPAD");
    rom.place(0, 0x0100, {0x00, 0xC3, 0x50, 0x01}).place(0, 0x0150, code.bytes());
    return rom.build();
}

std::vector<uint8_t> build_ppu_trace_rom() {
    RomBuilder rom(2);
    rom.title("PPU TRACE");
    rom.place(0, 0x0040, {0xD9});  // VBlank: RETI
    rom.place(0, 0x0048, {0xC3, 0x00, 0x02});  // STAT: JP $0200
    rom.place(0, 0x0200, {
        0x3E, 0x04,        // 0200 LD A,$04        LY = LYC shows at dot 4 of the OAM scan:
        0x3D,              // 0202 DEC A           wait into the transfer
        0x20, 0xFD,        // 0203 JR NZ,$0202
        0xEA, 0x01, 0x80,  // 0205 LD ($8001),A    refused: the line is being drawn
        0xD9,              // 0208 RETI
    });
    rom.place(0, 0x0150, {
        0xF3,              // 0150 DI
        0x31, 0xFE, 0xFF,  // 0151 LD SP,$FFFE
        0x3E, 0x01,        // 0154 LD A,$01
        0xE0, 0xFF,        // 0156 LDH ($FF),A     IE: VBlank
        0xAF,              // 0158 XOR A
        0xE0, 0x0F,        // 0159 LDH ($0F),A     IF: nothing pending
        0xFB,              // 015B EI
        0x76,              // 015C HALT            until the first VBlank
        0x00,              // 015D NOP
        0x3E, 0x02,        // 015E LD A,$02
        0xE0, 0x45,        // 0160 LDH ($45),A     LYC = 2
        0x3E, 0x40,        // 0162 LD A,$40
        0xE0, 0x41,        // 0164 LDH ($41),A     STAT: the LYC source
        0x3E, 0x1B,        // 0166 LD A,$1B
        0xE0, 0x47,        // 0168 LDH ($47),A     BGP
        0x3E, 0x42,        // 016A LD A,$42
        0xEA, 0x00, 0x80,  // 016C LD ($8000),A    VRAM in VBlank: stored
        0x3E, 0x50,        // 016F LD A,$50
        0xEA, 0x00, 0xFE,  // 0171 LD ($FE00),A    OAM in VBlank: stored
        0x3E, 0x80,        // 0174 LD A,$80
        0xE0, 0x46,        // 0176 LDH ($46),A     OAM DMA from 8000 (the ROM's bus stays free)
        0x3E, 0x30,        // 0178 LD A,$30        48 x 16 cycles: past the transfer's 648
        0x3D,              // 017A DEC A
        0x20, 0xFD,        // 017B JR NZ,$017A
        0x3E, 0x02,        // 017D LD A,$02
        0xE0, 0xFF,        // 017F LDH ($FF),A     IE: STAT only
        0xAF,              // 0181 XOR A
        0xE0, 0x0F,        // 0182 LDH ($0F),A
        0x76,              // 0184 HALT
        0x18, 0xFD,        // 0185 JR $0184
    });
    return rom.build();
}

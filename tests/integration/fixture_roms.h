// The cartridge images the integration and application tests use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// WRAM cells the end-to-end program writes.
inline constexpr uint16_t kE2eInterruptCount = 0xC000;
inline constexpr uint16_t kE2eHramCallCount = 0xC001;
inline constexpr uint16_t kE2eMarker = 0xC002;
inline constexpr uint8_t kE2eMarkerValue = 0xA5;
inline constexpr uint8_t kE2eInterruptsWanted = 8;
inline constexpr uint16_t kE2eFinalLoop = 0x0191;  // JR to itself once everything is done
inline constexpr uint16_t kE2eHramRoutineSource = 0x0200;

// Timer interrupts counted from the 0x50 handler while HALTing, a routine run
// from HRAM twice, then a marker and an endless loop.
std::vector<uint8_t> build_e2e_rom();
// Zero-filled images of the given number of banks with a title, to prove the
// output compiles at every size.
std::vector<uint8_t> build_sized_rom(size_t banks, const char* title, uint8_t cartridge_type);

// CGB-only. Shifts "Passed" out over the serial port, one byte per
// internal-clock transfer, then loops at kSerialDoneLoop; with `lcd_off` it
// first switches the LCD off, so no frame ever ends.
std::vector<uint8_t> build_serial_passed_rom(bool lcd_off);
inline constexpr uint16_t kSerialDoneLoop = 0x016C;

// Switches the LCD off at once and loops: no frame ever ends.
std::vector<uint8_t> build_lcd_off_rom();

// MBC1 with 8 KiB of battery-backed RAM, looping at once.
std::vector<uint8_t> build_battery_rom();

// DMG. Once a frame reads both P1 groups at line 72 and stores them as one
// active-low byte (buttons in the high nibble) at kJoypadSeen, with
// kJoypadReady set; in the following VBlank it writes that byte into every
// row of tile 0, so each input state shows as its own picture.
std::vector<uint8_t> build_joypad_screen_rom();
inline constexpr uint16_t kJoypadSeen = 0xC000;
inline constexpr uint16_t kJoypadReady = 0xC001;
inline constexpr uint8_t kJoypadReadyValue = 0xA5;

// DMG. Waits for the first VBlank, then in VBlank writes LYC, STAT, BGP, a
// VRAM byte and an OAM byte, starts an OAM DMA from 8000 and halts with only
// the STAT interrupt enabled: LY = 2 requests it every frame, and its handler
// writes VRAM while the line is being drawn (a refused write).
std::vector<uint8_t> build_ppu_trace_rom();

// What each control of the settings menu does, one function per control, so
// the menu's widgets and the tests run the same code. Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "tinplate/context.h"

// Graphics.
void menu_set_fullscreen(bool enabled);
void menu_set_scaling_mode(int mode);
void menu_set_scale_filter(int filter);
// `item` is the preset's index, 0..7 (scale item + 1).
void menu_set_window_size_preset(int item);

// Runtime.
void menu_set_vsync(bool enabled);
void menu_set_show_overlay(bool shown);
void menu_set_smooth_lcd_transitions(bool enabled);
void menu_set_speed_percent(int percent);
void menu_reset_speed();
void menu_set_palette(int palette);
// The hint under the effective speed, or null when neither shortcut is active.
const char* menu_speed_shortcut_hint();

// Audio.
void menu_set_audio_output_enabled(bool enabled);
void menu_set_muted(bool muted);
void menu_set_master_volume(int percent);
// Null or empty: the system's default device. Stored, then the device reopened.
void menu_select_output_device(const char* name);
// New start threshold and low-water mark from the open device, an empty ring, stored.
void menu_set_target_audio_latency(int latency_ms);
void menu_reset_audio();
// A device is requested that the device list does not hold.
bool menu_requested_device_unavailable();
// Output is paused because the speed is not exactly 100 %.
bool menu_audio_paused_by_speed();

// Savestates; `shown_slot` is the slider's 1..10.
void menu_set_active_slot(int shown_slot);
void menu_save_slot();
void menu_load_slot();
void menu_delete_slot();
// "Slot File" and "Slot Status" lines' values for the active slot.
std::string menu_slot_file_text();
const char* menu_slot_status_text();

// Controls.
void menu_cancel_capture();
void menu_reset_controls();

// The "Interpreter Fallback" section is shown for this context (null: never).
bool menu_interpreter_section_shown(const GBContext* ctx);

// Bottom row.
void menu_reset_display();
void menu_quit();

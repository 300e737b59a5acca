// Audio debug capture ("debug_audio.raw") and trace ("debug_audio_trace.log"):
// process-wide switches the application sets before the ROM is loaded.
#pragma once

#include <cstdint>

void gb_audio_set_debug(bool on);
void gb_audio_set_debug_trace(bool on);
void gb_audio_set_debug_capture_seconds(uint32_t seconds);

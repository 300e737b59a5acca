// The binding tables of the settings menu's "Controls" section and the text
// shown for a binding. Main thread only.
#pragma once

#include <string>

#include "input_bindings.h"

// Rows for the actions first <= a < end of `table`, which belongs to `device`.
void render_binding_editor(const char* title, GBBindingCaptureDevice device,
                           GBInputBinding table[GB_INPUT_ACTION_COUNT][GB_INPUT_SLOT_COUNT], GBInputAction first,
                           GBInputAction end);
// The text on a slot button, following the open controller's family.
std::string binding_display_label(const GBInputBinding& binding);

#include "binding_editor.h"

void render_binding_editor(const char*, GBBindingCaptureDevice, GBInputBinding (*)[GB_INPUT_SLOT_COUNT], GBInputAction,
                           GBInputAction) {}

std::string binding_display_label(const GBInputBinding&) { return "Unbound"; }

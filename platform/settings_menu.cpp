#include "settings_menu.h"

void render_settings_menu() {}

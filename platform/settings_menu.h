// The settings menu: one Dear ImGui window over the whole display, drawn by
// the present while g_show_menu is set. Main thread only.
#pragma once

// Draws the menu inside the present's Dear ImGui frame.
void render_settings_menu();

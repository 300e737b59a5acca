// The overlay: a small translucent window of speed, timing and audio figures
// in the picture's top-left corner, drawn while g_show_overlay is set and the
// menu is closed. Main thread only.
#pragma once

// Draws the overlay inside the present's Dear ImGui frame.
void render_overlay();

// The settings menu: one Dear ImGui window over the whole display, drawn by
// the present while g_show_menu is set. Main thread only.
#pragma once

#include <cstdint>

// Draws the menu inside the present's Dear ImGui frame.
void render_settings_menu();

// Where the last drawn menu put its controls, so a window test can tell that
// nothing is cut off without judging pixels.
inline constexpr int kMenuLayoutCapacity = 160;

struct GBMenuLayoutItem {
    const char* label;
    bool must_reach;  // a section heading, a binding table or a bottom-row button
    float min_x, min_y, max_x, max_y;  // screen space
    float content_left, content_right;  // its window's content region, screen space
    float window_top, window_bottom;    // its window's visible extent
    float scroll_y, scroll_max_y;
    bool in_scroll_child;
};

struct GBMenuLayout {
    uint64_t frames;  // menus drawn so far
    float font_scale;
    float display_w, display_h;
    bool compact;  // the one-column form for displays too small for the full layout
    int count;
    GBMenuLayoutItem items[kMenuLayoutCapacity];
};

const GBMenuLayout& settings_menu_layout();
// The next drawn menu scrolls its scrolling area (the whole window in the
// one-column form) to `y`; Dear ImGui keeps it within what can be scrolled.
void settings_menu_scroll_to(float y);

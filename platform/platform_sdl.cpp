// The SDL2 platform layer: start-up and shutdown in normal or benchmark mode,
// context registration, event pumping and presentation into a streaming
// texture. Only the main thread touches this state.
#include "platform.h"

#include <SDL.h>
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "audio_output.h"
#include "frame_dumps.h"
#include "frame_pacing.h"
#include "game_controllers.h"
#include "imgui_adapter.h"
#include "input_bindings.h"
#include "input_recording.h"
#include "input_script.h"
#include "persistence_files.h"
#include "platform_modes.h"
#include "platform_testing.h"
#include "presentation.h"
#include "presentation_state.h"
#include "runtime_actions.h"
#include "runtime_prefs.h"
#include "savestate_slots.h"
#include "settings_menu.h"
#include "stats_overlay.h"
#include "tinplate/bus.h"
#include "tinplate/platform_callbacks.h"

// Read and set by the settings menu and the overlay too (presentation_state.h).
int32_t g_scale = 5;
// 160 x 144 at the starting scale of 5.
SDL_Rect g_game_viewport = {0, 0, 800, 720};
int32_t g_render_scaling_mode = 0;  // Pixel Perfect
int32_t g_render_filter_mode = 0;   // Nearest
// Sum of render_ms over the frames that were really drawn; a skipped present adds nothing.
double g_timing_render_total = 0.0;
uint8_t g_fullscreen = 0;
bool g_vsync = false;
int32_t g_palette_idx = 0;
SDL_Window* g_window = nullptr;
SDL_Renderer* g_renderer = nullptr;
// Borrowed, not owned: registration sets it and shutdown clears it without freeing the context.
GBContext* g_registered_ctx = nullptr;

namespace {

constexpr int kScreenWidth = 160;
constexpr int kScreenHeight = 144;
constexpr size_t kFramePixels = kScreenWidth * kScreenHeight;
constexpr uint32_t kLcdOffColour = 0xFFE0F8D0;
constexpr int kMinScale = 1;
constexpr int kMaxScale = 8;

// The size to go back to when full screen ends. Resize events outside full screen, scale presets
// and the switch to full screen keep it current.
int32_t g_windowed_width = 800;
int32_t g_windowed_height = 720;
// Counts new guest frames only and is the clock for frame-anchored script entries, while
// g_present_count also counts repeated pictures.
int32_t g_frame_count = 0;
uint64_t g_present_count = 0;
// A copy of the newest guest picture, so a repeat does not depend on the caller's buffer. Its
// contents count only while the valid flag is set.
uint32_t g_last_guest_framebuffer[kFramePixels];
uint8_t g_last_guest_framebuffer_valid = 0;
uint32_t g_lcd_off_framebuffer[kFramePixels];
bool g_lcd_off_framebuffer_initialized = false;
// Asks the next present to rebuild the texture before uploading to it.
uint8_t g_renderer_reset_pending = 0;
SDL_Texture* g_texture = nullptr;

// Tests run their checks on the main thread between event polls.
GBPlatformPollHook g_poll_hook = nullptr;
void* g_poll_hook_data = nullptr;

double counter_to_ms(uint64_t counter) {
    uint64_t frequency = SDL_GetPerformanceFrequency();
    return frequency == 0 ? 0.0 : static_cast<double>(counter) * 1000.0 / static_cast<double>(frequency);
}

double now_ms() { return counter_to_ms(SDL_GetPerformanceCounter()); }

// Benchmark mode never creates a menu context, so code that touches ImGui state asks here first.
bool menu_context_exists() { return ImGui::GetCurrentContext() != nullptr; }

}  // namespace

// The scale mode belongs to the texture, so it must be applied again whenever the texture is
// recreated. Without a texture the call does nothing.
void update_render_filter() {
    if (!g_renderer || !g_texture) return;
    SDL_SetTextureScaleMode(g_texture, g_render_filter_mode == 1 ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
}

namespace {

bool recreate_streaming_texture() {
    // Having nothing to rebuild counts as success, not as a failure.
    if (!g_renderer || g_benchmark_mode) return true;
    // The pointer is cleared before the new texture is made, so a failed creation leaves null and
    // the next present tries again.
    if (g_texture) {
        SDL_DestroyTexture(g_texture);
        g_texture = nullptr;
    }
    g_texture = SDL_CreateTexture(g_renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, kScreenWidth,
                                  kScreenHeight);
    if (!g_texture) {
        std::fprintf(stderr, "[SDL] Failed to recreate texture: %s\n", SDL_GetError());
        return false;
    }
    update_render_filter();
    g_renderer_reset_pending = 0;
    return true;
}

// Adding 0.5 before the cast rounds positive sizes to the nearest pixel: 666.67 becomes 667, and a
// product just under 600 does not lose a pixel.
int round_scaled(double scale, int size) { return static_cast<int>(scale * size + 0.5); }

}  // namespace

void update_game_viewport() {
    // Without a window, as in benchmark mode, the viewport follows the scale alone.
    if (!g_window) {
        g_game_viewport = {0, 0, kScreenWidth * g_scale, kScreenHeight * g_scale};
        return;
    }
    int width = 0;
    int height = 0;
    SDL_GetWindowSize(g_window, &width, &height);
    if (width <= 0) width = kScreenWidth;
    if (height <= 0) height = kScreenHeight;

    double fit_x = static_cast<double>(width) / kScreenWidth;
    double fit_y = static_cast<double>(height) / kScreenHeight;
    int w = width;
    int h = height;
    if (g_render_scaling_mode == 0) {
        // Whole factors only: a 1000 x 600 window gives min(6, 4) = 4, so 640 x 576 at offset 180,
        // 12. The factor stays at least 1 even when the window is smaller than the picture.
        int k = std::max(std::min(width / kScreenWidth, height / kScreenHeight), 1);
        w = k * kScreenWidth;
        h = k * kScreenHeight;
    } else if (g_render_scaling_mode == 1 || g_render_scaling_mode == 2) {
        // Mode 1 takes the smaller fit and leaves bars; mode 2 takes the larger and crops. In a
        // 1000 x 600 window mode 1 gives 667 x 600, and mode 2 gives 1000 x 900 with y at -150.
        // Other values skip both branches and stretch to the window.
        double s = g_render_scaling_mode == 1 ? std::min(fit_x, fit_y) : std::max(fit_x, fit_y);
        if (s <= 0.0) s = 1.0;
        w = round_scaled(s, kScreenWidth);
        h = round_scaled(s, kScreenHeight);
    }
    w = std::max(w, 1);
    h = std::max(h, 1);
    g_game_viewport = {(width - w) / 2, (height - h) / 2, w, h};
}

namespace {

void set_app_suspended(bool suspended) {
    if (suspended == (g_app_suspended != 0)) return;
    g_app_suspended = suspended ? 1 : 0;
    // The flag changes before this call because the audio output reads it.
    refresh_audio_device_pause_state();
    // The window size and the graphics resources may have changed in the background, so the
    // viewport is recomputed and the texture is marked for rebuilding.
    if (!suspended) {
        if (g_window) update_game_viewport();
        g_renderer_reset_pending = 1;
    }
}

void set_window_title_for_present(bool guest_frame) {
    char title[96];
    if (guest_frame) {
        // The title changes only on every 60th guest frame, or below when the present count is a
        // multiple of 30, so the window system is not called for each picture.
        if (g_frame_count % 60 != 0) return;
        std::snprintf(title, sizeof title, "Tinplate - Frame %d", g_frame_count);
    } else {
        if (g_present_count % 30 != 0) return;
        if (g_frame_count != 0) {
            std::snprintf(title, sizeof title, "Tinplate - Frame %d (Working...)", g_frame_count);
        } else {
            // Before the first guest frame the number shown rises by one per 30 presents: at 90 it
            // reads 3.
            std::snprintf(title, sizeof title, "Tinplate - Starting... (%llu)",
                          static_cast<unsigned long long>(g_present_count / 30));
        }
    }
    SDL_SetWindowTitle(g_window, title);
}

void upload_frame(const uint32_t* frame) {
    void* pixels = nullptr;
    int pitch = 0;
    // When the lock fails the upload is skipped, and the caller goes on to draw what the texture
    // already holds. Locked memory is write-only, so the whole picture has to be written each
    // time.
    if (SDL_LockTexture(g_texture, nullptr, &pixels, &pitch) != 0) return;
    // A DMG game's picture is in the picture unit's shades, so a chosen palette recolours those too.
    const bool dmg_picture = g_registered_ctx && !gb_is_cgb_mode(g_registered_ctx);
    // Rows go where the lock says, whatever padding the driver adds.
    upload_with_palette(frame, pixels, pitch, g_palette_idx, dmg_picture);
    SDL_UnlockTexture(g_texture);
}

}  // namespace

void set_fullscreen_enabled(bool enabled) {
    // Returning when nothing changes also protects the saved window size: a second enable would
    // otherwise store the full-screen size over it.
    if (!g_window || enabled == (g_fullscreen != 0)) return;
    if (enabled) {
        // The size must be read before the switch, while the window still has it.
        SDL_GetWindowSize(g_window, &g_windowed_width, &g_windowed_height);
        // g_fullscreen changes only when SDL accepts the switch, so it keeps matching the window.
        if (SDL_SetWindowFullscreen(g_window, SDL_WINDOW_FULLSCREEN_DESKTOP) == 0) g_fullscreen = 1;
    } else if (SDL_SetWindowFullscreen(g_window, 0) == 0) {
        g_fullscreen = 0;
        SDL_SetWindowSize(g_window, g_windowed_width, g_windowed_height);
        SDL_SetWindowPosition(g_window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
    }
    update_game_viewport();
}

void apply_window_scale_preset() {
    g_windowed_width = kScreenWidth * g_scale;
    g_windowed_height = kScreenHeight * g_scale;
    // In full screen a preset only updates the remembered size, which is applied on leaving full
    // screen.
    if (g_window && !g_fullscreen) {
        SDL_SetWindowSize(g_window, g_windowed_width, g_windowed_height);
        SDL_SetWindowPosition(g_window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
    }
    update_game_viewport();
}

void set_vsync_enabled(bool enabled) {
    g_vsync = enabled;
    if (g_renderer) SDL_RenderSetVSync(g_renderer, enabled ? 1 : 0);
}

namespace {

float menu_font_scale() {
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    float smaller = std::min(display.x, display.y);
    if (smaller <= 0.0f) return 1.0f;
    // The scale is 1 at 720 units and is held between 0.95 and 1.25: 1080 would give 1.5 and
    // becomes 1.25, and 600 would give 0.83 and becomes 0.95.
    return std::clamp(smaller / 720.0f, 0.95f, 1.25f);
}

// New guest frames and repeats share this path. Only a guest frame advances g_frame_count and
// refreshes the kept picture, and both happen before any early return, so frame counting also
// works without a window. `frame` must hold 160 x 144 pixels.
void render_frame_internal(const uint32_t* frame, bool guest_frame) {
    if (!frame) return;
    ++g_present_count;
    if (guest_frame) {
        ++g_frame_count;
        std::memcpy(g_last_guest_framebuffer, frame, sizeof g_last_guest_framebuffer);
        g_last_guest_framebuffer_valid = 1;
        dump_guest_frame(frame, g_frame_count);
    }
    // Taken before anything below can skip the present, so headless runs dump too.
    dump_present(frame, g_frame_count, g_present_count);

    // The order of the tests matters: the texture is rebuilt only when a renderer exists and
    // drawing is wanted. The timings are zeroed on this path so that those of an earlier frame are
    // not reported again.
    if (g_benchmark_mode || g_app_suspended || !g_renderer ||
        ((!g_texture || g_renderer_reset_pending) && !recreate_streaming_texture())) {
        g_last_timing.upload_ms = 0.0;
        g_last_timing.compose_ms = 0.0;
        g_last_timing.present_ms = 0.0;
        g_last_timing.render_ms = 0.0;
        return;
    }

    // Started before the title update, so render_ms covers the title, upload, composition and
    // present together.
    double t0 = now_ms();
    set_window_title_for_present(guest_frame);

    double t1 = now_ms();
    upload_frame(frame);
    double t2 = now_ms();
    g_last_timing.upload_ms = t2 - t1;

    double t3 = now_ms();
    SDL_SetRenderDrawColor(g_renderer, 0, 0, 0, 255);
    // The back buffer's contents are undefined after a present, so the whole target is cleared;
    // this also paints the bars around the viewport black.
    SDL_RenderClear(g_renderer);
    SDL_RenderCopy(g_renderer, g_texture, nullptr, &g_game_viewport);
    // Drawn after the game picture so that it lies on top. The new frame has to begin before any
    // widget call and be rendered before the present.
    if (menu_context_exists()) {
        imgui_adapter_new_frame();
        ImGui::GetIO().FontGlobalScale = menu_font_scale();
        // Never both: the menu hides the overlay while it is open.
        if (g_show_menu) {
            render_settings_menu();
        } else if (g_show_overlay) {
            render_overlay();
        }
        imgui_adapter_render();
    }
    double t4 = now_ms();
    g_last_timing.compose_ms = t4 - t3;

    double t5 = now_ms();
    // Timed apart from composition because with vsync on this call can wait for the display.
    SDL_RenderPresent(g_renderer);
    double t6 = now_ms();
    g_last_timing.present_ms = t6 - t5;

    double t7 = now_ms();
    g_last_timing.render_ms = t7 - t0;
    g_timing_render_total += g_last_timing.render_ms;
}

bool handle_runtime_event(const SDL_Event* event, GBContext* ctx) {
    // The first handler that claims the event ends the chain, so the cases below see only what
    // input, controllers and audio left over.
    if (handle_input_event(event, ctx) || handle_controller_device_event(event) || handle_audio_device_event(event))
        return true;
    switch (event->type) {
        case SDL_QUIT:
            return false;
        case SDL_WINDOWEVENT:
            if (event->window.event == SDL_WINDOWEVENT_CLOSE) {
                // Closing another window, such as one made by a menu backend, does not end the
                // run.
                return g_window && event->window.windowID != SDL_GetWindowID(g_window);
            }
            if (event->window.event == SDL_WINDOWEVENT_RESIZED ||
                event->window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
                // In full screen the reported size is the display's and must not replace the size
                // to return to.
                if (!g_fullscreen) {
                    g_windowed_width = event->window.data1;
                    g_windowed_height = event->window.data2;
                }
                update_game_viewport();
            }
            return true;
        case SDL_APP_WILLENTERBACKGROUND:
            if (!g_app_suspended) {
                g_app_suspended = 1;
                refresh_audio_device_pause_state();
            }
            return true;
        case SDL_APP_DIDENTERFOREGROUND:
            set_app_suspended(false);
            return true;
        case SDL_RENDER_TARGETS_RESET:
        case SDL_RENDER_DEVICE_RESET:
            // Set before the attempt, because only a successful rebuild clears it; after a failure
            // the next present tries again.
            g_renderer_reset_pending = 1;
            recreate_streaming_texture();
            return true;
        default:
            return true;
    }
}

bool process_event(const SDL_Event* event) {
    // The menu sees each event first, whatever the runtime then does with it.
    if (menu_context_exists()) imgui_adapter_process_event(event);
    return handle_runtime_event(event, g_registered_ctx);
}

void destroy_menu_context() {
    if (!menu_context_exists()) return;
    // The backends keep their data in the context, so they are shut down before it is destroyed.
    imgui_adapter_shutdown_backends();
    ImGui::DestroyContext();
}

void destroy_video() {
    // Released in reverse order of creation: destroying the renderer frees its textures too, so
    // the texture must go first. The cleared pointers make a second call do nothing and keep the
    // null checks elsewhere valid.
    if (g_texture) SDL_DestroyTexture(g_texture);
    if (g_renderer) SDL_DestroyRenderer(g_renderer);
    if (g_window) SDL_DestroyWindow(g_window);
    g_texture = nullptr;
    g_renderer = nullptr;
    g_window = nullptr;
}

// Start-up failures release what was created before them and leave SDL shut down.
bool fail_start_up() {
    close_audio_output_device();
    g_audio_output_devices.clear();
    destroy_menu_context();
    destroy_video();
    SDL_Quit();
    return false;
}

bool create_menu_context() {
    // Checked before a context exists, so a mismatch leaves nothing to release.
    if (!imgui_adapter_check_version()) return false;
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // display settings are never stored
    io.LogFilename = nullptr;
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad;
    ImGui::StyleColorsDark();
    if (!imgui_adapter_init_backends(g_window, g_renderer)) {
        std::fprintf(stderr, "[SDL] Dear ImGui backend set-up failed\n");
        // Destroyed here so that destroy_menu_context finds no context during the start-up
        // clean-up and does not shut down backends that failed to start.
        ImGui::DestroyContext();
        return false;
    }
    return true;
}

void reset_start_up_state(int scale) {
    g_scale = scale;
    g_windowed_width = kScreenWidth * scale;
    g_windowed_height = kScreenHeight * scale;
    g_game_viewport = {0, 0, g_windowed_width, g_windowed_height};

    g_frame_count = 0;
    // 0xFF is nothing pressed, as the masks are active low.
    g_manual_joypad_dpad = 0xFF;
    g_manual_joypad_buttons = 0xFF;
    g_script_joypad_dpad = 0xFF;
    g_script_joypad_buttons = 0xFF;
    g_fullscreen = 0;
    g_app_suspended = 0;
    g_renderer_reset_pending = 0;
    g_show_overlay = 0;
    // Display choices are never stored: every run starts from the defaults.
    g_render_scaling_mode = 0;
    g_render_filter_mode = 0;
    g_palette_idx = 0;
    g_vsync = false;
    g_max_speed_mode = 0;
    g_binding_capture_active = 0;
    g_binding_capture_device = GB_BINDING_CAPTURE_NONE;
    // Must follow the resets of the manual and scripted masks, from which the joypad bytes are
    // recomputed.
    update_effective_joypad_state();
    g_last_guest_framebuffer_valid = 0;
    g_present_count = 0;
    g_last_timing = {};
}

}  // namespace

// Left out of reset_start_up_state, so that a choice made before gb_platform_init survives it.
uint8_t g_benchmark_mode = 0;
uint8_t g_app_suspended = 0;

void note_state_loaded(const GBContext* ctx) {
    // The kept picture belongs to the play before the load, so repeats must not show it.
    // g_frame_count is left alone, so frame-anchored script entries carry on from where they were.
    g_last_guest_framebuffer_valid = 0;
    g_present_count = ctx->completed_frames;
}

void toggle_fullscreen_from_key() { set_fullscreen_enabled(!g_fullscreen); }

bool benchmark_env_value_enabled(const char* value) {
    if (!value) return false;
    // Matched exactly: "True" or "On" is not in the list and counts as off, as does an unset
    // variable.
    static constexpr const char* kOn[] = {"1", "true", "TRUE", "yes", "YES", "ON", "on"};
    return std::any_of(std::begin(kOn), std::end(kOn), [value](const char* on) { return std::strcmp(value, on) == 0; });
}

GBPlatformTestState gb_platform_testing_state(void) {
    // The values are positional, so their order must follow the struct's declaration.
    return GBPlatformTestState{
        g_benchmark_mode, g_scale, g_windowed_width, g_windowed_height, g_game_viewport.x, g_game_viewport.y,
        g_game_viewport.w, g_game_viewport.h, g_frame_count, g_present_count, g_last_guest_framebuffer_valid,
        g_window != nullptr, g_renderer != nullptr, g_texture != nullptr, menu_context_exists(), g_registered_ctx,
    };
}

// Call it before gb_platform_init, which chooses its whole start-up path by this flag.
void gb_platform_set_benchmark_mode(int enabled) { g_benchmark_mode = static_cast<uint8_t>(enabled != 0); }

bool gb_platform_init(int scale) {
    // The environment can switch benchmark mode on but cannot switch off a mode the caller asked
    // for.
    g_benchmark_mode = (g_benchmark_mode || benchmark_env_value_enabled(SDL_getenv("TINPLATE_BENCHMARK"))) ? 1 : 0;
    reset_start_up_state(std::clamp(scale, kMinScale, kMaxScale));

    if (g_benchmark_mode) {
        // The 0 means do not overwrite, so a driver already named in the environment stays in
        // force.
        SDL_setenv("SDL_VIDEODRIVER", "dummy", 0);
        SDL_setenv("SDL_AUDIODRIVER", "dummy", 0);
        // Only timers are started; the window, renderer and texture stay null, which the rendering
        // code checks for.
        if (SDL_Init(SDL_INIT_TIMER) != 0) {
            std::fprintf(stderr, "[SDL] SDL_Init failed in benchmark mode: %s\n", SDL_GetError());
            return false;
        }
        load_runtime_preferences();
        return true;
    }

    std::fprintf(stderr, "[SDL] Initializing SDL...\n");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) != 0) {
        std::fprintf(stderr, "[SDL] SDL_Init failed: %s\n", SDL_GetError());
        return false;
    }
    // Sound is not needed to play: a driver that cannot start leaves the output closed.
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
        std::fprintf(stderr, "[SDL] Audio unavailable: %s; playing without sound\n", SDL_GetError());
    // Loaded after reset_start_up_state, so the reset cannot overwrite what it sets.
    load_runtime_preferences();
    std::fprintf(stderr, "[SDL] SDL initialized.\n");
    start_game_controllers();
    refresh_audio_output_devices();
    reopen_audio_output_device(false);

    std::fprintf(stderr, "[SDL] Creating window...\n");
    Uint32 window_flags = SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE | (g_fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    g_window = SDL_CreateWindow("Tinplate", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, g_windowed_width,
                                g_windowed_height, window_flags);
    if (!g_window) {
        std::fprintf(stderr, "[SDL] SDL_CreateWindow failed: %s\n", SDL_GetError());
        return fail_start_up();
    }
    std::fprintf(stderr, "[SDL] Window created.\n");
    // At this minimum the picture still fits at a factor of 1, without cropping.
    SDL_SetWindowMinimumSize(g_window, kScreenWidth, kScreenHeight);

    std::fprintf(stderr, "[SDL] Creating renderer...\n");
    // Index -1 lets SDL pick the first driver that meets the flags. No vsync flag is passed, which
    // matches g_vsync being false after the reset.
    g_renderer = SDL_CreateRenderer(g_window, -1, SDL_RENDERER_ACCELERATED);
    if (!g_renderer) {
        std::fprintf(stderr, "[SDL] Hardware renderer failed, trying software fallback...\n");
        g_renderer = SDL_CreateRenderer(g_window, -1, SDL_RENDERER_SOFTWARE);
    }
    if (!g_renderer) {
        std::fprintf(stderr, "[SDL] SDL_CreateRenderer failed: %s\n", SDL_GetError());
        return fail_start_up();
    }
    update_render_filter();

    // The menu backends need both the window and the renderer, so this cannot move up. From the
    // window on, failures go through fail_start_up, which copes with whatever was not yet created.
    if (!create_menu_context()) return fail_start_up();
    if (!recreate_streaming_texture()) return fail_start_up();
    update_game_viewport();
    return true;
}

void gb_platform_register_context(GBContext* ctx) {
    g_registered_ctx = ctx;
    // Zeroed first, so a callback not set below is null rather than garbage.
    GBPlatformCallbacks callbacks = {};
    callbacks.audio_sample = on_audio_sample;
    callbacks.load_battery_ram = sdl_load_battery_ram;
    callbacks.save_battery_ram = sdl_save_battery_ram;
    callbacks.load_rtc_data = sdl_load_rtc_data;
    callbacks.save_rtc_data = sdl_save_rtc_data;
    gb_set_platform_callbacks(ctx, &callbacks);
}

void gb_platform_shutdown(void) {
    close_input_record_file();
    // The audio thread stops before anything it reads goes.
    close_audio_output_device();
    g_audio_output_devices.clear();
    clear_controller_state();
    g_binding_capture_active = 0;
    g_binding_capture_device = GB_BINDING_CAPTURE_NONE;
    // The menu backends hold the window and renderer, so they go before destroy_video, and SDL
    // itself is shut down last.
    destroy_menu_context();
    destroy_video();
    g_registered_ctx = nullptr;
    g_app_suspended = 0;
    g_renderer_reset_pending = 0;
    SDL_Quit();
}

bool gb_platform_poll_events(void) {
    if (!g_benchmark_mode) {
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
            // Quitting returns at once, so no script evaluation or recording update follows in
            // that poll.
            if (!process_event(&event)) return false;
        }
        // Blocks in SDL_WaitEvent rather than spinning, and the caller gets no control back
        // meanwhile. The loop ends when an event clears the flag, when one ends the run, or when
        // waiting fails.
        while (g_app_suspended) {
            if (!SDL_WaitEvent(&event)) break;
            if (!process_event(&event)) return false;
        }
    }
    // Runs after the events and before the joypad bytes are recomputed, so input the hook changes
    // already counts in this poll.
    if (g_poll_hook && !g_benchmark_mode) g_poll_hook(g_poll_hook_data);
    // Also headless: scripted runs need no window.
    evaluate_input_script(g_registered_ctx, static_cast<uint64_t>(g_frame_count));
    // Has to follow evaluate_input_script, which recomputes the joypad bytes and would otherwise
    // undo this release.
    if (port_captures_input(g_registered_ctx)) {
        g_joypad_dpad = 0xFF;
        g_joypad_buttons = 0xFF;
    }
    update_input_recording(g_registered_ctx ? g_registered_ctx->total_cycles : 0);
    return true;
}

void gb_platform_render_frame(const uint32_t* framebuffer) { render_frame_internal(framebuffer, true); }

void gb_platform_present_framebuffer(const uint32_t* framebuffer) {
    // The caller's buffer is used only while no guest picture is kept, that is before the first
    // guest frame or just after a state load. Passing false keeps the frame count, and so the
    // script clock, still.
    render_frame_internal(g_last_guest_framebuffer_valid ? g_last_guest_framebuffer : framebuffer, false);
}

void gb_platform_render_lcd_off_frame(void) {
    // Filled once on first use and reused afterwards, as nothing else writes to it.
    if (!g_lcd_off_framebuffer_initialized) {
        std::fill(std::begin(g_lcd_off_framebuffer), std::end(g_lcd_off_framebuffer), kLcdOffColour);
        g_lcd_off_framebuffer_initialized = true;
    }
    render_frame_internal(g_last_guest_framebuffer_valid ? g_last_guest_framebuffer : g_lcd_off_framebuffer, false);
}

GBPlatformDisplayState gb_platform_testing_display_state(void) {
    int x = 0, y = 0, w = 0, h = 0;
    if (g_window) {
        SDL_GetWindowPosition(g_window, &x, &y);
        SDL_GetWindowSize(g_window, &w, &h);
    }
    // The last member points into the live buffer, so the next guest frame changes what it shows;
    // it is null while no picture is kept. Without a window the ID, position and size are 0.
    return GBPlatformDisplayState{g_render_scaling_mode, g_render_filter_mode, g_palette_idx, g_fullscreen != 0,
                                  g_vsync, g_window ? SDL_GetWindowID(g_window) : 0, x, y, w, h,
                                  g_last_guest_framebuffer_valid ? g_last_guest_framebuffer : nullptr};
}

void gb_platform_testing_set_display(int scaling_mode, int filter_mode, int palette) {
    g_render_scaling_mode = scaling_mode;
    g_render_filter_mode = filter_mode;
    // Clamped because the palette is used as an index; with N palettes the highest is N - 1.
    g_palette_idx = std::clamp(palette, 0, kPaletteCount - 1);
    // The filter is applied to the texture and the scaling mode acts through the viewport, so both
    // are refreshed after the change.
    update_render_filter();
    update_game_viewport();
}

void gb_platform_testing_apply_scale_preset(int scale) {
    // Held to the same 1 to 8 range as at start-up.
    g_scale = std::clamp(scale, kMinScale, kMaxScale);
    apply_window_scale_preset();
}

void gb_platform_testing_set_fullscreen(bool enabled) { set_fullscreen_enabled(enabled); }

void gb_platform_testing_set_vsync(bool enabled) { set_vsync_enabled(enabled); }

void gb_platform_testing_set_poll_hook(GBPlatformPollHook hook, void* data) {
    // A null hook turns the calls off. `data` is handed back as given, so it must stay valid while
    // the hook is installed.
    g_poll_hook = hook;
    g_poll_hook_data = data;
}

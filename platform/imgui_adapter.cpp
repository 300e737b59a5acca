#include "imgui_adapter.h"

#include <SDL.h>
#include <imgui.h>

#include <cstdio>
#include <cstdlib>

#include "imgui_impl_sdl.h"
#include "imgui_impl_sdlrenderer.h"

// The menu was written for 1.90.4; the check itself is against the headers this build compiles with.
bool imgui_adapter_check_version(void) {
    if (IMGUI_CHECKVERSION()) return true;
    std::fprintf(stderr, "[SDL] Dear ImGui version check failed (menu written for %s, headers %s, library %s)\n",
                 kImGuiDesignVersion, IMGUI_VERSION, ImGui::GetVersion());
    return false;
}

bool imgui_adapter_init_backends(SDL_Window* window, SDL_Renderer* renderer) {
    // 1.90.4: ImGui_ImplSDL2_InitForSDLRenderer(window, renderer), ImGui_ImplSDLRenderer2_Init(renderer).
    if (!ImGui_ImplSDL2_InitForSDLRenderer(window)) return false;
    if (!ImGui_ImplSDLRenderer_Init(renderer)) {
        ImGui_ImplSDL2_Shutdown();
        return false;
    }
    return true;
}

void imgui_adapter_shutdown_backends(void) {
    ImGui_ImplSDLRenderer_Shutdown();  // 1.90.4: ImGui_ImplSDLRenderer2_Shutdown
    ImGui_ImplSDL2_Shutdown();
}

bool imgui_adapter_process_event(const SDL_Event* event) { return ImGui_ImplSDL2_ProcessEvent(event); }

void imgui_adapter_new_frame(void) {
    ImGui_ImplSDLRenderer_NewFrame();  // 1.90.4: ImGui_ImplSDLRenderer2_NewFrame
    ImGui_ImplSDL2_NewFrame();
    ImGui::NewFrame();
}

void imgui_adapter_render(void) {
    // The font is a bitmap drawn at one size: shrunk through nearest sampling
    // it loses whole rows of pixels (a "t" its bar), so below scale 1 it is
    // sampled linearly; at and above 1 nearest keeps it sharp.
    const ImGuiIO& io = ImGui::GetIO();
    if (auto* font = static_cast<SDL_Texture*>(io.Fonts->TexID))
        SDL_SetTextureScaleMode(font, io.FontGlobalScale < 1.0f ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
    ImGui::Render();
    ImGui_ImplSDLRenderer_RenderDrawData(ImGui::GetDrawData());  // 1.90.4: ImGui_ImplSDLRenderer2_RenderDrawData
}

bool imgui_adapter_begin_borderless_child(const char* id, float width, float height) {
    return ImGui::BeginChild(id, ImVec2(width, height), false);  // 1.90.4: ImGuiChildFlags_None
}

int imgui_adapter_overlay_window_flags(void) {
    constexpr int flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize |
                          ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing |
                          ImGuiWindowFlags_NoNav;
#if IMGUI_VERSION_NUM >= 19040
    static_assert(flags == 0x3116B);
#else
    static_assert(flags == 0xC116B);
#endif
    return flags;
}

void imgui_adapter_set_mouse(float x, float y, bool left_down) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(x, y);
    io.MouseDown[0] = left_down;
}

#ifdef IMGUI_USER_CONFIG
void tinplate_imgui_assert_failed(const char* expression, const char* file, int line) {
    std::fprintf(stderr, "[SDL] Dear ImGui check failed: %s (%s:%d)\n", expression, file, line);
    std::abort();
}
#endif

// Every difference between the Dear ImGui release the menu was written for
// (1.90.4) and the one installed (1.86) lives behind these calls: the version
// check and the names and signatures of the SDL2 and SDL_Renderer backends.
#pragma once

struct SDL_Window;
struct SDL_Renderer;
typedef union SDL_Event SDL_Event;

// The release the menu code was written against.
inline constexpr const char* kImGuiDesignVersion = "1.90.4";

// Version and data-layout check of the headers against the linked library; prints on failure.
bool imgui_adapter_check_version(void);
// Both backends for an SDL renderer; on failure nothing stays initialised.
bool imgui_adapter_init_backends(SDL_Window* window, SDL_Renderer* renderer);
// The SDL_Renderer backend first, then the SDL2 backend.
void imgui_adapter_shutdown_backends(void);
bool imgui_adapter_process_event(const SDL_Event* event);
// Renderer backend, platform backend, then Dear ImGui's own new frame.
void imgui_adapter_new_frame(void);
// Ends the frame and draws it through the renderer backend.
void imgui_adapter_render(void);
// A borderless child region (1.90.4 takes child flags where 1.86 takes a border switch).
bool imgui_adapter_begin_borderless_child(const char* id, float width, float height);

// The overlay's window: no decoration, sized to its text, never saved, never
// focused or navigated. 0x3116B in 1.90.4; 1.86 numbers the navigation flags higher.
int imgui_adapter_overlay_window_flags(void);
// The mouse as the next frame sees it (1.90.4 queues it as events: AddMousePosEvent, AddMouseButtonEvent).
void imgui_adapter_set_mouse(float x, float y, bool left_down);

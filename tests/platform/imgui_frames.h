// A Dear ImGui context of a test's own, without backends: frames built around
// one window of a chosen content width, a mouse the test moves and clicks,
// and the text the frame drew, read back through Dear ImGui's logging.
#pragma once

#include <imgui.h>

#include <functional>
#include <string>
#include <type_traits>

#include "imgui_adapter.h"

class ImGuiFrames {
public:
    ImGuiFrames() {
        ImGuiContext* previous = ImGui::GetCurrentContext();
        context_ = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.LogFilename = nullptr;
        io.DisplaySize = ImVec2(2400.0f, 2000.0f);
        io.DeltaTime = 1.0f / 60.0f;
        io.SetClipboardTextFn = [](void* self, const char* text) { static_cast<ImGuiFrames*>(self)->log_ = text; };
        io.ClipboardUserData = this;
        unsigned char* pixels = nullptr;
        int width = 0, height = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
        ImGui::SetCurrentContext(previous);
    }
    ~ImGuiFrames() {
        ImGuiContext* previous = ImGui::GetCurrentContext();
        ImGui::DestroyContext(context_);
        if (previous != context_) ImGui::SetCurrentContext(previous);
    }
    ImGuiFrames(const ImGuiFrames&) = delete;
    ImGuiFrames& operator=(const ImGuiFrames&) = delete;

    // One frame whose window leaves exactly `content_width` to its contents;
    // `draw` runs inside it. The platform's own context is current again afterwards.
    void frame(float content_width, const std::function<void()>& draw) {
        ImGuiContext* previous = ImGui::GetCurrentContext();
        ImGui::SetCurrentContext(context_);
        imgui_adapter_set_mouse(mouse_x_, mouse_y_, mouse_down_);
        ImGui::NewFrame();
        const ImGuiStyle& style = ImGui::GetStyle();
        ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
        ImGui::SetNextWindowSize(ImVec2(content_width + 2.0f * style.WindowPadding.x, 1900.0f));
        ImGui::Begin("Frames", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        origin_ = ImGui::GetCursorScreenPos();
        available_ = ImGui::GetContentRegionAvail().x;
        ImGui::LogToClipboard();
        draw();
        ImGui::LogFinish();
        ImGui::End();
        ImGui::Render();
        ImGui::SetCurrentContext(previous);
    }
    // Press and release the left button at (x, y) over three frames of the same drawing.
    void click(float x, float y, float content_width, const std::function<void()>& draw) {
        mouse_x_ = x;
        mouse_y_ = y;
        frame(content_width, draw);
        mouse_down_ = true;
        frame(content_width, draw);
        mouse_down_ = false;
        frame(content_width, draw);
        mouse_x_ = mouse_y_ = -10000.0f;
    }

    const std::string& log() const { return log_; }
    ImVec2 origin() const { return origin_; }   // where the window's contents start, in screen space
    float available() const { return available_; }
    // Sizes as the last frame had them.
    float line_height() const { return with_context([] { return ImGui::GetFontSize(); }); }
    float frame_height() const { return with_context([] { return ImGui::GetFrameHeight(); }); }
    ImVec2 item_spacing() const { return with_context([] { return ImGui::GetStyle().ItemSpacing; }); }

private:
    template <typename F>
    std::invoke_result_t<F> with_context(F f) const {
        ImGuiContext* previous = ImGui::GetCurrentContext();
        ImGui::SetCurrentContext(context_);
        auto result = f();
        ImGui::SetCurrentContext(previous);
        return result;
    }

    ImGuiContext* context_ = nullptr;
    std::string log_;
    ImVec2 origin_{};
    float available_ = 0.0f;
    float mouse_x_ = -10000.0f, mouse_y_ = -10000.0f;
    bool mouse_down_ = false;
};

// Dear ImGui's checks in our code and the backends, on whatever the build
// type: a failed one prints its text and ends the program. The library itself
// comes prebuilt with its checks on.
#pragma once

[[noreturn]] void tinplate_imgui_assert_failed(const char* expression, const char* file, int line);
#define IM_ASSERT(_EXPR) ((_EXPR) ? (void)0 : tinplate_imgui_assert_failed(#_EXPR, __FILE__, __LINE__))

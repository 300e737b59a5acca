/*
 * Echoes serial bytes to standard output and slides them through a shared window to spot a
 * verdict.
 */
#include "serial_hook.h"

#include <cstdio>
#include <cstring>

#include "tinplate/clock.h"
#include "tinplate/platform_callbacks.h"

void vexo_serial_stdout(GBContext*, uint8_t byte) {
    std::fputc(byte, stdout);
    std::fflush(stdout);
    constexpr size_t kWindow = sizeof vexo_serial_verdict_window;
    // Drops the oldest byte: " Passe" followed by 'd' becomes "Passed", so the verdict is found
    // wherever it falls in the output.
    std::memmove(vexo_serial_verdict_window, vexo_serial_verdict_window + 1, kWindow - 1);
    vexo_serial_verdict_window[kWindow - 1] = byte;
    if (std::memcmp(vexo_serial_verdict_window, "Passed", kWindow) == 0 ||
        std::memcmp(vexo_serial_verdict_window, "Failed", kWindow) == 0) {
        vexo_serial_verdict_seen = 1;
    }
}

void install_serial_hook(GBContext* ctx) {
    GBPlatformCallbacks callbacks = ctx->callbacks;
    callbacks.serial_byte = vexo_serial_stdout;
    gb_set_platform_callbacks(ctx, &callbacks);
}

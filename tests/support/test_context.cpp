/*
 * Builds emulator contexts for tests and watches or protects process-wide state around them. A
 * recorder routes the global bus hook through one static pointer to itself, so only one may be
 * alive at a time. The switch guard copies globals on entry and writes them back on exit.
 */
#include "support/test_context.h"

#include <cstring>

ContextPtr make_context(const ContextOptions& options) {
    GBConfig config;
    // Fields not assigned below stay zero.
    std::memset(&config, 0, sizeof config);
    config.model = options.model;
    config.cgb_compatibility_mode = options.compatibility;
    config.audio_enabled = options.audio;
    config.serial_enabled = options.serial;
    config.reserved_value = 100;
    return ContextPtr(gb_context_create(&config));
}

ContextPtr make_context_with_rom(const std::vector<uint8_t>& rom, const ContextOptions& options) {
    ContextPtr ctx = make_context(options);
    // A failed creation comes back as a null pointer, so callers must check it.
    if (ctx) {
        gb_context_load_rom(ctx.get(), rom.data(), rom.size());
        gb_context_reset(ctx.get(), true);
    }
    return ctx;
}

BusRecorder* BusRecorder::active_ = nullptr;

BusRecorder::BusRecorder(GBContext* ctx) : ctx_(ctx), start_(ctx->cycles) {
    active_ = this;
    gb_bus_observer = &BusRecorder::observe;
}

BusRecorder::~BusRecorder() {
    gb_bus_observer = nullptr;
    active_ = nullptr;
}

void BusRecorder::clear() {
    accesses_.clear();
    // Later cycles count from here, not from construction.
    start_ = ctx_->cycles;
}

void BusRecorder::observe(GBContext* ctx, uint16_t address, uint8_t value, bool is_write) {
    if (!active_ || ctx != active_->ctx_) return;
    // Unsigned subtraction: with a start of 1000, an access at 1012 is stored as 12.
    active_->accesses_.push_back({ctx->cycles - active_->start_, address, value, is_write});
}

// Only saves; a new switch needs a member, a copy here and a restore below.
SwitchGuard::SwitchGuard()
    : limit_(vexo_instruction_limit),
      count_(vexo_instruction_count),
      trace_(vexo_trace_enabled),
      breakpoint_(vexo_test_breakpoint_enabled),
      fast_tick_(vexo_benchmark_fast_tick_enabled),
      rgb_(vexo_rgb_framebuffer_enabled),
      scalar_timer_(vexo_force_scalar_timer),
      eager_audio_(vexo_force_eager_audio),
      fallback_tracking_(vexo_dispatch_fallback_tracking_enabled) {}

SwitchGuard::~SwitchGuard() {
    vexo_instruction_limit = limit_;
    vexo_instruction_count = count_;
    vexo_trace_enabled = trace_;
    vexo_test_breakpoint_enabled = breakpoint_;
    vexo_benchmark_fast_tick_enabled = fast_tick_;
    vexo_rgb_framebuffer_enabled = rgb_;
    vexo_force_scalar_timer = scalar_timer_;
    vexo_force_eager_audio = eager_audio_;
    vexo_dispatch_fallback_tracking_enabled = fallback_tracking_;
}

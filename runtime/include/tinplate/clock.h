// Time: gb_tick is the one place where machine time advances. Also the
// process-wide switches that steer the core.
#pragma once

#include "tinplate/context.h"

extern uint64_t vexo_instruction_limit;
extern uint64_t vexo_instruction_count;
extern void (*vexo_instruction_limit_callback)(void);
extern uint8_t vexo_trace_enabled;
extern uint8_t vexo_test_breakpoint_enabled;
extern uint8_t vexo_benchmark_fast_tick_enabled;
extern uint8_t vexo_rgb_framebuffer_enabled;
extern uint8_t vexo_force_scalar_timer;
extern uint8_t vexo_force_eager_audio;
extern uint8_t vexo_dispatch_fallback_tracking_enabled;
extern uint8_t vexo_log_lcd_transitions;
extern char* vexo_trace_filename;
extern GBContext* vexo_interpreter_summary_ctx;
extern uint8_t vexo_interpreter_summary_enabled;
extern uint32_t vexo_interpreter_summary_limit;
extern uint8_t vexo_interpreter_summary_atexit_registered;
extern uint8_t vexo_serial_verdict_seen;
extern uint8_t vexo_serial_verdict_window[6];
extern char* vexo_ppu_trace_filename;
extern uint64_t vexo_ppu_trace_start_frame;
extern uint64_t vexo_ppu_trace_end_frame;
extern uint8_t vexo_ppu_trace_config_loaded;

void gb_tick(GBContext* ctx, uint32_t count);
void gb_add_cycles(GBContext* ctx, uint32_t system_cycles);
void gb_sync(GBContext* ctx);
void vexo_audio_sync(GBContext* ctx);
void gb_audio_callback(GBContext* ctx, int16_t left, int16_t right);

// Ends the process at the instruction limit as a tick or a step does: the
// stdout line, the limit callback, exit status 0.
[[noreturn, gnu::cold]] void vexo_end_at_instruction_limit(void);

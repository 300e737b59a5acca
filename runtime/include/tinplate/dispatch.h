// Dispatch: the root (emitted per game), the interpreter fallback and its
// statistics, and the entry-point trace.
#pragma once

#include "tinplate/context.h"

enum GBDispatchFallbackReason : uint32_t {
    GB_FALLBACK_ADDRESS_NOT_COMPILED = 1,
    GB_FALLBACK_BANK_NOT_COMPILED = 2,
    GB_FALLBACK_PAGE_NOT_COMPILED = 3,
    GB_FALLBACK_WRITABLE_HRAM = 4,
};

// Defined by each game's generated main unit (or by a test double).
void gb_dispatch(GBContext* ctx, uint16_t addr);

void vexo_execute_dispatch_fallback(GBContext* ctx, uint16_t bank, uint16_t address, uint32_t reason,
                                    uint16_t compiled_bank_variants);
const char* vexo_dispatch_fallback_reason_name(uint32_t reason);
void vexo_note_interpreter_session(GBContext* ctx, uint16_t bank, uint16_t address, uint32_t instructions,
                                   uint32_t cycles);
int vexo_compare_hotspots_desc(const GBInterpreterHotspot* a, const GBInterpreterHotspot* b);
void vexo_set_trace_file(const char* name);
void vexo_log_trace(GBContext* ctx, uint16_t bank, uint16_t address);
void vexo_report_performance_counters(GBContext* ctx);

// Native execution of recognised code in RAM.
bool vexo_try_execute_hram_stub(GBContext* ctx, uint16_t pc);
bool vexo_try_execute_highmem_stub(GBContext* ctx, uint16_t pc);
bool vexo_try_execute_ram_stub(GBContext* ctx, uint16_t pc);
bool vexo_match_hram_bytes(GBContext* ctx, uint16_t address, const uint8_t* pattern, uint16_t length);
void vexo_execute_oam_dma_wait_loop(GBContext* ctx, uint16_t routine_address, bool write_dma, bool load_delay);
uint8_t vexo_stub_final_read8(GBContext* ctx, uint16_t address, uint8_t cycles);
void vexo_stub_final_write8(GBContext* ctx, uint16_t address, uint8_t value, uint8_t cycles);

// The instruction interpreter.
void gb_interpret(GBContext* ctx, uint16_t pc);

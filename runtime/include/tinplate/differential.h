// The differential run: a generated-code context and an interpreted context
// stepped in lockstep and compared after every instruction; the first
// difference ends the run with a report on standard error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "tinplate/context.h"

struct GBDifferentialOptions {
    uint64_t step_limit;            // 0: none (but 10000 unless frame_limit is set)
    uint64_t frame_limit;           // 0: none
    uint64_t log_interval;          // 0: no progress lines
    uint8_t compare_memory;
    uint8_t log_fallbacks;
    uint8_t fail_on_fallback;
    uint64_t inject_mismatch_step;  // 0: off
    const char* input_script;       // null: none
};

struct GBDifferentialResult {
    uint8_t matched;
    uint64_t steps_completed;
    uint64_t frames_completed;
    uint64_t failing_step;
    uint16_t pc;
    uint16_t bank;
    char message[256];
};

// True when the run reached its step or frame limit without a difference.
bool gb_run_differential(GBContext* generated, GBContext* interpreted, const GBDifferentialOptions* options,
                         GBDifferentialResult* result);

// The comparison of one step; true when equal, else the first difference is
// written to message (256 bytes, the generated context's value first).
bool gb_diff_compare(const GBContext* generated, const GBContext* interpreted, bool compare_memory, char* message);
bool gb_diff_compare_ppu(const GBContext* generated, const GBContext* interpreted, bool compare_memory,
                         char* message);
bool gb_diff_compare_region(const char* name, const uint8_t* first, const uint8_t* second, size_t length,
                            char* message);

void gb_diff_print_state(FILE* stream, const char* name, const GBContext* ctx);
// Eight bytes from address as they stand in memory, read without any effect on
// the machine (no catch-up, no OAM corruption, no register side effect).
void gb_diff_print_code_bytes(FILE* stream, const char* name, const GBContext* ctx, uint16_t address);

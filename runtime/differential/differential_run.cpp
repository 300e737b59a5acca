// The lockstep run: the generated context steps through gb_dispatch, the
// interpreted one through the interpreter, one instruction each, compared
// after every step. Scripted input reaches both through their joypad overrides.
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "differential/diff_input.h"
#include "differential/diff_scope.h"
#include "tinplate/bus.h"
#include "tinplate/cartridge.h"
#include "tinplate/clock.h"
#include "tinplate/differential.h"
#include "tinplate/run_loop.h"

namespace {

// Steps two contexts side by side and ends at the first difference, at a fallback when the options
// forbid one, on an unusable script, or at a step or frame limit. Each pass feeds the scripted
// keys, notes where the generated side stands, steps both sides, looks at the fallback flag and
// then compares. Frame resets, progress lines and limits come only after a match, so both sides
// enter the next pass equal. The guard object must be built before the joypad pointers are
// replaced, because it saves the old ones and puts them back on return.
constexpr uint64_t kDefaultStepLimit = 10000;
constexpr uint64_t kDefaultLogInterval = 1000;
// Bit 4 of the interrupt flag register, the joypad request.
constexpr uint8_t kJoypadInterrupt = 0x10;

// Callers may pass no result. A longer text is cut to the size of the message array and still ends
// in a null character.
void set_message(GBDifferentialResult* result, const char* message) {
    if (!result) return;
    std::snprintf(result->message, sizeof result->message, "%s", message);
}

// The process-wide counters and both joypad overrides, restored on every return.
class Suspension {
public:
    // The initialisers save the old values before the body clears them. With the limit at 0 the
    // dispatch loop neither counts nor tests, so a limit set for the whole process cannot end it
    // in the middle of this run.
    Suspension(GBContext* generated, GBContext* interpreted)
        : generated_(generated), interpreted_(interpreted), count_(vexo_instruction_count),
          limit_(vexo_instruction_limit), generated_joypad_(generated->joypad_state),
          interpreted_joypad_(interpreted->joypad_state) {
        vexo_instruction_count = 0;
        vexo_instruction_limit = 0;
    }
    // Takes the contexts off the run's local joypad words, which do not outlive the run. The
    // pointers are only overwritten here, not read through.
    ~Suspension() {
        vexo_instruction_count = count_;
        vexo_instruction_limit = limit_;
        generated_->joypad_state = generated_joypad_;
        interpreted_->joypad_state = interpreted_joypad_;
    }
    // A copy would restore the same saved values a second time, so copying is ruled out.
    Suspension(const Suspension&) = delete;
    Suspension& operator=(const Suspension&) = delete;

private:
    GBContext* generated_;
    GBContext* interpreted_;
    uint64_t count_, limit_;
    const uint16_t* generated_joypad_;
    const uint16_t* interpreted_joypad_;
};

struct ScriptedSide {
    GBContext* ctx;
    // A cleared bit is a held key, so 0xFFFF means nothing is held. The d-pad is in the low byte
    // and the buttons are in the high byte.
    uint16_t joypad = 0xFFFF;
};

// A newly pressed key of a selected group requests the joypad interrupt.
void apply_script(const std::vector<GBDiffInputEntry>& entries, uint64_t frame_index, ScriptedSide* side) {
    GBContext* ctx = side->ctx;
    // Cycle-based entries are judged by this side's own cycle count, frame-based ones by the index
    // both sides share.
    const uint16_t next = gb_diff_input_state(entries, ctx->total_cycles, frame_index);
    const uint8_t p1 = ctx->io[0x00];
    // A bit that was 1 and is now 0 is a new press. Going from 0xFFFF to 0xFFFE gives 0x01 here; a
    // key that stays held gives 0.
    const uint8_t pressed_dpad = static_cast<uint8_t>(side->joypad & ~next & 0x0F);
    const uint8_t pressed_buttons = static_cast<uint8_t>((side->joypad >> 8) & ~(next >> 8) & 0x0F);
    // A group is selected while its bit in P1 is 0: bit 4 for the d-pad, bit 5 for the buttons. A
    // press in an unselected group still changes the joypad word but requests nothing.
    if ((!(p1 & 0x10) && pressed_dpad) || (!(p1 & 0x20) && pressed_buttons)) {
        ctx->io[GB_IO_IF] |= kJoypadInterrupt;
        // Ends the halt whatever the interrupt master flag holds.
        ctx->halted = 0;
    }
    // Once stored, the same state yields no new press. The call after a frame and the one at the
    // top of the next pass therefore raise a single request between them.
    side->joypad = next;
    // A bit is 0 here if its key is held in either group: 0xFE for the d-pad and 0xFD for the
    // buttons merge to 0xFC.
    ctx->last_joypad = static_cast<uint8_t>((next & 0xFF) & (next >> 8));
}

// A run that ends at step n: the steps before it matched.
bool end_failed(GBDifferentialResult* result, uint64_t n, uint64_t frames, uint16_t pc, uint16_t bank,
                const char* message) {
    if (result) {
        // A difference in the very first step gives 0 completed steps. The matched flag is not
        // touched, as the run cleared the whole result at its start.
        result->steps_completed = n - 1;
        result->frames_completed = frames;
        result->failing_step = n;
        result->pc = pc;
        result->bank = bank;
    }
    set_message(result, message);
    return false;
}

void print_code_bytes_of_both(GBContext* generated, GBContext* interpreted, uint16_t pc) {
    // For code below 0x8000 the three opcode bytes in the mismatch line have to do. Above it the
    // code can lie in writable memory, which may differ between the sides, so both are printed.
    if (pc < 0x8000) return;
    gb_diff_print_code_bytes(stderr, "Generated", generated, pc);
    gb_diff_print_code_bytes(stderr, "Interpreter", interpreted, pc);
}

}  // namespace

// Returns true only when a limit is reached with every step matched. Options and result may be
// null, but both contexts are used without a check.
bool gb_run_differential(GBContext* generated, GBContext* interpreted, const GBDifferentialOptions* options,
                         GBDifferentialResult* result) {
    if (result) std::memset(result, 0, sizeof *result);
    GBDifferentialOptions o{};
    if (options) {
        // Given options are taken as they are, zeros included: a zero log interval means no
        // progress lines, and only a zero step limit may be replaced below.
        o = *options;
    } else {
        o.step_limit = kDefaultStepLimit;
        o.log_interval = kDefaultLogInterval;
        o.compare_memory = 1;
    }
    // Zero for both limits gives 10000 steps. Zero steps with 5 frames leaves the steps unlimited,
    // and 500 steps with 5 frames ends at whichever comes first.
    const uint64_t step_limit = o.step_limit != 0 ? o.step_limit : (o.frame_limit != 0 ? 0 : kDefaultStepLimit);

    std::vector<GBDiffInputEntry> script;
    // With a null or empty script the contexts keep the joypad pointers they came with.
    const bool scripted = o.input_script && o.input_script[0] != '\0';
    if (scripted) {
        std::string error;
        bool parsed = false;
        // Running out of memory while parsing becomes an ordinary failed run with a message
        // instead of an exception that leaves this function.
        try {
            parsed = gb_diff_parse_input(o.input_script, &script, &error);
        } catch (const std::bad_alloc&) {
            error = "failed to allocate input script copy";
        }
        if (!parsed) {
            set_message(result, error.c_str());
            std::fprintf(stderr, "[DIFF] %s\n", error.c_str());
            return false;
        }
    }

    Suspension suspension(generated, interpreted);
    // The contexts will point into this array, so it has to stay in place for the whole loop.
    ScriptedSide sides[2] = {{generated}, {interpreted}};
    uint64_t frame_index = 0;
    auto apply_to_both = [&] {
        for (ScriptedSide& side : sides) apply_script(script, frame_index, &side);
    };
    if (scripted) {
        // Setting the pointers once is enough, since apply_script later changes the words in
        // place.
        generated->joypad_state = &sides[0].joypad;
        interpreted->joypad_state = &sides[1].joypad;
        apply_to_both();
    }

    uint64_t frames = 0;
    bool have_reported_site = false;
    uint16_t reported_bank = 0, reported_address = 0;
    char message[256];
    for (uint64_t n = 1;; ++n) {
        if (scripted) apply_to_both();
        // Read before the step, which moves pc and may switch banks or overwrite the code. A
        // mismatch report thus names the instruction that caused it.
        const uint16_t pc = generated->pc;
        const uint16_t bank = gb_resolve_rom_bank(generated, pc);
        const uint8_t opcode[3] = {gb_peek8(generated, pc), gb_peek8(generated, static_cast<uint16_t>(pc + 1)),
                                   gb_peek8(generated, static_cast<uint16_t>(pc + 2))};

        // Has to precede both steps: the comparison sets this LY and cycle count against those
        // after the step.
        const GBDiffStepStart start = gb_diff_step_start(generated, n == 1);
        gb_debug_step(generated, 0);
        gb_debug_step(interpreted, 1);

        // Steps count from 1, so an option value of 0 never injects. Register a is the first field
        // compared, so after an otherwise matching step the report names it.
        if (n == o.inject_mismatch_step) {
            interpreted->a ^= 0x01;
            std::fprintf(stderr, "[DIFF] Injected mismatch at step %llu\n", static_cast<unsigned long long>(n));
        }

        if (generated->fallback_this_step) {
            const uint16_t fallback_bank = generated->fallback_bank;
            const uint16_t fallback_address = generated->fallback_address;
            // Only repeats in a row are silenced: sites A, A, B, A are logged as A, B, A.
            const bool new_site =
                !have_reported_site || fallback_bank != reported_bank || fallback_address != reported_address;
            if (o.log_fallbacks && new_site) {
                std::fprintf(stderr, "[DIFF] Generated fallback to interpreter at %03X:%04X\n", fallback_bank,
                             fallback_address);
                if (fallback_address >= 0x8000)
                    gb_diff_print_code_bytes(stderr, "Generated fallback", generated, fallback_address);
                have_reported_site = true;
                reported_bank = fallback_bank;
                reported_address = fallback_address;
            }
            // Ends the run even if both sides agree, as it comes before the comparison. The result
            // then carries the fallback's address and bank, not those of the step's start.
            if (o.fail_on_fallback) {
                std::snprintf(message, sizeof message, "generated fallback to interpreter at %03X:%04X",
                              fallback_bank, fallback_address);
                std::fprintf(stderr, "[DIFF] %s\n", message);
                return end_failed(result, n, frames, fallback_address, fallback_bank, message);
            }
        }

        // The narrowed comparison is valid because any earlier difference would have ended the
        // run, so both sides were equal before this step.
        if (!gb_diff_compare_scoped(generated, interpreted, o.compare_memory != 0, start, message)) {
            std::fprintf(stderr, "[DIFF] Mismatch at step %llu before %03X:%04X opcode=%02X %02X %02X\n",
                         static_cast<unsigned long long>(n), bank, pc, opcode[0], opcode[1], opcode[2]);
            std::fprintf(stderr, "[DIFF] %s\n", message);
            gb_diff_print_state(stderr, "Generated", generated);
            gb_diff_print_state(stderr, "Interpreter", interpreted);
            print_code_bytes_of_both(generated, interpreted, pc);
            return end_failed(result, n, frames, pc, bank, message);
        }

        bool done = false;
        // The generated side's flag speaks for both, since frame_done has just been compared. Both
        // are reset together to stay equal.
        if (generated->frame_done) {
            gb_reset_frame(generated);
            gb_reset_frame(interpreted);
            if (scripted) {
                ++frame_index;
                apply_to_both();
            }
            ++frames;
            done = o.frame_limit != 0 && frames >= o.frame_limit;
        }
        if (!done && o.log_interval != 0 && n % o.log_interval == 0) {
            const uint16_t now_bank = gb_resolve_rom_bank(generated, generated->pc);
            if (step_limit != 0) {
                std::fprintf(stderr, "[DIFF] Matched %llu/%llu steps at %03X:%04X (frames=%llu)\n",
                             static_cast<unsigned long long>(n), static_cast<unsigned long long>(step_limit),
                             now_bank, generated->pc, static_cast<unsigned long long>(frames));
            } else {
                std::fprintf(stderr, "[DIFF] Matched %llu steps at %03X:%04X (frames=%llu)\n",
                             static_cast<unsigned long long>(n), now_bank, generated->pc,
                             static_cast<unsigned long long>(frames));
            }
        }
        // Tested after the comparison, so the last step is checked too. A last step that falls on
        // the log interval prints both a progress line and this one when the step limit ends the
        // run.
        if (done || (step_limit != 0 && n >= step_limit)) {
            std::fprintf(stderr, "[DIFF] Matched generated and interpreter execution for %llu steps / %llu frames\n",
                         static_cast<unsigned long long>(n), static_cast<unsigned long long>(frames));
            if (result) {
                result->matched = 1;
                result->steps_completed = n;
                result->frames_completed = frames;
                // On success this is the next instruction to run, whereas a mismatch stores the
                // one that failed.
                result->pc = generated->pc;
                result->bank = gb_resolve_rom_bank(generated, generated->pc);
            }
            set_message(result, "matched");
            return true;
        }
    }
}

/*
 * Prints analysed Game Boy routine bodies as C++ source, one string per translation unit.
 * emit_unit_body has a BodyWriter print each body of the unit, which notes in the shared Unit the
 * helpers and outside entries its text uses; the head of the unit is built afterwards from those
 * notes. BodyWriter first finds runs of instructions whose cycles can be charged at once, then
 * prints each part with a run's fast form ahead of the step-by-step form. Labels gather while code
 * is printed, so the case heads come last. The printed functions pass control on through ctx->pc,
 * which must be set before any return or tail call.
 */
#include "emit_units.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <set>

namespace {

// The result is cut at 127 characters, so callers keep patterns short and join longer text with +.
// The values go through C varargs, so a std::string has to be passed another way.
std::string format(const char* pattern, auto... values) {
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, pattern, values...);
    return buffer;
}

// The mask makes addresses wrap as the 16-bit pc does: 0xfffe + 3 prints as 0x0001.
std::string hex16(unsigned value) { return format("0x%04x", value & 0xFFFF); }
// The mask also lets a caller pass an inverted bit: ~(1u << 3) prints as 0xf7.
std::string hex8(unsigned value) { return format("0x%02x", value & 0xFF); }
std::string label(unsigned address) { return format("L_%04x", address & 0xFFFF); }

// Every line of `code` with `indent` before it.
std::string indent_lines(const std::string& code, const std::string& indent) {
    // A last line without a newline is given one, and a newline at the very end starts no extra
    // line. Empty code stays empty.
    std::string out;
    for (size_t start = 0; start < code.size();) {
        const size_t stop = std::min(code.find('\n', start), code.size());
        out += indent + code.substr(start, stop - start) + "\n";
        start = stop + 1;
    }
    return out;
}

// Indexed by the three-bit register field of an opcode. Slot 6 stands for the byte at HL and has
// no register, so callers must deal with 6 before they build a string from the entry.
const char* const kRegister[8] = {"ctx->b", "ctx->c", "ctx->d", "ctx->e", "ctx->h", "ctx->l", nullptr, "ctx->a"};
const char* const kPair[4] = {"ctx->bc", "ctx->de", "ctx->hl", "ctx->sp"};
// Differs from kPair in the last slot only: PUSH and POP encode AF where the other pair
// instructions encode SP.
const char* const kStackPair[4] = {"ctx->bc", "ctx->de", "ctx->hl", "ctx->af"};
// Indexed by bits 3 to 5 of the opcode, both for the register forms (80 to BF) and for the
// immediate forms, so the order is fixed by the encoding.
const char* const kAlu[8] = {"gb_add8", "gb_adc8", "gb_sub8", "gb_sbc8", "gb_and8", "gb_xor8", "gb_or8", "gb_cp8"};
const char* const kShift[8] = {"gb_rlc", "gb_rrc", "gb_rl", "gb_rr", "gb_sla", "gb_sra", "gb_swap", "gb_srl"};
// NZ, Z, NC, C, in the order of the two-bit condition field at bits 3 and 4 of a conditional
// opcode.
const char* const kCondition[4] = {"!ctx->f_z", "ctx->f_z", "!ctx->f_c", "ctx->f_c"};
// Printed after an instruction's effects and after pc has moved on, because the return it holds
// leaves execution to be taken up again from ctx->pc.
const char* const kStopTest = "if (ctx->stopped || ctx->single_step) return;";

enum class BodyKind {
    single_return,  // one RET or RETI: the entry tail-calls the timed return
    single_entry,   // the entry function holds the body
    shared,         // a file-local body behind one forwarder per entry
};

// The opcode is looked at before the number of entries, so a lone RET or RETI gets the short form
// first. Whatever remains is told apart by whether one exported name is enough.
BodyKind kind_of(const RoutineBody& body) {
    if (body.instructions.size() == 1) {
        const uint8_t op = body.instructions.front().decoded.bytes[0];
        if (op == 0xC9 || op == 0xD9) return BodyKind::single_return;
    }
    return body.entries.size() == 1 ? BodyKind::single_entry : BodyKind::shared;
}

// Only the switchable space puts the bank in the name, since there one address stands for
// different code per bank: bank 3, address 4abc gives 03_4abc, while fixed code at 0150 gives
// 0150.
std::string name_suffix(SpaceKind space, uint16_t bank, uint16_t address) {
    return space == SpaceKind::switchable ? format("%02x_%04x", bank, address) : format("%04x", address);
}

// The entries are in ascending order, so the front one is the lowest. A shared body needs a name
// of its own beside its entries: with entries 0150 and 0160 in fixed space it is body_0150, and
// func_0150 and func_0160 forward to it.
std::string body_function_name(const RoutineBody& body) {
    const uint16_t lowest = body.entries.front();
    if (kind_of(body) == BodyKind::shared) return "body_" + name_suffix(body.space, body.bank, lowest);
    return entry_function_name(body.space, body.bank, lowest);
}

// Set as a side effect while text is printed. A helper whose flag stays false is neither declared
// nor defined in the unit.
struct HelperUse {
    bool read8 = false;
    bool write8 = false;
    bool bus_read8 = false;
    bool pack_flags = false;
};

// Holds references, so the analysis and the unit table must outlive it. One Unit serves all bodies
// of a translation unit, which lets `used` and `external` add up over them.
struct Unit {
    const Analysis& analysis;
    const std::vector<unsigned>& unit_of;
    unsigned index;
    std::string read8;   // the prefixed fast helpers
    std::string write8;
    HelperUse used;
    std::set<std::string> external;  // entries of other units that this unit enters
};

// An instruction as a run charged at once runs it: `test` (after `setup`)
// must hold, or the run pays what it owes and goes on step by step from the
// instruction; then `effect`, and `cycles` when it falls through. A transfer
// is taken when `taken_if` holds (always where it never falls through): it
// does `taken_effect` once `taken_test` held, charges `taken_cycles` and
// moves pc to `target` (pc itself where empty) before `leave`.
struct Quick {
    // A test may itself do the work, such as pushing a word, so nothing after it in the same
    // instruction may fail; a bail would otherwise repeat work already done.
    std::string setup = {}, test = {}, effect = {};
    unsigned cycles = 0;
    // False ends the run after this instruction.
    bool falls = true;
    // quiet_run prints a transfer only where `leave` is set. With `leave` set and `taken_if`
    // empty, the transfer is printed without an if around it.
    std::string taken_if = {}, taken_setup = {}, taken_test = {}, taken_effect = {}, target = {}, leave = {};
    unsigned taken_cycles = 0;
    bool is_call = false;  // its return address is where a run must start
    bool plain = false;    // a trailing-tick form, as cheap step by step
    // A register access ends a run: the run charges what it owes and the
    // `lead` cycles before `access` at once, the last cycle step by step.
    std::string access = {};
    unsigned lead = 0;
};

// Prints one body. Instructions follow in address order so that control falls
// from one case into the next; every other continuation is a goto. A body in
// several parts goes from one part into another by a tail call, with pc
// already at the instruction the part's switch then takes up.
class BodyWriter {
public:
    // Keeps references to the body and the part starts, so both must live until definition() has
    // returned. The first start must be 0.
    BodyWriter(Unit& unit, const RoutineBody& body, const std::vector<size_t>& part_starts)
        : unit_(unit), body_(body), part_starts_(part_starts) {}
    // The body as the function `name` (with `linkage` before it): one function,
    // or a dispatcher over its parts when it has several.
    std::string definition(const std::string& linkage, const std::string& name);

private:
    // Returns the step-by-step text of instruction i. It also adds to labels_, marks helpers as
    // used and may set plain_ and split_, so a call matters even where the text is thrown away.
    // part_ must be the part that holds i.
    std::string instruction(size_t i);
    std::string part_text(size_t part, const std::vector<size_t>& runs);
    // The last part whose start is not above the index: with starts 0, 350 and 750, index 349 is
    // in part 0 and index 350 in part 1.
    size_t part_of(size_t index) const {
        return static_cast<size_t>(std::upper_bound(part_starts_.begin(), part_starts_.end(), index) -
                                   part_starts_.begin()) - 1;
    }
    size_t part_end(size_t part) const {
        return part + 1 < part_starts_.size() ? part_starts_[part + 1] : body_.instructions.size();
    }
    std::string part_name(size_t part) const { return name_ + "_part_" + std::to_string(part); }
    // Going on at `address` of this body: a goto within the part, else a tail
    // call of the part that holds it, whose switch picks the address up from pc.
    std::string go_to(uint16_t address);
    std::optional<Quick> quick(size_t i);
    std::vector<size_t> quiet_runs();
    std::string quiet_run(size_t first, size_t count);
    std::string leave_to(const CompiledInstruction& ci, uint16_t target);
    std::string finish(const CompiledInstruction& ci, std::optional<uint16_t> textual_next);
    std::string taken(const CompiledInstruction& ci, const std::string& operation);
    std::string conditional(const CompiledInstruction& ci, const std::string& operation);
    std::string bank_check(const DecodedInstruction& d) const;
    std::string enter_name(uint32_t body, uint16_t target);
    // Every use of the fast read must go through here, as the flag is what makes emit_unit_body
    // print the helper. write() and bus_read() work the same way.
    std::string read(const std::string& address) {
        unit_.used.read8 = true;
        return unit_.read8 + "(ctx, " + address + ")";
    }
    std::string write(const std::string& address, const std::string& value) {
        unit_.used.write8 = true;
        return unit_.write8 + "(ctx, " + address + ", " + value + ")";
    }
    // The byte at a fixed WRAM or HRAM address as an lvalue, empty elsewhere. A
    // run charged at once may touch it there: the charge declines while OAM
    // DMA runs or waits, and no unit sees these cells at their cycle.
    static std::string direct_cell(uint16_t address) {
        // The ranges leave out echo RAM and the interrupt enable register at FFFF, which therefore
        // give an empty string. The D000 window is resolved when the printed code runs: with
        // wram_bank 2, address d123 is cell 0x2123.
        if (address >= 0xC000 && address <= 0xCFFF) return format("ctx->wram[0x%04x]", address - 0xC000);
        if (address >= 0xD000 && address <= 0xDFFF)
            return format("ctx->wram[((ctx->wram_bank & 7u) << 12) | 0x%03xu]", address - 0xD000);
        if (address >= 0xFF80 && address <= 0xFFFE) return format("ctx->hram[0x%02x]", address - 0xFF80);
        return "";
    }
    // The helper charges `pre` cycles, reads, then charges one more, so 11 makes a 12-cycle read
    // and 7 an 8-cycle one.
    std::string bus_read(unsigned pre) {
        unit_.used.bus_read8 = true;
        return format("vexo_timed_bus_read8(ctx, ctx->hl, %u)", pre);
    }

    Unit& unit_;
    const RoutineBody& body_;
    const std::vector<size_t>& part_starts_;  // index of each part's first instruction; one part: {0}
    // Set by definition() before anything is printed, because part_name() builds the tail calls
    // between parts from it.
    std::string name_;
    // go_to() compares against this to choose between goto and tail call, so it has to be set
    // before any call of instruction() or quick().
    size_t part_ = 0;  // the part being printed
    // Addresses that some printed goto of the current part aims at; only these get a label in
    // front of their code. part_text clears the set for each part.
    std::set<uint16_t> labels_;
    // What the last instruction() printed as a plain trailing charge: its
    // effect and cycles, for instructions that touch neither IME nor memory a unit can see.
    std::optional<std::pair<std::string, unsigned>> plain_;
    // The same for a split access: the access and the instruction's cycles.
    std::optional<std::pair<std::string, unsigned>> split_;
    // One slot per instruction of the body, empty where it must go step by step. quiet_runs fills
    // it, and part_text fills its own part's slots once more.
    std::vector<std::optional<Quick>> quick_of_;
    std::set<uint16_t> step_labels_;  // run heads whose bail goes to their step-by-step form
};

// Inside the unit the body's own function is called, even a file-local one. From another unit only
// exported entry names can be linked, so a target that is no entry goes through the lowest entry.
// Either way pc already holds the target, and the switch of the called body finds it.
std::string BodyWriter::enter_name(uint32_t target_body, uint16_t target) {
    const RoutineBody& body = unit_.analysis.bodies[target_body];
    if (unit_.unit_of[target_body] == unit_.index) return body_function_name(body);
    const bool is_entry = std::binary_search(body.entries.begin(), body.entries.end(), target);
    std::string name = entry_function_name(body.space, body.bank, is_entry ? target : body.entries.front());
    unit_.external.insert(name);
    return name;
}

// `address` must be that of an instruction of this body, since the search does not check for an
// exact match, and the instructions must be in address order. A label is noted only for a goto;
// another part reaches the address through its case.
std::string BodyWriter::go_to(uint16_t address) {
    const auto& instructions = body_.instructions;
    const auto at = std::lower_bound(instructions.begin(), instructions.end(), address,
                                     [](const CompiledInstruction& ci, uint16_t a) { return ci.decoded.address < a; });
    const size_t part = part_of(static_cast<size_t>(at - instructions.begin()));
    if (part == part_) {
        labels_.insert(address);
        return "goto " + label(address) + ";";
    }
    return "return " + part_name(part) + "(ctx);";
}

// Leaves with pc at the next instruction when a store below 8000 mapped
// another bank; the address is the one stored to, before HL+ or HL- moved it.
std::string BodyWriter::bank_check(const DecodedInstruction& d) const {
    // The auto-step stores have already moved HL when this check runs, hence the -1 and +1. With
    // HL at 2000 before LD (HL+),A it is 2001 here, and the check still sees 2000. The cast keeps
    // the 16-bit wrap: HL at 0000 after a step up from ffff gives ffff, which is not below 8000.
    const uint8_t op = d.bytes[0];
    const char* address = op == 0x02   ? "ctx->bc"
                          : op == 0x12 ? "ctx->de"
                          : op == 0x22 ? "static_cast<uint16_t>(ctx->hl - 1u)"
                          : op == 0x32 ? "static_cast<uint16_t>(ctx->hl + 1u)"
                                       : "ctx->hl";
    // The code printed next belongs to body_.bank. Once another bank answers at 4000, going on
    // would run instructions that are no longer mapped there.
    return format("if (%s < 0x8000 && gb_resolve_rom_bank(ctx, 0x4000) != 0x%02x) return;\n", address, body_.bank);
}

// `textual_next` is the address printed right after this instruction, or none where nothing
// follows in the part. A two-byte instruction at 4010 falls through if 4012 is printed next; if
// 4020 is next, it jumps to 4012 by go_to. The bank check precedes the stop test, and both need pc
// already at the next instruction.
std::string BodyWriter::finish(const CompiledInstruction& ci, std::optional<uint16_t> textual_next) {
    if (!ci.continues) return "return;";
    const uint16_t next = static_cast<uint16_t>(ci.decoded.address + ci.decoded.length);
    const std::string check = ci.checks_bank ? bank_check(ci.decoded) : "";
    if (textual_next == next) return check + kStopTest + "\n[[fallthrough]];";
    return check + kStopTest + "\n" + go_to(next);
}

// The taken branch of a transfer: go on in this body, enter another routine, or leave.
std::string BodyWriter::taken(const CompiledInstruction& ci, const std::string& operation) {
    // In the first two cases the timed operation has moved pc before the stop test, so stopping
    // there resumes at the target. The default leaves with pc at the target, for whoever called
    // this function to go on from.
    switch (ci.link.kind) {
        case LinkKind::same_body: return operation + ";\n" + kStopTest + "\n" + go_to(ci.decoded.target);
        case LinkKind::enter:
            return operation + ";\n" + kStopTest + "\nreturn " + enter_name(ci.link.body, ci.decoded.target) + "(ctx);";
        default: return "return " + operation + ";";
    }
}

// Prints the taken side only; the caller appends the charge and the way on for the case where the
// condition fails. The condition field is bits 3 and 4: opcode 38 gives 3, the carry condition.
std::string BodyWriter::conditional(const CompiledInstruction& ci, const std::string& operation) {
    const char* condition = kCondition[(ci.decoded.bytes[0] >> 3) & 3];
    if (ci.link.kind == LinkKind::leave) return std::string("if (") + condition + ") return " + operation + ";";
    return std::string("if (") + condition + ") {\n" + indent_lines(taken(ci, operation), "    ") + "}";
}

std::string BodyWriter::instruction(size_t i) {
    const CompiledInstruction& ci = body_.instructions[i];
    const DecodedInstruction& d = ci.decoded;
    const uint8_t op = d.bytes[0];
    // Shared by both printed forms of control flow below: a fall-through sets pc to it, and a call
    // pushes it as the return address.
    const std::string next = hex16(d.address + d.length);
    const std::string pc = "ctx->pc = " + next + ";";
    const std::string d8 = hex8(d.bytes[1]);
    // The low byte comes first in memory: operand bytes 34 12 give 0x1234. The operand strings are
    // built for every opcode but mean something only where the instruction is long enough.
    const std::string d16 = hex16(d.bytes[1] | d.bytes[2] << 8);
    const std::string target = hex16(d.target);
    std::optional<uint16_t> textual_next;
    // Stays empty for the last instruction of a part, so that finish() leaves by go_to() and not
    // by a fall-through past the end of the function.
    if (i + 1 < part_end(part_)) textual_next = body_.instructions[i + 1].decoded.address;
    const std::string end = finish(ci, textual_next);

    // Timing forms: trailing tick, split access (n-1, access, 1) and read-modify-write.
    auto trailing = [&](const std::string& effect, unsigned cycles) {
        // DI and EI change IME, so they are kept out of plain_; quick() then finds no form for
        // them and a run stops there.
        if (op != 0xF3 && op != 0xFB) plain_ = {effect, cycles};
        return effect + (effect.empty() ? "" : " ") + pc + format(" gb_tick(ctx, %u);", cycles) + "\n" + end;
    };
    // For 12 cycles this prints a tick of 11, the access, and a tick of 1, so the access lands on
    // its cycle. The bare access is kept in split_ for quick(), which pays the leading cycles
    // together with what a run owes.
    auto split = [&](const std::string& access, unsigned cycles) {
        split_ = {access, cycles};
        return format("gb_tick(ctx, %u); ", cycles - 1) + access + "; gb_tick(ctx, 1); " + pc + "\n" + end;
    };
    // For helpers that charge their own cycles, so no tick is added here.
    auto operation = [&](const std::string& effect) { return effect + "; " + pc + "\n" + end; };
    // `value` holds the timed bus read, which runs as the argument before the write. With
    // bus_read(11) the total is 12 + 4 = 16 cycles, with bus_read(7) it is 8 + 4 = 12.
    auto modify = [&](const std::string& value) {
        return "gb_write8(ctx, ctx->hl, " + value + "); gb_tick(ctx, 4); " + pc + "\n" + end;
    };
    // The fields of a regular opcode. For 46, dst is 0 and src is 6: load B from the byte at HL.
    // For e5, pair is 2, which is HL.
    const unsigned dst = (op >> 3) & 7;
    const unsigned src = op & 7;
    const unsigned pair = (op >> 4) & 3;

    // The second byte holds the register in bits 0 to 2 and the bit number or shift kind in bits 3
    // to 5; its top two bits choose shift, BIT, RES or SET. 7e splits into register 6 and y 7: BIT
    // 7 on the byte at HL.
    if (op == 0xCB) {
        const uint8_t cb = d.bytes[1];
        const unsigned reg = cb & 7;
        const unsigned y = (cb >> 3) & 7;
        const std::string mask = hex8(1u << y);
        const std::string clear = hex8(~(1u << y));
        if (reg == 6) {
            if (cb < 0x40) return modify(std::string(kShift[y]) + "(ctx, " + bus_read(11) + ")");
            // BIT writes nothing back, so the 12 cycles of the read are the whole cost and
            // modify() is not used.
            if (cb < 0x80) return format("gb_bit(ctx, %u, ", y) + bus_read(11) + "); " + pc + "\n" + end;
            const std::string v = bus_read(11) + (cb < 0xC0 ? " & " + clear : " | " + mask);
            return modify("static_cast<uint8_t>(" + v + ")");
        }
        const std::string r = kRegister[reg];
        if (cb < 0x40) return trailing(r + " = " + kShift[y] + "(ctx, " + r + ");", 8);
        if (cb < 0x80) return trailing(format("gb_bit(ctx, %u, ", y) + r + ");", 8);
        return trailing(r + (cb < 0xC0 ? " &= " + clear : " |= " + mask) + ";", 8);
    }
    if (op == 0x40) {
        // LD B,B doubles as the test breakpoint, which charges nothing.
        return pc + " if (vexo_test_breakpoint_enabled == 1) { vexo_raise_test_breakpoint(ctx); return; } gb_tick(ctx, 4);\n" + end;
    }
    // Has to come before the load block: 76 lies among the register loads with both fields at 6,
    // where kRegister has no name to give.
    if (op == 0x76) return "return vexo_execute_halt(ctx, " + next + ", 4);";
    if (op >= 0x40 && op < 0x80) {
        if (dst == 6) return split(write("ctx->hl", kRegister[src]), 8);
        if (src == 6) return split(std::string(kRegister[dst]) + " = " + read("ctx->hl"), 8);
        // A load of a register to itself has no effect to print but still costs its 4 cycles.
        return trailing(dst == src ? "" : std::string(kRegister[dst]) + " = " + kRegister[src] + ";", 4);
    }
    if (op >= 0x80 && op < 0xC0) {
        if (src == 6) return split(std::string(kAlu[dst]) + "(ctx, " + read("ctx->hl") + ")", 8);
        return trailing(std::string(kAlu[dst]) + "(ctx, " + kRegister[src] + ");", 4);
    }
    // Picks the eight immediate ALU forms, c6, ce and so on up to fe, whose bits 3 to 5 choose the
    // operation just as in the register forms: fe gives 7, the compare.
    if ((op & 0xC7) == 0xC6) return trailing(std::string(kAlu[dst]) + "(ctx, " + d8 + ");", 8);
    if (op < 0x40 && (op & 7) == 6) {
        if (dst == 6) return split(write("ctx->hl", d8), 12);
        return trailing(std::string(kRegister[dst]) + " = " + d8 + ";", 8);
    }
    if (op < 0x40 && ((op & 7) == 4 || (op & 7) == 5)) {
        const char* fn = (op & 7) == 4 ? "gb_inc8" : "gb_dec8";
        if (dst == 6) return modify(std::string(fn) + "(ctx, " + bus_read(7) + ")");
        return trailing(std::string(kRegister[dst]) + " = " + fn + "(ctx, " + kRegister[dst] + ");", 4);
    }
    // What is left has no regular field layout as a whole, so it is listed by opcode.
    switch (op) {
        case 0x00: return trailing("", 4);
        case 0x01: case 0x11: case 0x21: case 0x31: return trailing(std::string(kPair[pair]) + " = " + d16 + ";", 12);
        case 0x02: case 0x12: return split(write(kPair[pair], "ctx->a"), 8);
        case 0x0A: case 0x1A: return split("ctx->a = " + read(kPair[pair]), 8);
        // The helper moves HL along with the access, so any code after it, such as the bank check,
        // sees the stepped value.
        case 0x22: case 0x32: return operation(format("vexo_timed_hl_write_auto(ctx, ctx->a, %d)", op == 0x22 ? 1 : -1));
        case 0x2A: case 0x3A: return operation(format("ctx->a = vexo_timed_hl_read_auto(ctx, %d)", op == 0x2A ? 1 : -1));
        case 0x03: case 0x13: case 0x23: case 0x33:
            return operation(std::string("vexo_timed_inc16(ctx, &") + kPair[pair] + ")");
        case 0x0B: case 0x1B: case 0x2B: case 0x3B:
            return operation(std::string("vexo_timed_dec16(ctx, &") + kPair[pair] + ")");
        case 0x09: case 0x19: case 0x29: case 0x39: return trailing(std::string("gb_add16(ctx, ") + kPair[pair] + ");", 8);
        case 0x07: return trailing("gb_rlca(ctx);", 4);
        case 0x0F: return trailing("gb_rrca(ctx);", 4);
        case 0x17: return trailing("gb_rla(ctx);", 4);
        case 0x1F: return trailing("gb_rra(ctx);", 4);
        case 0x27: return trailing("gb_daa(ctx);", 4);
        case 0x2F: return trailing("ctx->a = static_cast<uint8_t>(~ctx->a); ctx->f_n = 1; ctx->f_h = 1;", 4);
        case 0x37: return trailing("ctx->f_n = 0; ctx->f_h = 0; ctx->f_c = 1;", 4);
        case 0x3F: return trailing("ctx->f_n = 0; ctx->f_h = 0; ctx->f_c = !ctx->f_c;", 4);
        case 0x08:
            return "gb_write16(ctx, " + d16 + ", ctx->sp); " + pc + " gb_tick(ctx, 20);\n" + end;
        // pc is set before gb_stop and goes past two bytes whatever the decoded length is. The
        // printed code then leaves the function without looking at what follows.
        case 0x10:
            return "ctx->pc = " + hex16(d.address + 2) + "; gb_stop(ctx); return gb_tick(ctx, 4);";
        case 0xF3: return trailing("ctx->ime = 0; ctx->ime_pending = 0;", 4);
        case 0xFB: return trailing("ctx->ime_pending = 1;", 4);
        case 0xE0: case 0xF0: case 0xEA: case 0xFA: {
            const bool high = op == 0xE0 || op == 0xF0;
            // The high forms add the operand byte to ff00, so e0 44 addresses ff44; the other two
            // carry a full address, low byte first.
            const uint16_t address = static_cast<uint16_t>(high ? 0xFF00 | d.bytes[1] : d.bytes[1] | d.bytes[2] << 8);
            const bool store = op == 0xE0 || op == 0xEA;
            const unsigned cycles = high ? 12 : 16;
            // Both plain_ and split_ end up set for a RAM cell. quick() looks at plain_ first, so
            // a run touches the cell directly, while the step-by-step form still makes the access
            // at its cycle. LDH A from ff80 becomes ctx->a = ctx->hram[0x00] at 12 cycles.
            if (const std::string cell = direct_cell(address); !cell.empty())
                plain_ = {store ? cell + " = ctx->a;" : "ctx->a = " + cell + ";", cycles};
            if (store) return split(write(hex16(address), "ctx->a"), cycles);
            return split("ctx->a = " + read(hex16(address)), cycles);
        }
        case 0xE2: return split(write("0xff00 | ctx->c", "ctx->a"), 8);
        case 0xF2: return split("ctx->a = " + read("0xff00 | ctx->c"), 8);
        case 0xF9: return trailing("ctx->sp = ctx->hl;", 8);
        // Passes the address of the operand byte, not its value.
        case 0xE8: return operation("vexo_timed_add_sp(ctx, " + hex16(d.address + 1) + ")");
        case 0xF8: return operation("vexo_timed_ld_hl_sp_n(ctx, " + hex16(d.address + 1) + ")");
        case 0xC5: case 0xD5: case 0xE5: return operation(std::string("vexo_timed_push16(ctx, ") + kStackPair[pair] + ")");
        // The flags live in separate fields, so they must be packed into F before AF is pushed.
        // The mask clears the low four bits, which F does not have.
        case 0xF5:
            unit_.used.pack_flags = true;
            return operation("gb_pack_flags(ctx); vexo_timed_push16(ctx, ctx->af & 0xfff0)");
        case 0xC1: case 0xD1: case 0xE1: return operation(std::string(kStackPair[pair]) + " = vexo_timed_pop16(ctx)");
        case 0xF1:
            // The braces are needed: C++ does not let a later case label jump past an initialised
            // variable of the same scope. For a popped 12b0 the flag byte is b0, which sets Z, H
            // and C and clears N.
            return "{ const uint16_t v = static_cast<uint16_t>(vexo_timed_pop16(ctx) & 0xfff0); ctx->af = v; "
                   "ctx->f_z = (v >> 7) & 1; ctx->f_n = (v >> 6) & 1; ctx->f_h = (v >> 5) & 1; ctx->f_c = (v >> 4) & 1; } " +
                   pc + "\n" + end;
        // Control transfers: the timed operation charges the cycles and moves pc.
        case 0x18: return taken(ci, "vexo_timed_jump(ctx, " + target + ", 12)");
        case 0xC3: return taken(ci, "vexo_timed_jump(ctx, " + target + ", 16)");
        // The branch not taken is printed as a timed jump to the next instruction, so pc moves and
        // the shorter cost is charged in one operation: 12 cycles taken, 8 not.
        case 0x20: case 0x28: case 0x30: case 0x38:
            return conditional(ci, "vexo_timed_jump(ctx, " + target + ", 12)") + "\nvexo_timed_jump(ctx, " + next + ", 8);\n" + end;
        case 0xC2: case 0xCA: case 0xD2: case 0xDA:
            return conditional(ci, "vexo_timed_jump(ctx, " + target + ", 16)") + "\nvexo_timed_jump(ctx, " + next + ", 12);\n" + end;
        case 0xCD: return taken(ci, "vexo_timed_call(ctx, " + target + ", " + next + ")");
        case 0xC4: case 0xCC: case 0xD4: case 0xDC:
            return conditional(ci, "vexo_timed_call(ctx, " + target + ", " + next + ")") + "\nvexo_timed_jump(ctx, " + next +
                   ", 12);\n" + end;
        // The target comes off the stack when the code runs, so no goto or tail call can be
        // printed; the function returns with pc at the target.
        case 0xC9: return "return vexo_timed_ret(ctx);";
        case 0xD9: return "return vexo_timed_reti(ctx);";
        case 0xC0: case 0xC8: case 0xD0: case 0xD8:
            return std::string("if (") + kCondition[dst & 3] + ") return vexo_timed_ret_cc(ctx);\nvexo_timed_jump(ctx, " + next +
                   ", 8);\n" + end;
        case 0xC7: case 0xCF: case 0xD7: case 0xDF: case 0xE7: case 0xEF: case 0xF7: case 0xFF:
            return taken(ci, "vexo_timed_rst(ctx, " + hex8(d.target) + ", " + next + ")");
        case 0xE9: return "return vexo_timed_jump(ctx, ctx->hl, 4);";
        default: return "return;";  // unused opcodes never reach a body
    }
}

// Where a taken transfer of a run goes once it has charged its cycles.
std::string BodyWriter::leave_to(const CompiledInstruction& ci, uint16_t target) {
    // The counterpart of taken() for a run, without operation or stop test, since the run has by
    // then paid its cycles and set pc itself.
    switch (ci.link.kind) {
        case LinkKind::same_body: return go_to(target);
        case LinkKind::enter: return "return " + enter_name(ci.link.body, target) + "(ctx);";
        default: return "return;";
    }
}

// The form of instruction i inside a run charged at once; none for what must
// go step by step (I/O, VRAM, OAM, cartridge registers, IME, HALT, STOP, the
// breakpoint, operands read at run time).
std::optional<Quick> BodyWriter::quick(size_t i) {
    const CompiledInstruction& ci = body_.instructions[i];
    const DecodedInstruction& d = ci.decoded;
    const uint8_t op = d.bytes[0];
    // The index makes the names unique, because all instructions of a run share one block in the
    // printed code.
    const std::string v = format("v%zu", i), p = format("p%zu", i), w = format("w%zu", i);
    const std::string cell_hl = "uint8_t* " + p + " = vexo_quiet_cell(ctx, ctx->hl);";
    const std::string next = hex16(d.address + d.length), target = hex16(d.target);
    const unsigned dst = (op >> 3) & 7, src = op & 7, pair = (op >> 4) & 3;
    // instruction() sets these only for some forms, so values left from the instruction before
    // would otherwise be taken for this one.
    plain_.reset();
    split_.reset();
    // Called only for what it notes in plain_, split_, labels_ and the helper flags.
    instruction(i);
    if (plain_) {
        Quick q{.effect = plain_->first, .cycles = plain_->second};
        q.plain = true;
        return q;
    }
    // The printed result is an int so that a byte, 0 to 255, can be told from a refusal, which is
    // negative and makes the run bail out.
    auto reading = [&](const std::string& address, const std::string& effect, unsigned cycles) {
        return Quick{.setup = "const int " + v + " = vexo_quiet_read(ctx, " + address + ");", .test = v + " >= 0",
                     .effect = effect, .cycles = cycles};
    };
    // A null pointer is the refusal here. The test comes before the store, so a bail leaves memory
    // as it was.
    auto writing = [&](const std::string& address, const std::string& effect, unsigned cycles) {
        return Quick{.setup = "uint8_t* " + p + " = vexo_quiet_cell(ctx, " + address + ");", .test = p,
                     .effect = effect, .cycles = cycles};
    };
    // An empty condition means an unconditional transfer, which never falls and so ends its run.
    auto transfer = [&](const std::string& condition, unsigned taken, unsigned falls_cycles) {
        Quick q{.cycles = falls_cycles, .falls = !condition.empty(), .taken_if = condition, .target = target,
                .leave = leave_to(ci, d.target), .taken_cycles = taken};
        return q;
    };
    // The cycle arguments come in the other order than in transfer(): first not taken, then taken.
    // The push is the test itself, so if it is refused the run bails out at the call, before any
    // cycle of the call is charged.
    auto call = [&](const std::string& condition, unsigned falls_cycles, unsigned taken) {
        Quick q = transfer(condition, taken, falls_cycles);
        q.taken_test = "vexo_quiet_push(ctx, " + next + ")";
        q.is_call = true;
        return q;
    };
    // The pop stands in `taken_setup`, inside the if, so a conditional return that is not taken
    // leaves the stack alone. The wide type keeps a return address of ffff apart from a negative
    // refusal.
    auto ret = [&](const std::string& condition, unsigned taken, unsigned falls_cycles) {
        return Quick{.cycles = falls_cycles, .falls = !condition.empty(), .taken_if = condition,
                     .taken_setup = "const int32_t " + w + " = vexo_quiet_pop(ctx);", .taken_test = w + " >= 0",
                     .target = w, .leave = "return;", .taken_cycles = taken};
    };
    const char* hl_step = (op == 0x22 || op == 0x2A) ? " ctx->hl = static_cast<uint16_t>(ctx->hl + 1u);"
                                                     : " ctx->hl = static_cast<uint16_t>(ctx->hl - 1u);";
    // Register forms have already returned through plain_ above; only the forms on the byte at HL
    // go on from here.
    if (op == 0xCB) {
        const uint8_t cb = d.bytes[1];
        if ((cb & 7) != 6) return std::nullopt;
        const unsigned y = (cb >> 3) & 7;
        if (cb >= 0x40 && cb < 0x80) return reading("ctx->hl", format("gb_bit(ctx, %u, ", y) + v + ");", 12);
        // Read and write go through the one pointer, so a single test covers both halves, and the
        // 16 cycles equal those of the step-by-step form.
        const std::string value = cb < 0x40 ? std::string(kShift[y]) + "(ctx, *" + p + ")"
                                            : "static_cast<uint8_t>(*" + p + (cb < 0xC0 ? " & " + hex8(~(1u << y))
                                                                                        : " | " + hex8(1u << y)) + ")";
        return Quick{.setup = cell_hl, .test = p, .effect = "*" + p + " = " + value + ";", .cycles = 16};
    }
    if (op >= 0x40 && op < 0x80 && op != 0x76) {
        if (dst == 6) return writing("ctx->hl", "*" + p + " = " + kRegister[src] + ";", 8);
        if (src == 6) return reading("ctx->hl", std::string(kRegister[dst]) + " = " + v + ";", 8);
        return std::nullopt;
    }
    if (op >= 0x80 && op < 0xC0 && src == 6) return reading("ctx->hl", std::string(kAlu[dst]) + "(ctx, " + v + ");", 8);
    switch (op) {
        case 0x0A: case 0x1A: return reading(kPair[pair], "ctx->a = " + v + ";", 8);
        case 0x2A: case 0x3A: return reading("ctx->hl", "ctx->a = " + v + ";" + hl_step, 8);
        case 0x02: case 0x12: return writing(kPair[pair], "*" + p + " = ctx->a;", 8);
        case 0x22: case 0x32: return writing("ctx->hl", "*" + p + " = ctx->a;" + hl_step, 8);
        case 0x36: return writing("ctx->hl", "*" + p + " = " + hex8(d.bytes[1]) + ";", 12);
        case 0x34: case 0x35:
            return Quick{.setup = cell_hl, .test = p,
                         .effect = "*" + p + " = " + (op == 0x34 ? "gb_inc8" : "gb_dec8") + "(ctx, *" + p + ");",
                         .cycles = 12};
        // The corruption check of a pair in FE00-FEFF needs the picture unit's position.
        case 0x03: case 0x13: case 0x23: case 0x33:
        case 0x0B: case 0x1B: case 0x2B: case 0x3B:
            // The test comes before the change: fdff passes and becomes fe00 on an increment,
            // while a pair already at fe00 bails out. Bit 3 of the opcode tells decrement from
            // increment.
            return Quick{.test = std::string("(") + kPair[pair] + " >> 8) != 0xfe",
                         .effect = std::string(kPair[pair]) + " = static_cast<uint16_t>(" + kPair[pair] +
                                   ((op & 8) ? " - 1u);" : " + 1u);"),
                         .cycles = 8};
        case 0xC5: case 0xD5: case 0xE5:
            // The push happens in the test, so no effect is left to print.
            return Quick{.test = std::string("vexo_quiet_push(ctx, ") + kStackPair[pair] + ")", .cycles = 16};
        // Packing the flags may be repeated without harm: after a refused push the step-by-step
        // form packs them again from the same fields.
        case 0xF5: return Quick{.setup = "gb_pack_flags(ctx);", .test = "vexo_quiet_push(ctx, ctx->af & 0xfff0)", .cycles = 16};
        case 0xC1: case 0xD1: case 0xE1:
            return Quick{.setup = "const int32_t " + w + " = vexo_quiet_pop(ctx);", .test = w + " >= 0",
                         .effect = std::string(kStackPair[pair]) + " = " + w + ";", .cycles = 12};
        case 0xF1:
            return Quick{.setup = "const int32_t " + w + " = vexo_quiet_pop(ctx);", .test = w + " >= 0",
                         .effect = "ctx->af = static_cast<uint16_t>(" + w + " & 0xfff0); ctx->f_z = (" + w +
                                   " >> 7) & 1; ctx->f_n = (" + w + " >> 6) & 1; ctx->f_h = (" + w +
                                   " >> 5) & 1; ctx->f_c = (" + w + " >> 4) & 1;",
                         .cycles = 12};
        case 0x18: return transfer("", 12, 0);
        case 0xC3: return transfer("", 16, 0);
        case 0x20: case 0x28: case 0x30: case 0x38: return transfer(kCondition[(op >> 3) & 3], 12, 8);
        case 0xC2: case 0xCA: case 0xD2: case 0xDA: return transfer(kCondition[(op >> 3) & 3], 16, 12);
        case 0xCD: return call("", 0, 24);
        case 0xC4: case 0xCC: case 0xD4: case 0xDC: return call(kCondition[(op >> 3) & 3], 12, 24);
        case 0xC7: case 0xCF: case 0xD7: case 0xDF: case 0xE7: case 0xEF: case 0xF7: case 0xFF: {
            return call("", 0, 16);
        }
        case 0xC9: return ret("", 16, 0);
        case 0xC0: case 0xC8: case 0xD0: case 0xD8: return ret(kCondition[dst & 3], 20, 8);
        // The target is read from HL when the code runs, so the run ends by returning with pc set.
        case 0xE9: return Quick{.falls = false, .target = "ctx->hl", .leave = "return;", .taken_cycles = 4};
        // Registers, VRAM, OAM and the cartridge's: the access keeps its cycle.
        case 0xE0: case 0xF0: case 0xEA: case 0xFA: case 0xE2: case 0xF2: {
            // Accesses to a fixed WRAM or HRAM cell have returned through plain_ already, so those
            // arriving here are the other addresses and the forms through C.
            if (!split_) return std::nullopt;
            if (ci.continues) labels_.insert(static_cast<uint16_t>(d.address + d.length));
            // This text stands inside the run's block, where a fall-through into the next case
            // cannot be written. Passing no next address makes finish() print a goto or a tail
            // call.
            Quick q{.falls = false, .leave = "gb_tick(ctx, 1); ctx->pc = " + next + ";\n" + finish(ci, std::nullopt)};
            q.access = split_->first;
            // All cycles but the last: 11 of 12 for the LDH forms. The last one is the tick at the
            // start of `leave`.
            q.lead = split_->second - 1;
            return q;
        }
        default: return std::nullopt;
    }
}

// For each instruction, the number of instructions from it that form a run
// charged at once (0 where none starts). A run starts wherever control may
// arrive other than by falling in (an entry, a branch target, the return
// address of a call) so that it is entered from its head; it goes on while
// each instruction falls into the next and ends at a transfer that never falls.
std::vector<size_t> BodyWriter::quiet_runs() {
    const std::vector<CompiledInstruction>& instructions = body_.instructions;
    const size_t count = instructions.size();
    quick_of_.assign(count, std::nullopt);
    std::vector<bool> head(count, false), falls_on(count, false);
    std::set<uint16_t> arrivals(body_.entries.begin(), body_.entries.end());
    // The first pass has to finish before any head is chosen, because a branch further down may
    // aim at an instruction further up. Labels noted on the way do not last; part_text clears
    // them.
    for (size_t i = 0; i < count; ++i) {
        part_ = part_of(i);
        quick_of_[i] = quick(i);
        const CompiledInstruction& ci = instructions[i];
        if (ci.link.kind == LinkKind::same_body) arrivals.insert(ci.decoded.target);
        const uint16_t next = static_cast<uint16_t>(ci.decoded.address + ci.decoded.length);
        // A run stays inside its part, so its charge goes on with a goto.
        falls_on[i] = ci.continues && i + 1 < part_end(part_) && instructions[i + 1].decoded.address == next;
    }
    for (size_t i = 0; i < count; ++i) {
        const bool after_call = i > 0 && quick_of_[i - 1] && quick_of_[i - 1]->is_call;
        // An instruction also becomes a head when the one before it has no quick form or ends its
        // run, so that a fresh run can start right after a step-by-step instruction.
        head[i] = i == 0 || arrivals.count(instructions[i].decoded.address) || after_call || !falls_on[i - 1] ||
                  !quick_of_[i - 1] || !quick_of_[i - 1]->falls;
    }
    std::vector<size_t> runs(count, 0);
    for (size_t i = 0; i < count; ++i) {
        if (!head[i] || !quick_of_[i]) continue;
        size_t j = i;
        bool plain_only = true;
        // Stops short of the next head, so runs do not overlap and an instruction in the middle of
        // a run has no run of its own. The bail-outs rely on this: the label they jump to leads
        // straight to step-by-step code.
        while (j < count && quick_of_[j] && (j == i || !head[j])) {
            const Quick& q = *quick_of_[j];
            // What falls on must fall into the next instruction printed here.
            if (q.falls && !falls_on[j]) break;
            plain_only = plain_only && q.plain;
            ++j;
            if (!q.falls) break;
        }
        // One plain instruction costs no more step by step.
        if (j - i >= 2 || (j - i == 1 && !plain_only)) runs[i] = j - i;
    }
    return runs;
}

// The run of `count` instructions from `first`: when the room holds its
// longest way through, each instruction's quick form, one charge at the exit
// it takes. The charge owed so far is paid before going on step by step.
std::string BodyWriter::quiet_run(size_t first, size_t count) {
    std::string body;
    // `owed` counts the cycles of instructions already done but not yet paid, `most` the dearest
    // way out. For a 4-cycle load, an 8-cycle read and a JR NZ that ends the run, 12 is owed at
    // the branch; taken pays 24, falling through pays 20, and the run asks for room for 24. If the
    // read is refused, only the 4 is paid.
    unsigned owed = 0, most = 0;
    // Nothing owed prints nothing, as in a bail at the head of a run.
    auto pay = [](unsigned cycles) { return cycles ? format("vexo_pay_in_room(ctx, %u); ", cycles) : std::string(); };
    for (size_t k = first; k < first + count; ++k) {
        const Quick& q = *quick_of_[k];
        const uint16_t at = body_.instructions[k].decoded.address;
        // The head's own label is before the run, so its bail goes past it.
        const std::string to = k == first ? format("S_%04x", at) : label(at);
        // Pays for the instructions before this one only and points pc at it, since it will now be
        // done from its start.
        const std::string bail = "{ " + pay(owed) + "ctx->pc = " + hex16(at) + "; goto " + to + "; }";
        // A label is noted only where a bail is really printed. The head uses the set of S_
        // labels, the others the ordinary one.
        if (!q.test.empty() || !q.taken_test.empty()) (k == first ? step_labels_ : labels_).insert(at);
        std::string code = q.setup.empty() ? "" : q.setup + "\n";
        if (!q.test.empty()) code += "if (!(" + q.test + ")) " + bail + "\n";
        if (!q.effect.empty()) code += q.effect + "\n";
        // Everything up to the access is paid in one charge and the last cycle follows it. With 4
        // owed and a 12-cycle store the run pays 15, makes the access and ticks 1, so it needs
        // room for 16.
        if (!q.access.empty()) {
            code += pay(owed + q.lead) + q.access + ";\n" + q.leave + "\n";
            most = std::max(most, owed + q.lead + 1);
        } else if (!q.leave.empty()) {
            // Setup and test of the taken side are printed inside the condition, so they run only
            // when the transfer is taken.
            std::string taken = q.taken_setup.empty() ? "" : q.taken_setup + "\n";
            if (!q.taken_test.empty()) taken += "if (!(" + q.taken_test + ")) " + bail + "\n";
            if (!q.taken_effect.empty()) taken += q.taken_effect + "\n";
            taken += pay(owed + q.taken_cycles) + "ctx->pc = " + q.target + ";\n" + q.leave;
            most = std::max(most, owed + q.taken_cycles);
            code += q.taken_if.empty() ? taken + "\n" : "if (" + q.taken_if + ") {\n" + indent_lines(taken, "    ") + "}\n";
        }
        // Added after the exits of this instruction are printed: a taken exit pays `taken_cycles`
        // in place of the fall-through cost, not on top of it.
        owed += q.cycles;
        body += code;
    }
    const Quick& last = *quick_of_[first + count - 1];
    // quiet_runs admits a falling instruction only if the next one is printed right after it in
    // the same part, so the index first + count is valid here.
    if (last.falls) {
        const uint16_t after = body_.instructions[first + count].decoded.address;
        body += pay(owed) + "ctx->pc = " + hex16(after) + ";\n" + go_to(after) + "\n";
        most = std::max(most, owed);
    }
    // The room is tested once, at the head, for the longest way through. If it is too small, or
    // single stepping is on, control drops out of this if into the step-by-step code printed below
    // it.
    return format("if (!ctx->single_step && vexo_quiet_room(ctx) >= %u) {\n", most) + indent_lines(body, "    ") +
           "}";
}

std::string BodyWriter::part_text(size_t part, const std::vector<size_t>& runs) {
    const std::vector<CompiledInstruction>& instructions = body_.instructions;
    const size_t first = part_starts_[part], end = part_end(part);
    // Must come before the quick forms are built, because their exits choose between goto and tail
    // call by it.
    part_ = part;
    labels_.clear();
    step_labels_.clear();
    // The quick forms again, so that the labels their exits use are this part's.
    for (size_t i = first; i < end; ++i) quick_of_[i] = quick(i);
    // Printed before the heads, which show the labels the gotos use.
    std::vector<std::string> code(end - first);
    for (size_t i = first; i < end; ++i)
        if (runs[i] != 0) code[i - first] = quiet_run(i, runs[i]) + "\n";
    for (size_t i = first; i < end; ++i) {
        const uint16_t address = instructions[i].decoded.address;
        // The run's head is printed after the label, so a bail to it goes step by step.
        if (step_labels_.count(address)) code[i - first] += format("S_%04x:\n", address);
        // The step-by-step form is printed for each instruction, even those covered by a run,
        // since a refused test, too little room or a case may lead to any of them.
        code[i - first] += instruction(i);
    }
    const bool split = part_starts_.size() > 1;
    // A lone instruction in an unsplit body needs no switch, as there is only one place to start.
    // A part of a split body gets one even then, because it is entered by pc.
    const bool resumes = split || instructions.size() > 1;
    const std::string indent = resumes ? "            " : "    ";
    std::string out;
    if (resumes) out += "    switch (ctx->pc) {\n";
    // pc inside a later part's range but at no instruction of it: the body's first, as unsplit.
    if (part > 0) out += "        default: return " + part_name(0) + "(ctx);\n";
    for (size_t i = first; i < end; ++i) {
        const DecodedInstruction& d = instructions[i].decoded;
        // The first instruction of the body takes `default` instead of its own case, so a pc that
        // matches no instruction starts there.
        std::string head = !resumes ? "" : i == 0 ? "        default:" : "        case " + hex16(d.address) + ":";
        if (labels_.count(d.address)) head += (resumes ? " " : "") + label(d.address) + ":";
        out += head + (head.empty() ? "    " : "  ") + format("// %04x  ", d.address) + d.text + "\n";
        out += indent_lines(code[i - first], indent);
    }
    if (resumes) out += "    }\n";
    return out;
}

std::string BodyWriter::definition(const std::string& linkage, const std::string& name) {
    // Set before quiet_runs(), which already builds tail calls between parts from the name.
    name_ = name;
    // Found once for the whole body; each part then prints the runs that start in it.
    const std::vector<size_t> runs = quiet_runs();
    const std::string signature = "(GBContext* ctx)";
    if (part_starts_.size() == 1) return linkage + name + signature + " {\n" + part_text(0, runs) + "}\n";
    const std::vector<CompiledInstruction>& instructions = body_.instructions;
    std::string out;
    // Parts call each other in both directions, so all are declared before the first one is
    // defined.
    for (size_t part = 0; part < part_starts_.size(); ++part) out += "static void " + part_name(part) + signature + ";\n";
    // Each part is a function of its own, so the compiler never sees the whole body at once.
    out += format("// In %zu parts; the part whose addresses hold pc takes it up.\n", part_starts_.size());
    out += linkage + name + signature + " {\n";
    out += "    const uint16_t pc = ctx->pc;\n";
    // A pc outside the later parts, below or beyond the body as well, goes to part 0, whose
    // default starts at the first instruction. With parts at 4000, 4100 and 4200 and the last
    // instruction at 42f0, 4210 goes to part 2, 4150 to part 1 and 5000 to part 0.
    out += "    if (pc >= " + hex16(instructions[part_starts_[1]].decoded.address) + " && pc <= " +
           hex16(instructions.back().decoded.address) + ") {\n";
    // Highest start first, so the first comparison that holds names the right part. Part 1 needs
    // no comparison, as the range test around the loop has settled it.
    for (size_t part = part_starts_.size() - 1; part > 1; --part)
        out += "        if (pc >= " + hex16(instructions[part_starts_[part]].decoded.address) + ") return " +
               part_name(part) + "(ctx);\n";
    out += "        return " + part_name(1) + "(ctx);\n";
    out += "    }\n";
    out += "    return " + part_name(0) + "(ctx);\n";
    out += "}\n";
    for (size_t part = 0; part < part_starts_.size(); ++part) {
        const DecodedInstruction& from = instructions[part_starts_[part]].decoded;
        const DecodedInstruction& to = instructions[part_end(part) - 1].decoded;
        out += format("\n// Part %zu: %04x to %04x.\n", part, from.address, to.address);
        out += "static void " + part_name(part) + signature + " {\n" + part_text(part, runs) + "}\n";
    }
    return out;
}

}  // namespace

// Units refer to each other's functions by these names alone, so the name may depend only on the
// arguments. The restart and interrupt vectors and the start address get names of their own, in
// fixed space only: address 28 gives rst_28, and 40 gives int_vblank.
std::string entry_function_name(SpaceKind space, uint16_t bank, uint16_t address) {
    if (space == SpaceKind::fixed) {
        if (address <= 0x38 && address % 8 == 0) return format("rst_%02x", address);
        switch (address) {
            case 0x40: return "int_vblank";
            case 0x48: return "int_lcd_stat";
            case 0x50: return "int_timer";
            case 0x58: return "int_serial";
            case 0x60: return "int_joypad";
            case 0x100: return "gb_main";
            default: break;
        }
    }
    return "func_" + name_suffix(space, bank, address);
}

// The same name that enter_name() falls back to for a target that is no entry. It is exported for
// a shared body too, where it is the forwarder of the lowest entry.
std::string dispatch_entry_name(const RoutineBody& body) {
    return entry_function_name(body.space, body.bank, body.entries.front());
}

// Returns ascending indices that begin with 0, and no part is longer than the limit; a limit of 0
// means no split. For 1000 instructions and a limit of 400, with a break in the flow at 350 only,
// the starts are 0, 350 and 750.
std::vector<size_t> body_parts(const RoutineBody& body, size_t part_limit) {
    const std::vector<CompiledInstruction>& instructions = body.instructions;
    std::vector<size_t> starts = {0};
    if (part_limit == 0) return starts;
    // Looks at the instruction before i, so i must be at least 1; the loop below keeps to that and
    // stays under the size of the body.
    auto falls_into = [&](size_t i) {
        const DecodedInstruction& d = instructions[i - 1].decoded;
        return instructions[i - 1].continues && static_cast<uint16_t>(d.address + d.length) == instructions[i].decoded.address;
    };
    for (size_t start = 0; instructions.size() - start > part_limit;) {
        // Where control does not fall through, if there is such a place in the part's last half.
        size_t cut = start + part_limit;
        // Searches backwards from the longest allowed part, so the cut nearest the limit wins. The
        // lower bound keeps every cut above `start`, which is what lets the outer loop end.
        for (size_t at = cut; at > start + part_limit / 2; --at) {
            if (!falls_into(at)) {
                cut = at;
                break;
            }
        }
        starts.push_back(cut);
        start = cut;
    }
    return starts;
}

// Bodies keep their order, so the unit numbers never go down along the list. With 100, 800 and 100
// instructions and 2 units, the middles are 50, 500 and 950, and the units come out as 0, 1 and 1.
std::vector<unsigned> assign_units(const Analysis& analysis, unsigned units) {
    std::vector<unsigned> unit_of(analysis.bodies.size(), 0);
    if (units <= 1) return unit_of;
    uint64_t total = 0;
    for (const RoutineBody& body : analysis.bodies) total += body.instructions.size();
    uint64_t before = 0;
    for (size_t i = 0; i < analysis.bodies.size(); ++i) {
        const uint64_t size = analysis.bodies[i].instructions.size();
        // Placed by the middle of the body, so a large body does not push the ones after it.
        const uint64_t middle = before + size / 2;
        // The inner max avoids a division by zero when there are no instructions at all, and the
        // outer min keeps a middle that equals the total within the last unit.
        unit_of[i] = static_cast<unsigned>(std::min<uint64_t>(units - 1, middle * units / std::max<uint64_t>(total, 1)));
        before += size;
    }
    return unit_of;
}

std::string emit_unit_body(const Analysis& analysis, const std::vector<unsigned>& unit_of, unsigned unit,
                           const std::string& prefix, size_t part_limit) {
    Unit u{analysis, unit_of, unit, prefix + "_fast_read8", prefix + "_fast_write8", {}, {}};
    std::vector<uint32_t> members;
    for (uint32_t i = 0; i < analysis.bodies.size(); ++i)
        if (unit_of[i] == unit) members.push_back(i);
    if (members.empty()) return "// No routine falls in this unit.\n";

    // Filled before the head of the unit is put together, because only printing the bodies shows
    // which helpers and outside entries have to be declared.
    std::string definitions;
    std::set<std::string> own;
    std::vector<std::string> local_bodies;
    for (uint32_t index : members) {
        const RoutineBody& body = analysis.bodies[index];
        const BodyKind kind = kind_of(body);
        for (uint16_t entry : body.entries) own.insert(entry_function_name(body.space, body.bank, entry));
        const CompiledInstruction& first = body.instructions.front();
        definitions += format("\n// %s %02x: %zu instructions from %04x to %04x, %zu %s.\n",
                              body.space == SpaceKind::hram ? "HRAM routine, bank" : "Bank", body.bank,
                              body.instructions.size(), first.decoded.address,
                              body.instructions.back().decoded.address, body.entries.size(),
                              body.entries.size() == 1 ? "entry" : "entries");
        // Calls the timed return directly, with no switch, run or stop test, as nothing follows it
        // in the body.
        if (kind == BodyKind::single_return) {
            definitions += "void " + body_function_name(body) + "(GBContext* ctx) {  " +
                           format("// %04x  ", first.decoded.address) + first.decoded.text + "\n";
            definitions += std::string("    ") + (first.decoded.bytes[0] == 0xC9 ? "vexo_timed_ret" : "vexo_timed_reti") +
                           "(ctx);\n}\n";
            continue;
        }
        const std::string name = body_function_name(body);
        // File-local bodies are declared ahead of the definitions, since an earlier body may
        // tail-call a later one.
        if (kind == BodyKind::shared) local_bodies.push_back(name);
        const std::vector<size_t> parts = body_parts(body, part_limit);
        // `parts` is a named variable because the writer holds only a reference to it.
        definitions += BodyWriter(u, body, parts).definition(kind == BodyKind::shared ? "static void " : "void ", name);
        if (kind == BodyKind::shared) {
            // A forwarder does not set pc. Whoever calls it must have pc at the entry already, and
            // the switch of the shared body starts from there.
            for (uint16_t entry : body.entries)
                definitions += "void " + entry_function_name(body.space, body.bank, entry) + "(GBContext* ctx) { " + name +
                               "(ctx); }\n";
        }
    }

    // The definitions further down do not repeat extern "C"; they take the C linkage of these
    // earlier declarations.
    std::string out = "#include <cstdint>\n\n#include \"tinplate/tinplate.h\"\n\nextern \"C\" {\n";
    for (const std::string& name : own) out += "void " + name + "(GBContext* ctx);\n";
    for (const std::string& name : u.external)
        if (!own.count(name)) out += "void " + name + "(GBContext* ctx);\n";
    out += "}\n\n";
    const std::string& read8 = u.read8;
    const std::string& write8 = u.write8;
    // The helpers are declared here and defined after the bodies. Those not used are left out of
    // both places, so the unit has no unused static functions.
    if (u.used.pack_flags) out += "static void gb_pack_flags(GBContext* ctx);\n";
    if (u.used.read8) out += "static uint8_t " + read8 + "(GBContext* ctx, uint16_t addr);\n";
    if (u.used.write8) out += "static void " + write8 + "(GBContext* ctx, uint16_t addr, uint8_t value);\n";
    if (u.used.bus_read8) out += "static uint8_t vexo_timed_bus_read8(GBContext* ctx, uint16_t addr, uint8_t pre);\n";
    for (const std::string& name : local_bodies) out += "static void " + name + "(GBContext* ctx);\n";
    out += definitions;

    if (u.used.pack_flags)
        out +=
            "\nstatic void gb_pack_flags(GBContext* ctx) {\n"
            "    ctx->f = gb_flag_byte(ctx);\n"
            "}\n";
    // In the printed helper the RAM cases need only the DMA test, while the register cases come
    // after a second test that also rules out a deferred picture unit. Addresses below 8000 are
    // sent to gb_read8 first. The mask 0x4f maps ff47 to io[0x47], and a div_counter of 0x1234
    // reads as 0x12.
    if (u.used.read8)
        out += "\n// WRAM and HRAM directly while no OAM DMA runs; in benchmark runs also the\n"
               "// register images of LY, the LCD block and DIV, without catching the picture unit up.\n"
               "static uint8_t " +
               read8 +
               "(GBContext* ctx, uint16_t addr) {\n"
               "    if (!ctx->dma.active) {\n"
               "        if (addr < 0x8000) return gb_read8(ctx, addr);\n"
               "        if (addr >= 0xd000 && addr <= 0xdfff) return ctx->wram[((ctx->wram_bank & 7u) << 12) | (addr - 0xd000u)];\n"
               "        if (addr >= 0xc000 && addr <= 0xcfff) return ctx->wram[addr - 0xc000u];\n"
               "        if (addr >= 0xff80 && addr <= 0xfffe) return ctx->hram[addr - 0xff80u];\n"
               "    }\n"
               "    if (ctx->dma.active || vexo_ppu_may_be_deferred(ctx)) return gb_read8(ctx, addr);\n"
               "    if (addr == 0xff44) return ctx->io[0x44];\n"
               "    if (addr >= 0xff40 && addr <= 0xff4b) return ctx->io[addr & 0x4f];\n"
               "    if (addr == 0xff04) return static_cast<uint8_t>(ctx->div_counter >> 8);\n"
               "    return gb_read8(ctx, addr);\n"
               "}\n";
    // Addresses below 8000 go on to gb_write8, where a store can switch banks; so does everything
    // while OAM DMA runs, and anything outside WRAM and HRAM at other times.
    if (u.used.write8)
        out += "\nstatic void " + write8 +
               "(GBContext* ctx, uint16_t addr, uint8_t value) {\n"
               "    if (addr >= 0x8000 && !ctx->dma.active) {\n"
               "        if (addr >= 0xd000 && addr <= 0xdfff) {\n"
               "            ctx->wram[((ctx->wram_bank & 7u) << 12) | (addr - 0xd000u)] = value;\n"
               "            return;\n"
               "        }\n"
               "        if (addr >= 0xc000 && addr <= 0xcfff) {\n"
               "            ctx->wram[addr - 0xc000u] = value;\n"
               "            return;\n"
               "        }\n"
               "        if (addr >= 0xff80 && addr <= 0xfffe) {\n"
               "            ctx->hram[addr - 0xff80u] = value;\n"
               "            return;\n"
               "        }\n"
               "    }\n"
               "    gb_write8(ctx, addr, value);\n"
               "}\n";
    // A function rather than inline ticks, because callers use the value in the middle of an
    // expression. The read falls between the two ticks, and the total charge is pre + 1.
    if (u.used.bus_read8)
        out +=
            "\nstatic uint8_t vexo_timed_bus_read8(GBContext* ctx, uint16_t addr, uint8_t pre) {\n"
            "    gb_tick(ctx, pre);\n"
            "    const uint8_t value = gb_read8(ctx, addr);\n"
            "    gb_tick(ctx, 1);\n"
            "    return value;\n"
            "}\n";
    return out;
}

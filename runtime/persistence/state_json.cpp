/*
 * Renders one machine context as a JSON object and writes it to a path. Each value is turned into
 * text first and then handed to Document, which joins the members in call order, so the sequence
 * of calls in render fixes the order of the keys. The entry point builds the complete text in
 * memory and passes it on in a single write, reading the context without changing it.
 */
#include "tinplate/state_json.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "portable.h"
#include "ppu/ppu.h"
#include "tinplate/cpu_ops.h"

namespace {

// A number that matches none of the four constants reads as "none", so every input yields a word.
const char* outcome_word(uint32_t outcome) {
    switch (outcome) {
        case GB_TRANSACTION_COMMITTED: return "committed";
        case GB_TRANSACTION_ABORTED: return "aborted";
        case GB_TRANSACTION_VALIDATION_FAILED: return "validation_failed";
        case GB_TRANSACTION_COMMIT_FAILED: return "commit_failed";
        default: return "none";
    }
}

// Text of a fixed-size field up to its first zero byte, never past its end.
std::string field_text(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

// Appends to out, so a caller reusing one string clears it between arrays. Bytes come out in
// decimal: 0x0A and 0xFF give "[10, 255]". A count of zero gives "[]" without reading bytes, which
// may then be null.
void append_array(std::string& out, const uint8_t* bytes, size_t count) {
    out += '[';
    for (size_t i = 0; i < count; ++i) {
        if (i) out += ", ";
        out += std::to_string(bytes[i]);
    }
    out += ']';
}

class Document {
public:
    // The value goes in as it stands, so it must already be JSON text: a number, an array or a
    // complete object. The separator is written before every member but the first, which leaves no
    // trailing comma.
    void member(const char* key, const std::string& value) {
        if (!body_.empty()) body_ += ",\n";
        body_ += "  \"";
        body_ += key;
        body_ += "\": ";
        body_ += value;
    }
    void member(const char* key, uint64_t value) { member(key, std::to_string(value)); }
    std::string text() const { return "{\n" + body_ + "\n}\n"; }

private:
    std::string body_;
};

std::string render(const GBContext* ctx) {
    Document doc;
    doc.member("a", ctx->a);
    doc.member("f", gb_flag_byte(ctx));
    doc.member("b", ctx->b);
    doc.member("c", ctx->c);
    doc.member("d", ctx->d);
    doc.member("e", ctx->e);
    doc.member("h", ctx->h);
    doc.member("l", ctx->l);
    doc.member("sp", ctx->sp);
    doc.member("pc", ctx->pc);
    doc.member("cycles", ctx->cycles);
    doc.member("total_cycles", ctx->total_cycles);
    doc.member("completed_frames", ctx->completed_frames);
    // Without a PPU both members still appear, as 0, so the set of keys stays the same.
    doc.member("ly", ctx->ppu ? ctx->ppu->ly : 0u);
    doc.member("ppu_mode", ctx->ppu ? ctx->ppu->mode : 0u);

    const GBRtc& rtc = ctx->rtc;
    doc.member("rtc", "{\"seconds\": " + std::to_string(rtc.s) + ", \"minutes\": " + std::to_string(rtc.m) +
                          ", \"hours\": " + std::to_string(rtc.h) + ", \"day_low\": " + std::to_string(rtc.dl) +
                          ", \"day_high\": " + std::to_string(rtc.dh) +
                          ", \"cycle_remainder\": " + std::to_string(rtc.last_time) +
                          ", \"active\": " + (rtc.active ? "true" : "false") + "}");

    std::string array;
    // FF80 to FF90 inclusive is 0x90 - 0x80 + 1 = 17 bytes. The full HRAM array below starts with
    // the same ones.
    append_array(array, ctx->hram, 17);
    doc.member("hram_ff80_ff90", array);
    array.clear();
    append_array(array, ctx->hram, GB_HRAM_SIZE);
    doc.member("hram_ff80_fffe", array);
    array.clear();
    append_array(array, ctx->wram, 0x1000);
    doc.member("wram_bank_0_c000_cfff", array);
    array.clear();
    // A fixed offset: the second 4 KiB of the WRAM array, whichever bank is selected at the time.
    append_array(array, ctx->wram + 0x1000, 0x1000);
    doc.member("wram_bank_1_d000_dfff", array);
    array.clear();
    // At most the first 256 bytes. A RAM of 64 bytes prints 64 numbers, and a missing one prints
    // an empty array.
    size_t eram_count = ctx->eram ? static_cast<size_t>(ctx->eram_size < 256 ? ctx->eram_size : 256) : 0;
    append_array(array, ctx->eram, eram_count);
    doc.member("eram_a000_a0ff", array);

    const GBHostConfiguration& host = ctx->config.host_configuration;
    // The stored fields are read only when a configuration is present; otherwise both strings stay
    // empty.
    std::string policy = host.present ? field_text(host.policy_id, sizeof host.policy_id) : "";
    std::string sha = host.present ? field_text(host.sha256, sizeof host.sha256) : "";
    doc.member("host_configuration", std::string("{\"present\": ") + (host.present ? "true" : "false") +
                                         ", \"applied\": " + (host.applied ? "true" : "false") +
                                         ", \"enabled\": " + (host.enabled ? "true" : "false") +
                                         ", \"policy_id\": \"" + policy + "\", \"sha256\": \"" + sha + "\"}");

    const GBSemanticTransaction& tx = ctx->semantic_transaction;
    std::string ranges = "[";
    // A save state can carry any count; never read past the table.
    size_t range_count = tx.dirty_range_count < 16 ? tx.dirty_range_count : 16;
    for (size_t i = 0; i < range_count; ++i) {
        const GBDirtyRange& r = tx.dirty_ranges[i];
        if (i) ranges += ", ";
        ranges += "{\"space\": " + std::to_string(r.space) + ", \"bank\": " + std::to_string(r.bank) +
                  ", \"address\": " + std::to_string(r.address) + ", \"width\": " + std::to_string(r.width) + "}";
    }
    ranges += "]";
    doc.member("semantic_transaction", "{\"sequence\": " + std::to_string(tx.sequence) + ", \"outcome\": \"" +
                                           outcome_word(tx.outcome) + "\", \"dirty_ranges\": " + ranges + "}");
    doc.member("dispatch_fallbacks", ctx->total_fallbacks);
    return doc.text();
}

}  // namespace

bool gb_context_write_state_json(const GBContext* ctx, const char* path) {
    // Refused before anything is rendered or opened.
    if (!ctx || !path || !*path) return false;
    const std::string text = render(ctx);
    // Staged beside the target, so a failed write never costs an existing file or a device node.
    return vexo_os_write_output_file(path, text.data(), text.size(), nullptr, false).ok();
}

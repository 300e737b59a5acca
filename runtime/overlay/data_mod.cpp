// Data overlays.
#include "overlay/data_mod.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "identity/sha256.h"
#include "ppu/ppu.h"

void* (*vexo_data_mod_allocate)(size_t size) = std::malloc;

namespace {

// An entry starts with a 4-byte offset and a 4-byte length, followed by `length` expected bytes
// and then `length` replacement bytes.
constexpr size_t kEntryHeadSize = 8;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

struct BufferFree {
    void operator()(uint8_t* bytes) const { std::free(bytes); }
};
using Buffer = std::unique_ptr<uint8_t, BufferFree>;

// Built byte by byte, so the host's byte order and the pointer's alignment do not matter. The
// casts come before the shifts to keep at[3] << 24 out of a signed int's sign bit.
uint32_t le32(const uint8_t* at) {
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
           static_cast<uint32_t>(at[3]) << 24;
}

uint64_t le64(const uint8_t* at) { return le32(at) | static_cast<uint64_t>(le32(at + 4)) << 32; }

bool read_exactly(std::FILE* file, void* into, size_t size) { return std::fread(into, 1, size, file) == size; }

void release(GBDataModState* overlay) {
    if (!overlay) return;
    if (overlay->entries) {
        // Only counted entries are visited. The array comes from an allocator that does not clear
        // it, so the slots past entry_count of a half-read overlay hold no usable pointers.
        for (uint64_t i = 0; i < overlay->entry_count; ++i) std::free(overlay->entries[i].replacement);
        std::free(overlay->entries);
    }
    std::free(overlay);
}

struct OverlayFree {
    void operator()(GBDataModState* overlay) const { release(overlay); }
};
using Overlay = std::unique_ptr<GBDataModState, OverlayFree>;

// Pixels the picture unit has passed but not drawn yet are drawn now, so the
// change happens at one instant for it too. Its lines are drawn from VRAM,
// OAM, palettes and registers, none of which an overlay touches, so the line
// memory stays valid: ROM bytes reach the picture only through copies into
// those, and the line memory compares them by content.
void settle_picture(GBContext* ctx) {
    if (ctx->ppu && ctx->ppu_undrawn) ppu_draw_pending(ctx->ppu, ctx);
}

// Entries from the file into the overlay, counted as they are taken; the file
// stands after the header.
GBDataModStatus read_entries(const GBContext* ctx, std::FILE* file, uint64_t declared, GBDataModState* overlay) {
    uint64_t total = 0;
    for (uint64_t i = 0; i < declared; ++i) {
        uint8_t head[kEntryHeadSize];
        if (!read_exactly(file, head, sizeof head)) return GB_DATA_MOD_INVALID_ARTIFACT;
        const uint64_t offset = le32(head);
        const uint64_t length = le32(head + 4);
        if (length == 0) return GB_DATA_MOD_INVALID_ARTIFACT;
        // Subtracting from the image size gives the room left: with a size of 0x8000 and an offset
        // of 0x7FFE, a length of 2 fits and 3 is refused.
        if (offset > ctx->rom_size || ctx->rom_size - offset < length) return GB_DATA_MOD_INVALID_ARTIFACT;
        if (i > 0) {
            const GBDataModEntry& previous = overlay->entries[i - 1];
            // Entries must ascend without overlap, though they may touch: after one at 0x100 of
            // length 4 the next may start at 0x104 but not at 0x103. The early stop in
            // vexo_data_mod_read_rom depends on this order.
            if (offset < previous.rom_offset + previous.length) return GB_DATA_MOD_INVALID_ARTIFACT;
        }
        // The running total never exceeds the maximum, so the subtraction cannot wrap. The test
        // stands before the allocations, which keeps a huge declared length from being requested.
        if (length > kGBDataModMaxBytes - total) return GB_DATA_MOD_INVALID_ARTIFACT;
        total += length;

        Buffer expected(static_cast<uint8_t*>(vexo_data_mod_allocate(length)));
        Buffer replacement(expected ? static_cast<uint8_t*>(vexo_data_mod_allocate(length)) : nullptr);
        if (!expected || !replacement) return GB_DATA_MOD_OUT_OF_MEMORY;
        if (!read_exactly(file, expected.get(), length) || !read_exactly(file, replacement.get(), length))
            return GB_DATA_MOD_INVALID_ARTIFACT;
        // The file carries the bytes it expects to replace; one difference from the image rejects
        // the whole overlay, not just this entry.
        if (std::memcmp(expected.get(), ctx->rom_data + offset, length) != 0) return GB_DATA_MOD_SOURCE_MISMATCH;

        // Ownership of the replacement moves into the overlay first and the count rises after it,
        // so an early return on a later entry frees exactly what was stored.
        overlay->entries[i] = {offset, length, replacement.release()};
        overlay->entry_count = i + 1;
    }
    return GB_DATA_MOD_OK;
}

// Steps 3 on of the load: the file checked and read whole; null on failure.
GBDataModStatus read_overlay(const GBContext* ctx, const char* path, Overlay* out) {
    File file(std::fopen(path, "rb"));
    if (!file) return GB_DATA_MOD_IO_ERROR;

    // Little-endian layout: magic at 0, version at 8, header size at 12, ROM size at 16, SHA-256
    // of the ROM at 24, overlay id at 56 and entry count at 88, which ends at 92.
    uint8_t header[kGBDataModHeaderSize];
    if (!read_exactly(file.get(), header, sizeof header) ||
        std::memcmp(header, kGBDataModMagic, sizeof kGBDataModMagic) != 0)
        return GB_DATA_MOD_INVALID_ARTIFACT;
    // Tested before the header size, so a file of another version is answered with an ABI mismatch
    // even if its header has another length.
    if (le32(header + 8) != kGBDataModVersion) return GB_DATA_MOD_ABI_MISMATCH;
    if (le32(header + 12) != kGBDataModHeaderSize) return GB_DATA_MOD_INVALID_ARTIFACT;
    if (le64(header + 16) != ctx->rom_size) return GB_DATA_MOD_ROM_MISMATCH;
    uint8_t digest[32];
    vexo_sha256(ctx->rom_data, ctx->rom_size, digest);
    if (std::memcmp(digest, header + 24, sizeof digest) != 0) return GB_DATA_MOD_ROM_MISMATCH;
    const uint32_t declared = le32(header + 88);
    if (declared == 0 || declared > kGBDataModMaxEntries) return GB_DATA_MOD_INVALID_ARTIFACT;

    Overlay overlay(static_cast<GBDataModState*>(vexo_data_mod_allocate(sizeof(GBDataModState))));
    if (!overlay) return GB_DATA_MOD_OUT_OF_MEMORY;
    // With the record zeroed, release finds a null entry array and a count of 0 if the next
    // allocation fails.
    std::memset(overlay.get(), 0, sizeof(GBDataModState));
    overlay->entries = static_cast<GBDataModEntry*>(vexo_data_mod_allocate(declared * sizeof(GBDataModEntry)));
    if (!overlay->entries) return GB_DATA_MOD_OUT_OF_MEMORY;
    std::memcpy(overlay->overlay_id, header + 56, sizeof overlay->overlay_id);

    if (GBDataModStatus status = read_entries(ctx, file.get(), declared, overlay.get()); status != GB_DATA_MOD_OK)
        return status;
    // The file ends with the last entry; a read error there is no end either.
    if (std::fgetc(file.get()) != EOF || std::ferror(file.get())) return GB_DATA_MOD_INVALID_ARTIFACT;
    *out = std::move(overlay);
    return GB_DATA_MOD_OK;
}

}  // namespace

GBDataModStatus vexo_data_mod_load_file(GBContext* ctx, const char* path) {
    if (!ctx) return GB_DATA_MOD_INVALID_ARGUMENT;
    // Owed pixels are drawn while the old overlay is still in place, and the old overlay goes
    // before the path is looked at. A call with an empty path therefore still unloads.
    settle_picture(ctx);
    vexo_data_mod_unload(ctx);
    if (!path || !*path || !ctx->rom_data || ctx->rom_size == 0) return GB_DATA_MOD_INVALID_ARGUMENT;

    Overlay overlay;
    const GBDataModStatus status = read_overlay(ctx, path, &overlay);
    if (status == GB_DATA_MOD_OK) ctx->data_mod = overlay.release();
    return status;
}

void vexo_data_mod_unload(GBContext* ctx) {
    if (!ctx) return;
    release(ctx->data_mod);
    ctx->data_mod = nullptr;
}

size_t vexo_data_mod_entry_count(const GBContext* ctx) {
    return ctx && ctx->data_mod ? static_cast<size_t>(ctx->data_mod->entry_count) : 0;
}

const char* vexo_data_mod_status_string(uint32_t status) {
    switch (status) {
    case GB_DATA_MOD_OK: return "ok";
    case GB_DATA_MOD_INVALID_ARGUMENT: return "invalid argument";
    case GB_DATA_MOD_IO_ERROR: return "I/O error";
    case GB_DATA_MOD_INVALID_ARTIFACT: return "invalid artifact";
    case GB_DATA_MOD_ABI_MISMATCH: return "ABI mismatch";
    case GB_DATA_MOD_ROM_MISMATCH: return "ROM mismatch";
    case GB_DATA_MOD_SOURCE_MISMATCH: return "source byte mismatch";
    case GB_DATA_MOD_OUT_OF_MEMORY: return "out of memory";
    default: return "unknown";
    }
}

uint8_t vexo_data_mod_read_rom(const GBContext* ctx, uint64_t offset, bool bypass_overlay) {
    if (!ctx || !ctx->rom_data || offset >= ctx->rom_size) return 0xFF;
    if (const GBDataModState* overlay = ctx->data_mod; overlay && !bypass_overlay) {
        // The walk ends at the first entry that starts past the offset, which also keeps the
        // subtraction below from wrapping. For an entry at 0x150 of length 3, offset 0x152 returns
        // replacement[2], while 0x153 falls through to the image.
        for (uint64_t i = 0; i < overlay->entry_count && overlay->entries[i].rom_offset <= offset; ++i) {
            const GBDataModEntry& entry = overlay->entries[i];
            if (offset - entry.rom_offset < entry.length) return entry.replacement[offset - entry.rom_offset];
        }
    }
    return ctx->rom_data[offset];
}

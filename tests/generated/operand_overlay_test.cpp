// A data overlay over instruction operands: generated code carries its
// immediates as constants, so only the bytes it reads through the bus (data,
// and the offsets of ADD SP,e and LD HL,SP+e) follow the overlay; the
// interpreter fetches everything through the bus and follows it everywhere.
// Built twice, with the game's generated code and interpreter-only.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "generated_roms.h"
#include "overlay/data_mod.h"
#include "support/data_mod_fixture.h"
#include "support/test_context.h"
#include "tinplate/run_loop.h"

// The game's own start: the image loaded and the machine reset after boot.
void TINPLATE_GAME_INIT(GBContext* ctx, const uint8_t* rom, uint64_t size);

namespace {

using namespace operand_overlay;

TEST(OperandOverlay, GeneratedCodeSeesTheOverlayOnlyWhereItReadsThroughTheBus) {
    const std::vector<uint8_t> rom = build_operand_rom();
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("operand-overlay-" + std::to_string(getpid()));
    ASSERT_TRUE(write_bytes(path.string(), overlay_file_bytes(rom, {{kImmediate, {0x22}},
                                                                   {kAddSpOffset, {0x04}},
                                                                   {kLdHlSpOffset, {0x03}},
                                                                   {kData, {0x44}}})));
    ContextPtr ctx = make_context();
    TINPLATE_GAME_INIT(ctx.get(), rom.data(), rom.size());
    const GBDataModStatus status = vexo_data_mod_load_file(ctx.get(), path.c_str());
    std::filesystem::remove(path);
    ASSERT_EQ(status, GB_DATA_MOD_OK);
    gb_run_cycles(ctx.get(), 70224);

    EXPECT_EQ(ctx->b, TINPLATE_INTERPRETED ? 0x22 : 0x11);  // LD A,d8
    EXPECT_EQ(ctx->c, 0x44);                                // LD A,(a16) of ROM data
    EXPECT_EQ(ctx->sp, 0xD004);                             // ADD SP,e
    EXPECT_EQ(ctx->hl, 0xD007);                             // LD HL,SP+e
}

}  // namespace

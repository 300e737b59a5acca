// Frame dumps: which presents are written under which names, the P6 file and
// its hash line, the frame lists, and dumps that cannot be written.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "frame_dumps.h"
#include "platform.h"
#include "support/file_size_limit.h"

namespace {

namespace fs = std::filesystem;

constexpr int kPixels = 160 * 144;
// The header "P6\n160 144\n255\n" is 3 + 8 + 4 = 15 bytes, and 23,040 pixels of three bytes make
// 69,120, so a whole file is 69,135 bytes.
constexpr size_t kPpmBytes = 15 + kPixels * 3;

std::vector<uint32_t> frame_of(uint32_t seed) {
    std::vector<uint32_t> frame(kPixels);
    // The odd factor 40503 gives every pixel of a frame a different 24-bit colour, so a shifted or
    // swapped pixel shows up in a comparison. The seed moves the whole pattern.
    for (int i = 0; i < kPixels; ++i) frame[i] = 0xFF000000u | ((seed * 2654435761u + i * 40503u) & 0xFFFFFF);
    return frame;
}

// A file that cannot be opened yields an empty vector, which then fails the caller's comparison.
std::vector<uint8_t> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The ARGB frame a P6 dump holds (alpha restored as opaque).
std::vector<uint32_t> pixels_of(const std::vector<uint8_t>& ppm) {
    std::vector<uint32_t> pixels;
    // Starts past the 15-byte header and ignores an incomplete pixel at the end.
    for (size_t at = 15; at + 2 < ppm.size(); at += 3) {
        pixels.push_back(0xFF000000u | (ppm[at] << 16) | (ppm[at + 1] << 8) | ppm[at + 2]);
    }
    return pixels;
}

class FrameDumps : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep runs that go on side by side out of each other's
        // directories.
        dir_ = fs::temp_directory_path() /
               ("tinplate_dumps_" + std::to_string(getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        gb_platform_set_benchmark_mode(1);
        ASSERT_TRUE(gb_platform_init(1));
        gb_platform_set_screenshot_prefix((dir_ / "shot").string().c_str());
    }
    void TearDown() override {
        gb_platform_shutdown();
        gb_platform_set_benchmark_mode(0);
        // The lists and the prefix outlive a platform shutdown, so they are put back here for the
        // next test.
        gb_platform_set_dump_frames("");
        gb_platform_set_dump_present_frames("");
        gb_platform_set_screenshot_prefix("screenshot");
        fs::remove_all(dir_);
    }

    // Comparing the whole set of names catches files that should not be there as well as missing
    // ones.
    std::set<std::string> written() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_)) names.insert(entry.path().filename().string());
        return names;
    }
    fs::path at(const std::string& name) const { return dir_ / name; }

    fs::path dir_;
};

TEST_F(FrameDumps, ListsSelectGuestFramesAndEveryPresentWhileListed) {
    // Frame 3 is listed twice and must still give one file. The present list also goes by guest
    // frame number, where 0 stands for the time before the first guest frame.
    gb_platform_set_dump_frames("1,3,3");
    gb_platform_set_dump_present_frames("0,3");
    const auto a = frame_of(1), b = frame_of(2), c = frame_of(3), d = frame_of(4), other = frame_of(9);

    gb_platform_render_lcd_off_frame();              // present 1, before any guest frame
    gb_platform_present_framebuffer(other.data());   // present 2
    // Guest frames are presents too, so frames 1, 2 and 3 are presents 3, 4 and 5.
    gb_platform_render_frame(a.data());              // frame 1
    gb_platform_render_frame(b.data());              // frame 2
    gb_platform_render_frame(c.data());              // frame 3, present 5
    gb_platform_present_framebuffer(other.data());   // present 6 shows the kept frame 3
    gb_platform_render_frame(d.data());              // frame 4
    gb_platform_render_frame(nullptr);               // counts nothing

    const std::set<std::string> expected = {
        "shot_guest_00000_present_000001.ppm", "shot_guest_00000_present_000002.ppm", "shot_00001.ppm",
        "shot_00003.ppm", "shot_guest_00003_present_000005.ppm", "shot_guest_00003_present_000006.ppm",
    };
    EXPECT_EQ(written(), expected);
    // With the LCD off the picture is one plain colour over the whole screen.
    EXPECT_EQ(pixels_of(read_file(at("shot_guest_00000_present_000001.ppm"))), std::vector<uint32_t>(kPixels, 0xFFE0F8D0));
    EXPECT_EQ(pixels_of(read_file(at("shot_guest_00000_present_000002.ppm"))), other);
    EXPECT_EQ(pixels_of(read_file(at("shot_00001.ppm"))), a);
    EXPECT_EQ(pixels_of(read_file(at("shot_00003.ppm"))), c);
    EXPECT_EQ(pixels_of(read_file(at("shot_guest_00003_present_000006.ppm"))), c);
}

TEST_F(FrameDumps, FileIsP6AndThePrintedHashMatchesIt) {
    gb_platform_set_dump_frames("1");
    const auto frame = frame_of(7);
    testing::internal::CaptureStdout();
    gb_platform_render_frame(frame.data());
    const std::string out = testing::internal::GetCapturedStdout();

    const std::vector<uint8_t> ppm = read_file(at("shot_00001.ppm"));
    ASSERT_EQ(ppm.size(), kPpmBytes);
    EXPECT_EQ(std::string(ppm.begin(), ppm.begin() + 15), "P6\n160 144\n255\n");
    EXPECT_EQ(pixels_of(ppm), frame);
    char expected[256];
    // The expected hash is computed from the pixels read back from the file, which ties the
    // printed line to what was really written.
    std::snprintf(expected, sizeof expected, "[AUTO] Frame 1 hash: %08X\n[AUTO] Saved screenshot: %s\n",
                  frame_hash(pixels_of(ppm).data()), at("shot_00001.ppm").string().c_str());
    EXPECT_EQ(out, expected);
}

// Each step multiplies the hash by 33 and xors in the pixel, starting from 0. A lone last pixel is
// therefore its own hash, and a 1 just before a final 0 gives 1 * 33 ^ 0 = 33.
TEST(FrameHash, FollowsTheMultiplyXorRule) {
    std::vector<uint32_t> frame(kPixels, 0);
    EXPECT_EQ(frame_hash(frame.data()), 0u);
    frame.back() = 0xDEADBEEF;
    EXPECT_EQ(frame_hash(frame.data()), 0xDEADBEEFu);
    frame.assign(kPixels, 0);
    frame[kPixels - 2] = 1;
    EXPECT_EQ(frame_hash(frame.data()), 33u);
}

TEST_F(FrameDumps, UnwritableDumpsPrintOnlyTheirHashAndKeepWhatWasThere) {
    // The parent directory does not exist, so the dump cannot be created, and it must not be made
    // on the way.
    gb_platform_set_screenshot_prefix((dir_ / "missing" / "run1").string().c_str());
    gb_platform_set_dump_frames("1");
    const auto frame = frame_of(3);
    std::ofstream(at("kept.ppm")) << "an older picture";
    testing::internal::CaptureStdout();
    gb_platform_render_frame(frame.data());
    {
        // A dump needs 69,135 bytes, so the limit is hit while writing. The block ends the limit
        // before the files are checked.
        FileSizeLimit full_disk(4096);  // created, but the write fails part way
        save_ppm(at("kept.ppm").c_str(), frame.data(), 1);
    }
    const std::string out = testing::internal::GetCapturedStdout();

    char hash_line[64];
    std::snprintf(hash_line, sizeof hash_line, "[AUTO] Frame 1 hash: %08X\n", frame_hash(frame.data()));
    // One hash line comes from the rendered frame and one from the direct save_ppm call; neither
    // is followed by a "Saved screenshot" line.
    EXPECT_EQ(out, std::string(hash_line) + hash_line);
    EXPECT_FALSE(fs::exists(dir_ / "missing"));
    EXPECT_EQ(written(), std::set<std::string>{"kept.ppm"});  // no stage left behind
    const std::vector<uint8_t> kept = read_file(at("kept.ppm"));
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "an older picture");
}

TEST_F(FrameDumps, ListParsing) {
    std::string long_list;
    // Builds "101,102,...,250", which is 150 entries.
    for (int i = 1; i <= 150; ++i) long_list += (i > 1 ? "," : "") + std::to_string(i + 100);
    struct Case {
        std::string list;
        std::set<int> dumped;  // among guest frames 1-260
    };
    const Case cases[] = {
        {"2,5", {2, 5}},
        {"x,7abc,", {7}},  // tokens without digits read 0, and no guest frame is 0
        {long_list, [] {
             std::set<int> first100;
             // Of those entries the first 100 count, 101 to 200; 201 to 250 are dropped.
             for (int i = 101; i <= 200; ++i) first100.insert(i);
             return first100;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list.substr(0, 20));
        // Without a restart the second row would begin at guest frame 261 and its listed frame 7
        // would never come.
        gb_platform_shutdown();
        ASSERT_TRUE(gb_platform_init(1));  // frame counts start again
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        gb_platform_set_dump_frames(c.list.c_str());
        gb_platform_set_dump_frames(nullptr);  // keeps the list
        const auto frame = frame_of(0);
        // Captured just to keep the hash lines out of the test's output.
        testing::internal::CaptureStdout();
        // Runs past 250, the last number in the long list, so a dropped entry that was still
        // honoured would leave an extra file.
        for (int i = 0; i < 260; ++i) gb_platform_render_frame(frame.data());
        testing::internal::GetCapturedStdout();
        std::set<std::string> expected;
        for (int n : c.dumped) {
            char name[32];
            std::snprintf(name, sizeof name, "shot_%05d.ppm", n);
            expected.insert(name);
        }
        EXPECT_EQ(written(), expected);
    }
}

}  // namespace

// The picture-unit trace as a user switches it on: through the environment
// read by the first context of the process, run frame by frame.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "cartridge/rom_builder.h"
#include "ppu/ppu.h"
#include "support/test_context.h"
#include "tinplate/tinplate.h"

namespace {

namespace fs = std::filesystem;

// Sets the two variables for the next context and forgets them afterwards, as
// a fresh process would.
class TraceEnvironment {
public:
    TraceEnvironment(const fs::path& file, const char* frames) {
        vexo_ppu_trace_config_loaded = 0;
        setenv("VEXO_PPU_TRACE", file.c_str(), 1);
        if (frames) {
            setenv("VEXO_PPU_TRACE_FRAMES", frames, 1);
        } else {
            unsetenv("VEXO_PPU_TRACE_FRAMES");
        }
    }
    ~TraceEnvironment() {
        unsetenv("VEXO_PPU_TRACE");
        unsetenv("VEXO_PPU_TRACE_FRAMES");
        std::free(vexo_ppu_trace_filename);
        vexo_ppu_trace_filename = nullptr;
        vexo_ppu_trace_start_frame = vexo_ppu_trace_end_frame = 0;
        vexo_ppu_trace_config_loaded = 0;
    }
};

fs::path fresh_trace_path(const std::string& what) {
    return fs::temp_directory_path() /
           ("tinplate-ppu-trace-" + what + "-" + std::to_string(random()) + std::to_string(random()) + ".log");
}

// LCD on after the boot, the CPU in a JR loop.
std::vector<uint8_t> looping_rom() { return RomBuilder(2).title("TRACE LOOP").place(0, 0x0150, {0x18, 0xFE}).build(); }

void run_frames(GBContext* ctx, int frames) {
    for (int i = 0; i < frames; ++i) {
        gb_reset_frame(ctx);
        ctx->stopped = 0;
        while (!ctx->frame_done) gb_run_cycles(ctx, 70224);
    }
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The frame numbers the "[PPU-LINE]" lines name, each once.
std::set<int> traced_frames(const std::string& text) {
    std::set<int> frames;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("[PPU-LINE] frame=", 0) == 0) frames.insert(std::atoi(line.c_str() + 17));
    }
    return frames;
}

TEST(PpuTrace, FrameWindowFromTheEnvironment) {
    struct Case {
        const char* frames;  // null: the variable unset
        int run;
        std::set<int> traced;
    } cases[] = {
        {"120-125", 127, {120, 121, 122, 123, 124, 125}},
        {"7", 9, {7}},
        {"0", 3, {1, 2, 3}},
        {nullptr, 3, {1, 2, 3}},
        {"5-", 7, {}},  // end 0 with a start: nothing
        {"2-3x", 5, {2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frames ? c.frames : "(unset)");
        const fs::path file = fresh_trace_path("window");
        {
            TraceEnvironment env(file, c.frames);
            testing::internal::CaptureStderr();
            ContextPtr ctx = make_context_with_rom(looping_rom());
            const std::string err = testing::internal::GetCapturedStderr();
            EXPECT_NE(err.find("[VEXO] Tracing PPU state to " + file.string() + " (frames "), std::string::npos);
            run_frames(ctx.get(), c.run);
        }
        EXPECT_EQ(traced_frames(read_text(file)), c.traced);
        fs::remove(file);
    }
}

TEST(PpuTrace, WithoutAFileNameNothingIsOpenedButTheWindowIsRead) {
    TraceEnvironment env(fs::path(), "4-6");
    unsetenv("VEXO_PPU_TRACE");
    ContextPtr ctx = make_context_with_rom(looping_rom());
    EXPECT_EQ(ctx->ppu_trace_file, nullptr);
    EXPECT_EQ(vexo_ppu_trace_start_frame, 4u);
    EXPECT_EQ(vexo_ppu_trace_end_frame, 6u);
    // Read once per process: a name set now is not taken up by later contexts.
    setenv("VEXO_PPU_TRACE", fresh_trace_path("late").c_str(), 1);
    ContextPtr later = make_context_with_rom(looping_rom());
    EXPECT_EQ(later->ppu_trace_file, nullptr);
    EXPECT_EQ(vexo_ppu_trace_filename, nullptr);
}

// Tests, and the differential run, make several contexts in one process: a
// later open must neither truncate nor write over what an earlier one wrote.
TEST(PpuTrace, ContextsOfOneProcessAddToOneFile) {
    const fs::path file = fresh_trace_path("shared");
    TraceEnvironment env(file, nullptr);
    testing::internal::CaptureStderr();
    {
        ContextPtr first = make_context_with_rom(looping_rom());
        run_frames(first.get(), 1);
        ContextPtr second = make_context_with_rom(looping_rom());  // while the first is open
        run_frames(second.get(), 2);
        run_frames(first.get(), 1);  // the first one's frame 2
    }
    {
        ContextPtr third = make_context_with_rom(looping_rom());  // after both were closed
        run_frames(third.get(), 3);
    }
    testing::internal::GetCapturedStderr();
    const std::string text = read_text(file);
    std::vector<int> frames;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("[PPU-LINE] frame=", 0) == 0 && line.find(" ly=0 ") != std::string::npos)
            frames.push_back(std::atoi(line.c_str() + 17));
    }
    // Every line whole and in the order written: first 1, second 1 2, first 2, third 1 2 3.
    EXPECT_EQ(frames, (std::vector<int>{1, 1, 2, 2, 1, 2, 3}));
    EXPECT_EQ(text.back(), '\n');
    fs::remove(file);
}

// A trace named after the file standard error goes to (a log, or /dev/stderr)
// shares that stream: the log keeps what was in it and stays open.
TEST(PpuTrace, AFileStandardErrorWritesToIsSharedNotTruncated) {
    const fs::path log = fresh_trace_path("stderr");
    std::ofstream(log) << "before\n";
    std::fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    const int fd = open(log.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    dup2(fd, STDERR_FILENO);
    close(fd);
    {
        TraceEnvironment env(log, "1");
        ContextPtr ctx = make_context_with_rom(looping_rom());
        EXPECT_EQ(ctx->ppu_trace_file, stderr);
        run_frames(ctx.get(), 1);
    }
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    const std::string text = read_text(log);
    EXPECT_EQ(text.rfind("before\n[VEXO] Tracing PPU state to ", 0), 0u) << text.substr(0, 200);
    EXPECT_EQ(traced_frames(text), (std::set<int>{1}));
    EXPECT_GT(std::fprintf(stderr, "%s", ""), -1);
    EXPECT_FALSE(std::ferror(stderr));
    fs::remove(log);
}

// The unit catches up in runs of dots; each line must still name the cycle its
// event happened at, as if the unit had been stepped a dot at a time.
TEST(PpuTrace, CatchUpsOfAnyLengthWriteTheSameLines) {
    const fs::path file = fresh_trace_path("catch-up");
    TraceEnvironment env(file, nullptr);
    std::string traces[2];
    for (int batched = 0; batched < 2; ++batched) {
        testing::internal::CaptureStderr();
        {
            ContextPtr ctx = make_context_with_rom(looping_rom());
            GBContext* c = ctx.get();
            std::fflush(c->ppu_trace_file);
            const auto start = static_cast<std::streamoff>(fs::file_size(file));  // after the earlier pass
            ppu_write_register(c->ppu, c, 0xFF41, 0x78);  // every STAT source enabled: requests too
            for (uint32_t done = 0, step = 1; done < 70224; done += step) {
                step = batched ? std::min<uint32_t>(1 + done % 1500, 70224 - done) : 1;
                c->frame_cycles += step;
                ppu_tick(c->ppu, c, step);
            }
            std::fflush(c->ppu_trace_file);
            std::ifstream in(file);
            in.seekg(start);
            std::stringstream text;
            text << in.rdbuf();
            traces[batched] = text.str();
        }
        testing::internal::GetCapturedStderr();
    }
    EXPECT_GT(traces[0].size(), 10000u);
    EXPECT_EQ(traces[1], traces[0]);
    fs::remove(file);
}

}  // namespace

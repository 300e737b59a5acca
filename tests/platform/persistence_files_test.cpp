/*
 * Checks where battery RAM and clock files are placed, when they are loaded, and how they are
 * replaced on disk. The tests share a fixture that installs a scratch directory, call the load and
 * save functions with a game name, and then compare file contents, directory listings and the text
 * on standard error. Failures come from real file system states, a file size limit, a fault hook
 * steered by two globals, and forked children that race each other or are killed. The persistence
 * directory, the hook and the save names belong to the whole process, so a test that changes them
 * has to put them back.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <cerrno>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <csignal>

#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include "persistence_files.h"
#include "platform.h"
#include "portable.h"
#include "runtime_prefs.h"
#include "support/prefs_home.h"
#include "support/file_size_limit.h"
#include "support/scratch_persistence_dir.h"
#include "cartridge/rom_builder.h"
#include "support/test_context.h"
#include "tinplate/platform_callbacks.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// Byte i is seed + 7 * i modulo 256, so pattern(3, 5) gives 5, 12, 19. Two different seeds differ
// at every index, so even a single byte taken from another version of a file makes a comparison
// fail.
Bytes pattern(size_t size, uint8_t seed) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
    return bytes;
}

// Truncation drops a longer previous file. The stream is flushed and closed on return, so a load
// that follows sees all the bytes.
void write_file(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened gives an empty vector, the same as an empty file, so a missing file
// shows up as a mismatch against non-empty contents.
Bytes read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Messages name each transaction's own stage, "<file>.tmp-v1.<6 random>"; the tag becomes XXXXXX.
std::string without_stage_tag(std::string text) {
    // The marker is 8 characters long, so at + 8 is the first character of the tag. The
    // replacement is as long as the tag, so the text keeps its length and the search can go on
    // from at + 1.
    for (size_t at = text.find(".tmp-v1."); at != std::string::npos; at = text.find(".tmp-v1.", at + 1))
        text.replace(at + 8, 6, "XXXXXX");
    return text;
}

// The callee gets no length argument, so the buffer must have the full GB_PERSISTENT_PATH_SIZE
// bytes.
std::string built_path(const char* name, const char* suffix) {
    char buffer[GB_PERSISTENT_PATH_SIZE];
    sdl_get_persistent_path(buffer, name, suffix);
    return buffer;
}

// A fresh directory per test, installed as the persistence directory.
class PersistenceFiles : public ScratchPersistenceDir {
protected:
    // Lists direct entries without their path. A stage left behind appears as an extra name, and
    // the set makes the comparison independent of the order in which the directory is read.
    std::set<std::string> names() const {
        std::set<std::string> found;
        for (const auto& entry : fs::directory_iterator(dir_)) found.insert(entry.path().filename().string());
        return found;
    }
};

TEST_F(PersistenceFiles, DirectoryMustExistAndBeADirectory) {
    const std::string regular = in_dir("plain-file");
    write_file(regular, {1});
    const std::string missing = in_dir("missing");

    // The two refusals have different causes: one path does not exist, the other exists but is a
    // regular file.
    EXPECT_FALSE(gb_platform_set_persistence_dir(missing.c_str()));
    EXPECT_FALSE(gb_platform_set_persistence_dir(regular.c_str()));
    // A refused directory keeps the previous one.
    EXPECT_EQ(built_path("Brackenfold", ".sav"), in_dir("Brackenfold.sav"));

    // A link to a directory is accepted as a directory, and built paths keep the link's own name
    // instead of the "real" it points to.
    fs::create_directory(dir_ / "real");
    fs::create_directory_symlink(dir_ / "real", dir_ / "link");
    EXPECT_TRUE(gb_platform_set_persistence_dir(in_dir("link").c_str()));
    EXPECT_EQ(built_path("Brackenfold", ".sav"), in_dir("link/Brackenfold.sav"));

    EXPECT_TRUE(gb_platform_set_persistence_dir(""));
    EXPECT_NE(built_path("Brackenfold", ".sav"), in_dir("link/Brackenfold.sav"));
}

TEST_F(PersistenceFiles, RelativeDirectoryIsMadeAbsoluteAndNormal) {
    // "missing/.." only resolves lexically: the status is taken of the normal form.
    fs::path relative = fs::relative(dir_, fs::current_path()) / "missing" / "..";
    // With an absolute path here the next call would not exercise the conversion at all.
    ASSERT_TRUE(relative.is_relative());
    ASSERT_TRUE(gb_platform_set_persistence_dir(relative.c_str()));
    // The result must equal the path made from the scratch directory itself, with no relative part
    // and no "missing/.." left in it.
    EXPECT_EQ(built_path("Brackenfold", ".rtc"), in_dir("Brackenfold.rtc"));
}

// Both kinds of slash separate components, but a trailing one turns into an underscore, so
// "saves/" gives "saves_". Names made of dots alone fall back to "game", as does a null name.
// Colons and control bytes are each replaced by one underscore, and a null suffix means ".sav".
TEST_F(PersistenceFiles, PathKeepsOnlyTheLastComponentOfTheName) {
    struct Case {
        const char* name;
        const char* suffix;
        std::string file;
    };
    const Case cases[] = {
        {"saves/Brackenfold", ".sav", "Brackenfold.sav"},
        {"saves/Brackenfold", ".rtc", "Brackenfold.rtc"},
        {"Brackenfold", nullptr, "Brackenfold.sav"},
        {"Brackenfold", "", "Brackenfold.sav"},
        {nullptr, ".rtc", "game.rtc"},
        {"", nullptr, "game.sav"},
        // Nothing a title or identifier holds leaves the folder.
        {"saves/", ".sav", "saves_.sav"},
        {"/", ".sav", "_.sav"},
        {"..", ".sav", "game.sav"},
        {"../..", ".rtc", "game.rtc"},
        {"...", ".sav", "game.sav"},
        {"..\\..\\Brackenfold", ".sav", "Brackenfold.sav"},
        {"C:Brackenfold", ".sav", "C_Brackenfold.sav"},
        {"Bracken\x01" "fold\x7f", ".sav", "Bracken_fold_.sav"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(built_path(c.name, c.suffix), in_dir(c.file)) << (c.name ? c.name : "(null)");
    }

    std::string long_name(600, 'x');
    std::string cut = built_path(long_name.c_str(), ".sav");
    // One byte of the buffer goes to the terminator. An overlong path is cut at its end, so the
    // suffix is the first part to be lost.
    EXPECT_EQ(cut.size(), GB_PERSISTENT_PATH_SIZE - 1);
    EXPECT_EQ(cut, (dir_ / (long_name + ".sav")).string().substr(0, cut.size()));
}

TEST_F(PersistenceFiles, LoadAcceptsOnlyTheExactSize) {
    constexpr size_t kSize = 8192;
    const std::string path = in_dir("Brackenfold.sav");
    struct Case {
        size_t file_size;
        bool accepted;
    };
    // An empty file counts as one of the wrong size, not as absent. The 8193 byte case shows that
    // a longer file is not accepted for its first 8192 bytes.
    for (const Case& c : {Case{kSize - 1, false}, Case{kSize + 1, false}, Case{0, false}, Case{kSize, true}}) {
        const Bytes on_disk = pattern(c.file_size, 3);
        write_file(path, on_disk);
        // A new context for each size keeps the mark of one rejection from carrying over into the
        // next case.
        ContextPtr ctx = make_context();
        // The fill makes stray writes visible: after a rejection all 8192 bytes must still be
        // 0xAA, even when the file held 8191 of them.
        Bytes destination(kSize, 0xAA);

        testing::internal::CaptureStderr();
        bool loaded = sdl_load_battery_ram(ctx.get(), "saves/Brackenfold", destination.data(), kSize);
        std::string err = testing::internal::GetCapturedStderr();

        EXPECT_EQ(loaded, c.accepted) << c.file_size;
        EXPECT_EQ(ctx->persistence_rejected, c.accepted ? 0 : 1) << c.file_size;
        if (c.accepted) {
            EXPECT_EQ(destination, on_disk);
            EXPECT_EQ(err, "");
        } else {
            EXPECT_EQ(destination, Bytes(kSize, 0xAA)) << c.file_size;
            EXPECT_EQ(err, "[VEXO] Rejected battery RAM '" + path +
                               "': expected exactly 8192 bytes; automatic persistence overwrite suppressed\n");
        }
        EXPECT_EQ(read_file(path), on_disk);
    }
}

TEST_F(PersistenceFiles, LoadOfAnAbsentFileIsSilent) {
    ContextPtr ctx = make_context();
    uint8_t destination[40] = {};
    testing::internal::CaptureStderr();
    EXPECT_FALSE(sdl_load_rtc_data(ctx.get(), "Brackenfold", destination, sizeof destination));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // Absence must not count as a rejection. With the mark set, the automatic save would be
    // suppressed and a new game could not write its first file.
    EXPECT_EQ(ctx->persistence_rejected, 0);
}

// A file that is there but cannot be read is not absent: the save at exit
// would replace the player's data with fresh RAM.
TEST_F(PersistenceFiles, FilesThatExistButCannotBeReadAreRejected) {
    using Loader = bool (*)(GBContext*, const char*, uint8_t*, size_t);
    struct Case {
        const char* file;
        Loader load;
        const char* label;
        bool unreadable_file;  // else a directory in its place
        // The part of the expected message between the path and the note on the suppressed
        // overwrite.
        const char* why;
    };
    std::vector<Case> cases = {
        {"Brackenfold.sav", sdl_load_battery_ram, "battery RAM", false, "not a regular file"},
        {"Brackenfold.rtc", sdl_load_rtc_data, "RTC data", false, "not a regular file"},
    };
    // Permissions do not stop root.
    if (geteuid() != 0) {
        cases.push_back({"Brackenfold.sav", sdl_load_battery_ram, "battery RAM", true, "cannot be read (Permission denied)"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = in_dir(c.file);
        if (c.unreadable_file) {
            write_file(path, pattern(40, 2));
            // The directory itself stays searchable, so the file is still found and only opening
            // it fails.
            fs::permissions(path, fs::perms::none);
        } else {
            fs::create_directory(path);
        }
        ContextPtr ctx = make_context();
        Bytes destination(40, 0xAA);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(c.load(ctx.get(), "Brackenfold", destination.data(), destination.size()));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string("[VEXO] Rejected ") + c.label + " '" + path +
                                                              "': " + c.why +
                                                              "; automatic persistence overwrite suppressed\n");
        EXPECT_EQ(ctx->persistence_rejected, 1);
        EXPECT_EQ(destination, Bytes(40, 0xAA));
        // Removes a file and a directory alike. The next case may need the same name for the other
        // kind: "Brackenfold.sav" is first a directory and later an unreadable file.
        fs::remove_all(path);
    }
}

TEST_F(PersistenceFiles, RtcRejectionCarriesItsLabelAndWorksWithoutAContext) {
    write_file(in_dir("Brackenfold.rtc"), pattern(41, 0));
    uint8_t destination[40] = {};
    testing::internal::CaptureStderr();
    // Without a context there is nowhere to keep the rejection mark, but the message and the false
    // result must be the same. The file is one byte longer than the 40 byte buffer.
    EXPECT_FALSE(sdl_load_rtc_data(nullptr, "Brackenfold", destination, sizeof destination));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[VEXO] Rejected RTC data '" + in_dir("Brackenfold.rtc") +
                  "': expected exactly 40 bytes; automatic persistence overwrite suppressed\n");
}

TEST_F(PersistenceFiles, SaveReplacesTheFileAndOverwritesAStaleStage) {
    const std::string path = in_dir("Brackenfold.sav");
    write_file(path, pattern(9000, 1));               // older and longer
    // This stage has the bare name without a random tag, and a successful save has to remove it as
    // well.
    write_file(path + ".tmp-v1", pattern(12000, 2));  // left by a crash
    // Shorter than both files above. Written over the old 9000 bytes without truncation it would
    // leave a tail of 808 bytes, and over the stale stage one of 3808.
    const Bytes fresh = pattern(8192, 5);

    testing::internal::CaptureStderr();
    EXPECT_TRUE(sdl_save_battery_ram(nullptr, "saves/Brackenfold", fresh.data(), fresh.size()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(read_file(path), fresh);
    EXPECT_FALSE(fs::exists(path + ".tmp-v1"));

    // Saved as "saves/Brackenfold" and loaded as "Brackenfold": both names lead to one file,
    // because the folder part of a name is dropped.
    Bytes loaded(8192);
    EXPECT_TRUE(sdl_load_battery_ram(nullptr, "Brackenfold", loaded.data(), loaded.size()));
    EXPECT_EQ(loaded, fresh);
}

TEST_F(PersistenceFiles, FailedTransactionsKeepThePreviousFile) {
    const Bytes data = pattern(16, 9);

    // Stage cannot be created: its directory does not exist.
    const std::string nowhere = in_dir("missing/Brackenfold.sav");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(write_persistence_transaction(nowhere.c_str(), data.data(), data.size(), GB_PERSISTENCE_BATTERY_RAM));
    // Compared as it is, without without_stage_tag: no stage was created, so the message still
    // shows the literal XXXXXX.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[VEXO] battery RAM transaction v1 could not stage '" + nowhere +
                  ".tmp-v1.XXXXXX': No such file or directory; previous file retained\n");

    // The disk fills up after 4 KiB of the stage.
    const std::string full = in_dir("Full.rtc");
    write_file(full, pattern(40, 1));
    const Bytes large = pattern(8192, 3);
    testing::internal::CaptureStderr();
    {
        // The block ends this object's life right after the transaction, before the later steps
        // write files of their own.
        FileSizeLimit limit(4096);
        EXPECT_FALSE(write_persistence_transaction(full.c_str(), large.data(), large.size(), GB_PERSISTENCE_RTC_DATA));
    }
    EXPECT_EQ(without_stage_tag(testing::internal::GetCapturedStderr()),
              "[VEXO] RTC data transaction v1 rejected staged write '" + full +
                  ".tmp-v1.XXXXXX' (expected 8192 bytes, wrote 4096); previous file retained\n");
    EXPECT_EQ(read_file(full), pattern(40, 1));

    // The move fails: the target is a directory that holds a file.
    const std::string occupied = in_dir("Occupied.sav");
    fs::create_directory(occupied);
    // The entry inside shows afterwards that the directory was neither removed nor emptied to make
    // room for the file.
    write_file(occupied + "/inside", {7});
    testing::internal::CaptureStderr();
    EXPECT_FALSE(write_persistence_transaction(occupied.c_str(), data.data(), data.size(), GB_PERSISTENCE_BATTERY_RAM));
    // This message names the target and not the stage, so there is no random tag to mask.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[VEXO] battery RAM transaction v1 could not atomically replace '" + occupied + "': " +
                  std::strerror(EISDIR) + "; previous file retained\n");
    EXPECT_TRUE(fs::is_directory(occupied));
    EXPECT_EQ(read_file(occupied + "/inside"), Bytes{7});
    // Checked once for all three failures: no stage is left, and the first one did not create the
    // "missing" directory either.
    EXPECT_EQ(names(), (std::set<std::string>{"Full.rtc", "Occupied.sav"}));
}

// The whole path through a battery cartridge: an exact file is loaded and written
// back at exit; a file of the wrong size is left alone at exit.
TEST_F(PersistenceFiles, ContextLoadsAndSavesThroughTheCallbacks) {
    const std::string path = in_dir("Brackenfold.sav");
    // The second size is one byte too long, so that round takes the rejection path while the
    // cartridge still has 8192 bytes of RAM.
    for (size_t file_size : {size_t{8192}, size_t{8193}}) {
        const Bytes on_disk = pattern(file_size, 4);
        write_file(path, on_disk);
        ContextPtr ctx = make_context_with_rom(RomBuilder(2, 0x03, 0x02).build());  // MBC1+RAM+battery, 8 KiB
        gb_context_set_save_id(ctx.get(), "Brackenfold");
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        gb_platform_register_context(ctx.get());
        // Both results are copied out of the context now, because it is destroyed before the
        // expectations run.
        bool rejected = ctx->persistence_rejected != 0;
        bool loaded = ctx->eram_size == 8192 && std::memcmp(ctx->eram, on_disk.data(), 8192) == 0;
        Bytes expected = on_disk;
        // Inverting the first byte in RAM and in the expected contents together makes a skipped
        // save visible. After a rejection nothing is changed, and all 8193 bytes on disk must stay
        // as they were.
        if (loaded) expected[0] = ctx->eram[0] ^= 0xFF;  // the save at exit must carry this
        // Destroying the context is what sets off the save at exit.
        ctx.reset();
        testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();

        EXPECT_EQ(rejected, file_size != 8192) << file_size;
        EXPECT_EQ(loaded, file_size == 8192) << file_size;
        EXPECT_EQ(read_file(path), expected) << file_size;
        EXPECT_FALSE(fs::exists(path + ".tmp-v1"));
    }
    // Later tests start without a registered context.
    gb_platform_register_context(nullptr);
}


// The hook receives nothing but the step, so the choice of fault has to live in globals. Set this
// and g_fault_error before the save that is meant to fail.
VexoWriteStep g_fault_step = VEXO_WRITE_DONE;
int g_fault_error = 0;
// Zero means no fault. As g_fault_error starts at 0, the hook lets everything pass until a test
// sets both values.
int inject_fault(VexoWriteStep step) { return step == g_fault_step ? g_fault_error : 0; }

// A failure at the write, the commit or the move: the old file stays whole and
// no stage is left. Preferences go through the same transaction.
TEST_F(PersistenceFiles, InjectedFaultsKeepTheOldFile) {
    const std::string path = in_dir("Brackenfold.sav");
    const Bytes old_bytes = pattern(8192, 1);
    const Bytes fresh = pattern(8192, 2);
    struct Case {
        VexoWriteStep step;
        int error;
        std::string message;
    };
    // A fault in the data step stops after 4096 of 8192 bytes, while a fault at the commit comes
    // when all 8192 are written; both are reported as a rejected stage. A failed move names the
    // target and the system's error text instead.
    const Case cases[] = {
        {VEXO_WRITE_DATA, ENOSPC,
         "rejected staged write '" + path + ".tmp-v1.XXXXXX' (expected 8192 bytes, wrote 4096)"},
        {VEXO_WRITE_COMMIT, EIO,
         "rejected staged write '" + path + ".tmp-v1.XXXXXX' (expected 8192 bytes, wrote 8192)"},
        {VEXO_WRITE_REPLACE, EXDEV, "could not atomically replace '" + path + "': " + std::strerror(EXDEV)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        write_file(path, old_bytes);
        g_fault_step = c.step;
        g_fault_error = c.error;
        vexo_os_set_write_fault_hook(inject_fault);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(sdl_save_battery_ram(nullptr, "Brackenfold", fresh.data(), fresh.size()));
        std::string err = without_stage_tag(testing::internal::GetCapturedStderr());
        // If the hook stayed installed, saves in later tests would fail at the chosen step too.
        vexo_os_set_write_fault_hook(nullptr);
        EXPECT_EQ(err, "[VEXO] battery RAM transaction v1 " + c.message + "; previous file retained\n");
        EXPECT_EQ(read_file(path), old_bytes);
        EXPECT_EQ(names(), std::set<std::string>{"Brackenfold.sav"});
    }

    ScratchPrefsHome home;
    fs::create_directories(home.file().parent_path());
    write_file(home.file(), {'o', 'l', 'd'});
    // The error is still EXDEV from the last case of the loop, so setting the step is enough. A
    // last case with error 0 would make this save succeed.
    g_fault_step = VEXO_WRITE_REPLACE;
    vexo_os_set_write_fault_hook(inject_fault);
    testing::internal::CaptureStderr();
    save_runtime_preferences();
    std::string err = testing::internal::GetCapturedStderr();
    vexo_os_set_write_fault_hook(nullptr);
    EXPECT_NE(err.find("[SDL] Failed to save runtime prefs to " + home.file().string()), std::string::npos) << err;
    EXPECT_EQ(read_file(home.file()), (Bytes{'o', 'l', 'd'}));
    size_t entries = 0;
    // Each entry that is not a directory adds one. The preferences file alone gives 1, and a
    // leftover stage beside it would give 2.
    for (const auto& entry : fs::directory_iterator(home.file().parent_path())) entries += !entry.is_directory();
    EXPECT_EQ(entries, 1u);
}

// The link the player made stays a link; the file it names takes the data.
TEST_F(PersistenceFiles, ASymlinkedBatteryFileIsWrittenThrough) {
    fs::create_directory(dir_ / "elsewhere");
    const fs::path real = dir_ / "elsewhere" / "kept.sav";
    write_file(real, pattern(8192, 1));
    // A relative target is resolved from the directory that holds the link, not from the working
    // directory of the process.
    fs::create_symlink("elsewhere/kept.sav", dir_ / "Brackenfold.sav");
    const Bytes fresh = pattern(8192, 2);

    ASSERT_TRUE(sdl_save_battery_ram(nullptr, "Brackenfold", fresh.data(), fresh.size()));
    EXPECT_TRUE(fs::is_symlink(dir_ / "Brackenfold.sav"));
    // Compares the text stored in the link, which must stay relative just as it was created.
    EXPECT_EQ(fs::read_symlink(dir_ / "Brackenfold.sav"), fs::path("elsewhere/kept.sav"));
    EXPECT_EQ(read_file(real), fresh);
    EXPECT_EQ(names(), (std::set<std::string>{"Brackenfold.sav", "elsewhere"}));
    // Together with the listing above this shows that no stage remains, neither beside the link
    // nor beside the file it names.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "elsewhere"), fs::directory_iterator()), 1);

    // A second save goes through the link again.
    const Bytes again = pattern(8192, 3);
    ASSERT_TRUE(sdl_save_battery_ram(nullptr, "Brackenfold", again.data(), again.size()));
    EXPECT_EQ(read_file(real), again);
    EXPECT_TRUE(fs::is_symlink(dir_ / "Brackenfold.sav"));
}

// Children that save in a loop and exit 0 only when every save succeeded with
// nothing printed (their standard error goes to a file of their own).
pid_t start_writer(const fs::path& err_file, const Bytes& bytes, int saves) {
    // The child gets a copy of the parent's memory, so the persistence directory installed by the
    // fixture holds there too.
    pid_t pid = fork();
    // Only the child goes on past this line.
    if (pid != 0) return pid;
    int fd = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 2);
    bool ok = true;
    // A negative count keeps saving until the process is killed. The save stands to the left of
    // the &&, so it still runs after an earlier one has failed, and one failure keeps ok false for
    // good.
    for (int i = 0; i < saves || saves < 0; ++i)
        ok = sdl_save_battery_ram(nullptr, "Brackenfold", bytes.data(), bytes.size()) && ok;
    // Ends the child without running the exit handlers or flushing the stream buffers it inherited
    // from the test process.
    _exit(ok ? 0 : 1);
}

TEST_F(PersistenceFiles, ConcurrentWritersNeverShowAMixture) {
    constexpr int kWriters = 4;
    const std::string path = in_dir("Brackenfold.sav");
    std::vector<Bytes> contents;
    // Five versions with the seeds 1, 32, 63, 94 and 125. Index 0 is the starting file and the
    // others belong to one writer each.
    for (int k = 0; k <= kWriters; ++k) contents.push_back(pattern(65536, static_cast<uint8_t>(k * 31 + 1)));
    write_file(path, contents[0]);
    fs::create_directory(dir_ / "logs");

    std::vector<pid_t> writers;
    for (int k = 1; k <= kWriters; ++k)
        writers.push_back(start_writer(dir_ / "logs" / std::to_string(k), contents[k], 40));
    size_t reads = 0, mixtures = 0;
    for (size_t running = writers.size(); running > 0;) {
        // An open file stays the same file when another is moved over its name, so a read that
        // overlaps a replacement still has to return one whole version.
        const Bytes seen = read_file(path);
        ++reads;
        // A short or empty read counts as a mixture too, since it equals none of the five
        // versions.
        if (std::find(contents.begin(), contents.end(), seen) == contents.end()) ++mixtures;
        running = 0;
        for (pid_t& pid : writers) {
            int status = 0;
            // WNOHANG returns 0 while the child still runs, so the loop goes on reading between
            // the checks. A finished child's id is set to 0 so that it is not waited for twice.
            if (pid > 0 && waitpid(pid, &status, WNOHANG) == pid) {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
                pid = 0;
            }
            running += pid > 0;
        }
    }
    EXPECT_EQ(mixtures, 0u) << "of " << reads << " reads";
    for (int k = 1; k <= kWriters; ++k) {
        const Bytes log = read_file(dir_ / "logs" / std::to_string(k));
        EXPECT_EQ(std::string(log.begin(), log.end()), "") << k;
    }
    EXPECT_EQ(names(), (std::set<std::string>{"Brackenfold.sav", "logs"}));
}

// SIGKILL at a random moment of saving: the file is always the old or the new one.
TEST_F(PersistenceFiles, AWriterKilledAtAnyMomentLeavesTheOldOrTheNewFile) {
    const std::string path = in_dir("Brackenfold.sav");
    const Bytes old_bytes = pattern(262144, 1);
    const Bytes fresh = pattern(262144, 2);
    write_file(path, old_bytes);
    // The fixed seed repeats the same delays in each run, though where a kill lands still depends
    // on scheduling.
    std::mt19937 random(20240614);
    std::uniform_int_distribution<int> delay_us(0, 4000);
    int old_seen = 0, fresh_seen = 0;
    for (int round = 0; round < 200; ++round) {
        // Even rounds write the new contents and odd rounds the old, so the file can change in
        // both directions instead of settling on the new version after the first complete save.
        // The count of -1 leaves the kill as the only planned end.
        pid_t pid = start_writer(dir_ / "log", round % 2 ? old_bytes : fresh, -1);
        usleep(static_cast<useconds_t>(delay_us(random)));
        kill(pid, SIGKILL);
        int status = 0;
        // Blocks until the child is gone, so that nothing can replace the file during the read
        // below.
        waitpid(pid, &status, 0);
        // SIGKILL gives the child no chance to clean up and a stage may remain, so this test looks
        // at the file alone and not at the directory listing.
        const Bytes seen = read_file(path);
        ASSERT_TRUE(seen == old_bytes || seen == fresh) << "round " << round << ", " << seen.size() << " bytes";
        (seen == fresh ? fresh_seen : old_seen) += 1;
    }
    // Both outcomes happened, so the kills did land inside saves.
    EXPECT_GT(old_seen, 0);
    EXPECT_GT(fresh_seen, 0);
}

TEST_F(PersistenceFiles, WithoutASaveDirFilesGoToThePerUserFolderOrWhereTheGameAlreadyHasOne) {
    ScratchPrefsHome home;
    // Takes back the scratch directory installed by the fixture, so that the default location is
    // used.
    ASSERT_TRUE(gb_platform_set_persistence_dir(nullptr));
    // Files of this name are looked for beside the real executable, so a random part keeps them
    // apart from other files there. The title differs from the identifier to show which of the two
    // was matched.
    const std::string id = "TinplateDefault" + std::to_string(std::random_device{}());
    const std::string title = id + "T";

    gb_platform_set_game_save_names(id.c_str(), title.c_str());
    testing::internal::CaptureStdout();
    EXPECT_EQ(built_path(id.c_str(), ".sav"), (home.path() / "tinplate" / "saves" / (id + ".sav")).string());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    // A clock file under the title, kept by an older build beside the executable.
    const std::string beside = executable_directory();
    const fs::path old_file = fs::path(beside) / (title + ".rtc");
    write_file(old_file, pattern(40, 1));
    // The names are set again because the location was already looked up above, before the old
    // file existed.
    gb_platform_set_game_save_names(id.c_str(), title.c_str());
    testing::internal::CaptureStdout();
    std::string first = built_path(id.c_str(), ".sav");
    std::string second = built_path(id.c_str(), ".rtc");
    std::string out = testing::internal::GetCapturedStdout();
    // Removed ahead of the expectations, so that nothing remains beside the executable whatever
    // they find.
    fs::remove(old_file);
    // The file found under the title decides the folder alone; the new paths still carry the
    // identifier.
    EXPECT_EQ(first, (fs::path(beside) / (id + ".sav")).lexically_normal().string());
    EXPECT_EQ(second, (fs::path(beside) / (id + ".rtc")).lexically_normal().string());
    // Two paths were built, but the notice is expected once.
    EXPECT_EQ(out, "[VEXO] Saves stay beside the executable in '" + beside + "', where '" + title +
                       "' already has a battery file\n");
    // Clears the names for the tests that follow.
    gb_platform_set_game_save_names(nullptr, nullptr);
}

}  // namespace

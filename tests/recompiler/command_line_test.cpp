// Runs the generator as a process, as the build does.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cartridge/rom_builder.h"

namespace fs = std::filesystem;

namespace {

// An exit_code of -1 means the shell did not exit normally. A real exit status lies in 0 to 255,
// so -1 can't be confused with one.
struct RunResult {
    int exit_code;
    std::string out;
    std::string err;
};

// A file that can't be opened reads as an empty string, because the iterator of a failed stream
// equals the end iterator at once. A caller that needs the file to exist has to look for text in
// it or test that it isn't empty.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The temporary stream is destroyed at the end of the statement, which flushes and closes the
// file, so a process started next sees all the bytes. An existing file is truncated first.
void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

void write_file(const fs::path& path, const std::vector<uint8_t>& bytes) {
    write_file(path, std::string(bytes.begin(), bytes.end()));
}

// Counts newline characters, so an unterminated last line isn't counted: "a" gives 0 and "a\n"
// gives 1. Expecting exactly 1 therefore also requires the closing newline.
size_t line_count(const std::string& text) {
    size_t lines = 0;
    for (char c : text) lines += c == '\n';
    return lines;
}

// GoogleTest builds a new fixture for each test, so each test has a directory of its own and no
// output carries over between them. Within a test, runs share that directory, and the regeneration
// tests rely on this.
class RecompilerCommandLine : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tinplate-recomp-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so it needs a writable buffer; afterwards
        // pattern holds the name of the directory it created.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Arguments are our own paths and words, so single quotes suffice.
    RunResult run(const std::vector<std::string>& args) {
        // The path macro must expand to a string literal, since it is joined to the quotes around
        // it as adjacent literals.
        std::string command = "'" TINPLATE_RECOMP_PATH "'";
        for (const std::string& arg : args) command += " '" + arg + "'";
        // The captured streams go beside the output directory, not into it, so they don't show up
        // when a test lists the generated files. Each run overwrites them, and a result holds the
        // text of its own run only.
        command += " > '" + (dir_ / "stdout").string() + "' 2> '" + (dir_ / "stderr").string() + "'";
        // std::system returns after the shell has ended, so both capture files are complete when
        // they are read. Its result is a wait status, which has to be unpacked before it can be
        // compared with an exit code.
        int status = std::system(command.c_str());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(dir_ / "stdout"), read_file(dir_ / "stderr")};
    }

    // Writes the image and returns its path for use as an argument. A second call with the same
    // name replaces the first ROM, which lets a test feed two different games through one path.
    std::string rom_path(const std::vector<uint8_t>& image, const char* name = "game.gb") {
        write_file(dir_ / name, image);
        return (dir_ / name).string();
    }

    fs::path dir_;
};

TEST_F(RecompilerCommandLine, WritesBothUnitsAndOneSummaryLine) {
    std::string rom = rom_path(RomBuilder(4, 0x19).title("SUMMARY TEST").build());
    fs::path out = dir_ / "out";
    RunResult result = run({rom, "-o", out.string(), "--interpreter-only"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(line_count(result.out), 1u) << result.out;
    // The space in the title becomes an underscore. The comma in the searched text pins the end of
    // the identifier, so a longer name with the same start would not match.
    EXPECT_NE(result.out.find("prefix and save identifier SUMMARY_TEST,"), std::string::npos) << result.out;
    EXPECT_EQ(result.err, "");

    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(out)) names.push_back(entry.path().filename());
    // Directory iteration has no specified order, so the names are sorted before the comparison.
    // Comparing the whole list also catches extra files.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"game_main.cpp", "game_pages.cpp"}));  // no temporaries left
    std::string main_unit = read_file(out / "game_main.cpp");
    EXPECT_NE(main_unit.find("int SUMMARY_TEST_main(int argc, char** argv)"), std::string::npos);
    EXPECT_NE(read_file(out / "game_pages.cpp").find("void SUMMARY_TEST_dispatch_ff("), std::string::npos);
    EXPECT_NE(main_unit.find(".default_rom = nullptr,"), std::string::npos);

    // A game that ships with its ROM names the file; quotes survive as C text.
    ASSERT_EQ(run({rom, "-o", out.string(), "--interpreter-only", "--default-rom", "my \"demo\".gb"}).exit_code, 0);
    // The shell passes the double quotes through untouched inside single quotes. In the generated
    // source each must appear with a backslash, which this C++ literal has to escape once more.
    EXPECT_NE(read_file(out / "game_main.cpp").find(".default_rom = \"my \\\"demo\\\".gb\","), std::string::npos);
}

TEST_F(RecompilerCommandLine, SameRomAndOptionsGiveSameBytesWhereverWritten) {
    std::string rom = rom_path(RomBuilder(2).title("DETERMINISM").cgb_flag(0x80).build());
    write_file(dir_ / "entries.txt", std::string("0:0150\n"));
    // The second directory is nested below one that doesn't exist yet, so the generator has to
    // create the parents too.
    for (const char* out : {"a", "b/c"})
        ASSERT_EQ(run({rom, "-o", (dir_ / out).string(), "--entries", (dir_ / "entries.txt").string(), "--prefix", "Det"})
                      .exit_code,
                  0);
    for (const char* name : {"game_main.cpp", "game_pages.cpp"}) {
        std::string first = read_file(dir_ / "a" / name);
        // Two unreadable files would both read as empty and compare equal, so the content is
        // checked first.
        EXPECT_FALSE(first.empty());
        EXPECT_EQ(first, read_file(dir_ / "b/c" / name)) << name;
        // The two outputs differ in their directory, but both lie below dir_. Searching for that
        // common part finds a leaked path even where both files would contain the same text.
        EXPECT_EQ(first.find(dir_.string()), std::string::npos) << "output names a path";
    }
    EXPECT_NE(read_file(dir_ / "a/game_main.cpp").find("\"Det\""), std::string::npos);
}

TEST_F(RecompilerCommandLine, RegeneratingReplacesTheOldOutput) {
    fs::path out = dir_ / "out";
    // Both runs use the same ROM path and output directory and differ only in the title, so any
    // trace of FIRST afterwards must be left over from the first run.
    ASSERT_EQ(run({rom_path(RomBuilder(2).title("FIRST").build()), "-o", out.string()}).exit_code, 0);
    ASSERT_EQ(run({rom_path(RomBuilder(2).title("SECOND").build()), "-o", out.string()}).exit_code, 0);
    EXPECT_EQ(read_file(out / "game_main.cpp").find("FIRST"), std::string::npos);
    EXPECT_NE(read_file(out / "game_pages.cpp").find("SECOND_dispatch_00"), std::string::npos);
}

std::vector<std::string> file_names(const fs::path& dir) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(RecompilerCommandLine, CompiledFormWritesEveryUnitAndDropsUnitsNoLongerWritten) {
    RomBuilder builder(2);  // no controller: the call binds to bank 1
    // At 0150 stands CALL $4000, then JR with offset -5: the next address is 0155, so it jumps
    // back to 0150. Bank 1 holds INC A and RET at 4000, the callee.
    builder.title("UNITS").place(0, 0x0150, {0xCD, 0x00, 0x40, 0x18, 0xFB}).place(1, 0x4000, {0x3C, 0xC9});
    std::string rom = rom_path(builder.build());
    fs::path out = dir_ / "out";
    RunResult result = run({rom, "-o", out.string(), "--units", "3"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(line_count(result.out), 1u);
    for (const char* part : {" routines in ", " instructions, ", "1 switchable banks with code", "3 units", " ROM bytes undecoded"})
        EXPECT_NE(result.out.find(part), std::string::npos) << part << " in " << result.out;
    EXPECT_EQ(file_names(out), (std::vector<std::string>{"game_main.cpp", "game_pages.cpp", "game_unit_000.cpp",
                                                         "game_unit_001.cpp", "game_unit_002.cpp"}));
    // Units are filled in bank and address order, so the routine in bank 1 ends up in the last
    // one.
    EXPECT_NE(read_file(out / "game_unit_002.cpp").find("void func_01_4000(GBContext* ctx)"), std::string::npos);

    // Going from three units to two must delete game_unit_002.cpp, and the interpreter-only run
    // must delete the rest. The notes file shows that the cleanup leaves files alone that the
    // generator didn't write.
    write_file(out / "notes.txt", std::string("kept"));
    ASSERT_EQ(run({rom, "-o", out.string(), "--units", "2"}).exit_code, 0);
    EXPECT_EQ(file_names(out), (std::vector<std::string>{"game_main.cpp", "game_pages.cpp", "game_unit_000.cpp",
                                                         "game_unit_001.cpp", "notes.txt"}));
    ASSERT_EQ(run({rom, "-o", out.string(), "--interpreter-only"}).exit_code, 0);
    EXPECT_EQ(file_names(out), (std::vector<std::string>{"game_main.cpp", "game_pages.cpp", "notes.txt"}));
}

// What the test puts at the ROM argument's path: a regular file, nothing, a directory or a named
// pipe.
enum class RomGiven { written, missing, directory, fifo };

struct FailureCase {
    const char* name;
    std::vector<uint8_t> rom;  // written to game.gb when RomGiven::written
    RomGiven given;
    std::vector<std::string> extra;
    std::string entries;  // written to entries.txt when not empty
    const char* message;  // part of the one line on standard error
};

TEST_F(RecompilerCommandLine, BadInputIsOneLineNonZeroAndWritesNothing) {
    std::vector<uint8_t> good = RomBuilder(2).title("GOOD").build();
    const FailureCase cases[] = {
        {"missing ROM", {}, RomGiven::missing, {}, "", "cannot open ROM file"},
        {"ROM is a directory", {}, RomGiven::directory, {}, "", "is not a regular file"},
        {"ROM is a FIFO", {}, RomGiven::fifo, {}, "", "is not a regular file"},
        {"empty ROM", {}, RomGiven::written, {}, "", "is empty"},
        {"header cut short", std::vector<uint8_t>(good.begin(), good.begin() + 0x14F), RomGiven::written, {}, "", "too short"},
        {"prefix not an identifier", good, RomGiven::written, {"--prefix", "9lives"}, "", "not a C identifier"},
        {"prefix too long", good, RomGiven::written, {"--prefix", std::string(64, 'x')}, "", "not a C identifier"},
        {"malformed entries", good, RomGiven::written, {}, "0:0150\n# ok\nbank 3\n", "entries.txt:3: "},
        {"missing entries file", good, RomGiven::written, {"--entries", "/nonexistent/entries.txt"}, "", "cannot open entries"},
        {"unknown option", good, RomGiven::written, {"--fast"}, "", "unknown option '--fast'"},
        {"no output directory", good, RomGiven::written, {"-o"}, "", "needs a value"},
        {"no units", good, RomGiven::written, {"--units", "0"}, "", "--units needs a count from 1 to 4096, got '0'"},
        {"too many units", good, RomGiven::written, {"--units", "4097"}, "", "--units needs a count"},
        {"units not a number", good, RomGiven::written, {"--units", "8x"}, "", "--units needs a count"},
        {"part limit not a count", good, RomGiven::written, {"--part-limit", "-1"}, "", "--part-limit needs a count from 0 to 65535, got '-1'"},
        {"default ROM in a folder", good, RomGiven::written, {"--default-rom", "../game.gb"}, "", "--default-rom needs a file name"},
        {"default ROM is the parent", good, RomGiven::written, {"--default-rom", ".."}, "", "--default-rom needs a file name"},
        {"default ROM with a newline", good, RomGiven::written, {"--default-rom", "a\nb.gb"}, "", "got 'a?b.gb'"},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case may have left a file or a pipe here. The missing-ROM case needs the
        // path free, and mkfifo fails if it exists; removing an absent file is no error.
        fs::remove(dir_ / "game.gb");
        std::string rom = c.given == RomGiven::written ? rom_path(c.rom)
                          : c.given == RomGiven::directory ? dir_.string()
                                                           : (dir_ / "game.gb").string();
        // Opening a pipe for reading blocks until a writer appears, and none does here. The
        // generator has to look at the file type before opening it, or this case would hang.
        if (c.given == RomGiven::fifo) {
            ASSERT_EQ(mkfifo(rom.c_str(), 0600), 0);
        }
        fs::path out = dir_ / "out";
        std::vector<std::string> args = {rom};
        // This case is recognised by its name, so renaming it in the table alone would pass a
        // valid output directory here and change what is tested.
        if (std::string(c.name) != "no output directory") args.insert(args.end(), {"-o", out.string()});
        if (!c.entries.empty()) {
            write_file(dir_ / "entries.txt", c.entries);
            args.insert(args.end(), {"--entries", (dir_ / "entries.txt").string()});
        }
        // The extra arguments come last so that a lone "-o" really has nothing after it to take as
        // its value.
        args.insert(args.end(), c.extra.begin(), c.extra.end());

        RunResult result = run(args);
        EXPECT_NE(result.exit_code, 0);
        EXPECT_EQ(line_count(result.err), 1u) << result.err;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        EXPECT_EQ(result.out, "");
        // All cases share this output path, so a directory created by one case would make the
        // following ones fail as well.
        EXPECT_FALSE(fs::exists(out));
    }
}

}  // namespace

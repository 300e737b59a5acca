// The output-file writer: what it leaves on disk when it succeeds and when it fails.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>

#include <sys/stat.h>

#include "portable.h"
#include "support/file_size_limit.h"

namespace fs = std::filesystem;

namespace {

// Each test works in its own freshly made temporary directory, which is deleted with its contents
// afterwards. The tests put files, links or folders there, run the writer on one of them, then
// compare the result, the surviving text and the full list of names. Because that list must match
// exactly, a scratch file left behind by the writer fails the test too.
class OutputFile : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device random;
        dir_ = fs::temp_directory_path() / ("tinplate-out-" + std::to_string(random()) + std::to_string(random()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string at(const std::string& name) const { return (dir_ / name).string(); }
    static std::string text_of(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // the next call looks at it.
    static void write_text(const std::string& path, const std::string& text) { std::ofstream(path) << text; }
    std::set<std::string> names() const {
        std::set<std::string> found;
        for (const auto& entry : fs::directory_iterator(dir_)) found.insert(entry.path().filename().string());
        return found;
    }
    VexoWriteResult write(const std::string& path, const std::string& text) const {
        return vexo_os_write_output_file(path.c_str(), text.data(), text.size(), nullptr, false);
    }

    fs::path dir_;
};

// A replaced file keeps its permissions, and a link the user made stays a link.
TEST_F(OutputFile, ReplacesTheFileALinkNamesAndKeepsItsPermissions) {
    write_text(at("real.json"), "old");
    chmod(at("real.json").c_str(), 0640);
    // The link target is relative, so it resolves beside the link and not from the working
    // directory.
    fs::create_symlink("real.json", at("link.json"));

    ASSERT_TRUE(write(at("link.json"), "new").ok());
    EXPECT_TRUE(fs::is_symlink(at("link.json")));
    EXPECT_EQ(text_of(at("real.json")), "new");
    struct stat info {};
    ASSERT_EQ(stat(at("real.json").c_str(), &info), 0);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(names(), (std::set<std::string>{"link.json", "real.json"}));
}

TEST_F(OutputFile, FailuresLeaveWhatWasThere) {
    write_text(at("kept.json"), "precious");
    {
        // The old text is written before the limit applies, and the block confines the limit to
        // this one write. Of the 22 bytes, 4 get through.
        FileSizeLimit full_disk(4);
        VexoWriteResult result = write(at("kept.json"), "longer than four bytes");
        EXPECT_EQ(result.failed, VEXO_WRITE_DATA);
        EXPECT_EQ(result.written, 4u);
    }
    fs::create_directory(at("folder"));
    // A folder as the target is only refused at the replace step, while a missing parent folder
    // already stops the open.
    EXPECT_EQ(write(at("folder"), "x").failed, VEXO_WRITE_REPLACE);
    EXPECT_EQ(write(at("missing/x.json"), "x").failed, VEXO_WRITE_OPEN);

    EXPECT_EQ(text_of(at("kept.json")), "precious");
    EXPECT_TRUE(fs::is_empty(at("folder")));
    EXPECT_EQ(names(), (std::set<std::string>{"folder", "kept.json"}));
}

}  // namespace

/*
 * Runs a private X server for a test and turns dumps of its root window into RGB pixels. The
 * fixture looks up both programs on PATH, starts the server and keeps its display name, which each
 * screenshot passes to xwd. Starting blocks until the server has reported its display number, and
 * the environment is changed only after that. Destroying the display object stops the server first
 * and then puts the environment back.
 */
#include "xvfb_display.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "app_test_support.h"

extern char** environ;

std::string find_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string candidate = dirs.substr(start, end - start) + "/" + name;
        // An empty PATH element, as in "/bin::/usr/bin", has end equal to start and is skipped, so
        // the root directory is not searched by accident.
        if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return {};
}

bool in_ci() {
    const char* ci = std::getenv("CI");
    return ci && std::string(ci) == "true";
}

namespace {

// The cast keeps bytes from 0x80 up from being sign-extended where char is signed.
uint32_t byte_at(const std::string& data, size_t at) { return static_cast<unsigned char>(data[at]); }

uint32_t be32(const std::string& data, size_t at) {
    return byte_at(data, at) << 24 | byte_at(data, at + 1) << 16 | byte_at(data, at + 2) << 8 | byte_at(data, at + 3);
}

// A pixel of `bytes` bytes in the dump's byte order.
uint32_t pixel_at(const std::string& data, size_t at, uint32_t bytes, bool lsb_first) {
    uint32_t value = 0;
    for (uint32_t i = 0; i < bytes; ++i) {
        const uint32_t byte = byte_at(data, at + i);
        // With three bytes 33 22 11, least significant first gives 0x112233 and most significant
        // first gives 0x332211.
        value |= lsb_first ? byte << (8 * i) : byte << (8 * (bytes - 1 - i));
    }
    return value;
}

}  // namespace

ScreenImage parse_xwd(const std::string& xwd) {
    if (xwd.size() < 100) return {};
    const uint32_t header_size = be32(xwd, 0), width = be32(xwd, 16), height = be32(xwd, 20);
    const uint32_t byte_order = be32(xwd, 28), bits_per_pixel = be32(xwd, 44), bytes_per_line = be32(xwd, 48);
    const uint32_t colours = be32(xwd, 76);
    // The pixels follow the header, whose stated size covers the window name too, and a colour
    // table of 12 bytes an entry.
    const size_t pixels = size_t{header_size} + size_t{colours} * 12;
    const uint32_t pixel_bytes = bits_per_pixel / 8;
    // The sums are made in size_t so that large header values do not wrap in 32 bits; passing them
    // keeps each read below inside the dump.
    if ((bits_per_pixel != 24 && bits_per_pixel != 32) || size_t{width} * pixel_bytes > bytes_per_line ||
        pixels + size_t{bytes_per_line} * height > xwd.size())
        return {};
    ScreenImage image;
    image.width = static_cast<int>(width);
    image.height = static_cast<int>(height);
    image.rgb.resize(size_t{width} * height);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const size_t at = pixels + size_t{y} * bytes_per_line + size_t{x} * pixel_bytes;
            // At 32 bits per pixel the mask drops the top byte, which carries no colour.
            image.rgb[size_t{y} * width + x] = pixel_at(xwd, at, pixel_bytes, byte_order == 0) & 0xFFFFFF;
        }
    }
    return image;
}

XvfbDisplay::~XvfbDisplay() {
    // The test matters because kill with -1 would signal every process the user may signal.
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        // Waiting reaps the child, so no zombie is left.
        waitpid(pid_, &status, 0);
    }
    // Newest first, so a variable set twice ends with its oldest value.
    for (auto it = saved_env_.rbegin(); it != saved_env_.rend(); ++it) {
        if (it->second) {
            setenv(it->first.c_str(), it->second->c_str(), 1);
        } else {
            unsetenv(it->first.c_str());
        }
    }
}

void XvfbDisplay::set_env(const char* name, const char* value) {
    const char* old = std::getenv(name);
    // The old value is copied before setenv can invalidate the pointer; nullopt marks a variable
    // that was unset, as distinct from empty.
    saved_env_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) {
        setenv(name, value, 1);
    } else {
        unsetenv(name);
    }
}

// Xvfb picks a free display and writes its number to the pipe. It ends with
// its last client, so a test killed mid-run leaves no server behind.
bool XvfbDisplay::start(const std::string& program, std::string* error, const std::string& screen) {
    int fds[2];
    if (pipe(fds) != 0) {
        *error = "pipe failed";
        return false;
    }
    // The child inherits the write end under the same number, so the number can go on its command
    // line.
    const std::string fd_text = std::to_string(fds[1]);
    std::vector<std::string> args = {program, "-displayfd", fd_text, "-screen", "0", screen,
                                     "-nolisten", "tcp", "-br", "-terminate"};
    std::vector<char*> argv;
    // These pointers refer into args, which must stay unchanged until the spawn.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // Without this close the read loop would never see end of file if the server died before
    // writing.
    close(fds[1]);
    if (spawned != 0) {
        close(fds[0]);
        // A failed spawn leaves the pid unspecified, and the destructor acts on any positive one.
        pid_ = -1;
        *error = "Xvfb could not be started";
        return false;
    }
    std::string number;
    char c = 0;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    // End of file came before any digit; pid_ stays set so that the destructor still reaps the
    // child.
    if (number.empty()) {
        *error = "Xvfb did not start";
        return false;
    }
    display_ = ":" + number;
    set_env("DISPLAY", display_.c_str());
    set_env("SDL_VIDEODRIVER", "x11");
    set_env("SDL_AUDIODRIVER", "dummy");
    set_env("TINPLATE_BENCHMARK", nullptr);
    return true;
}

void XvfbTest::SetUp() {
    const std::string xvfb = find_program("Xvfb");
    xwd_ = find_program("xwd");
    if (xvfb.empty() || xwd_.empty()) {
        if (in_ci()) FAIL() << "CI needs Xvfb (xvfb) and xwd (x11-apps) on PATH";
        GTEST_SKIP() << "Xvfb or xwd is not installed";
    }
    std::string error;
    // The object is emplaced before it starts, so TearDown also cleans up after a failed start.
    ASSERT_TRUE(xvfb_.emplace().start(xvfb, &error, screen_geometry())) << error;
    display_ = xvfb_->display();
}

std::string XvfbTest::screenshot() {
    ScratchDir dir;
    const std::string file = dir.file("root.xwd");
    run_program(xwd_, {"-root", "-silent", "-display", display_, "-out", file});
    return read_file(file);
}

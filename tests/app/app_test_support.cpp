/*
 * Runs programs as child processes with their output sent to files, and holds the file and text
 * helpers the tests check that output with. run_program gives the child's two output streams files
 * in a ScratchDir, waits through wait_for, and reads the files back before the directory goes.
 * CapturedStream does much the same for this process by swapping a descriptor. A failed directory,
 * spawn or wait throws std::runtime_error.
 */
#include "app_test_support.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

ScratchDir::ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tinplate-app-XXXXXX").string();
    // mkdtemp writes the real name over the X's in the string's own buffer, so pattern names the
    // directory only after the call.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

ScratchDir::~ScratchDir() {
    // The error_code overload reports a filesystem error instead of throwing it out of a
    // destructor, which would end the process.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

namespace {

// Returns the raw waitpid status. A limit of 0 blocks until the child ends; a positive one polls
// every 5 ms. A wait broken by a signal (EINTR) goes round again.
int wait_for(pid_t pid, int kill_after_ms) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kill_after_ms);
    int status = 0;
    for (;;) {
        pid_t done = waitpid(pid, &status, kill_after_ms > 0 ? WNOHANG : 0);
        if (done == pid) return status;
        if (done < 0 && errno != EINTR) throw std::runtime_error("waitpid failed");
        if (done == 0) {
            if (Clock::now() >= deadline) {
                kill(pid, SIGKILL);
                kill_after_ms = 0;  // now wait for it to go
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
    }
}

}  // namespace

ProcessResult run_program(const std::string& program, const std::vector<std::string>& args, int kill_after_ms) {
    ScratchDir dir;
    const std::string out_path = dir.file("stdout");
    const std::string err_path = dir.file("stderr");

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    static char no_chooser[] = "TINPLATE_NO_ROM_CHOOSER=1";
    std::vector<char*> env;
    for (char** e = environ; *e; ++e) {
        // Drops an inherited setting, so the one added below is the sole entry; 24 is the length
        // of the name with its '='.
        if (std::strncmp(*e, "TINPLATE_NO_ROM_CHOOSER=", 24) != 0) env.push_back(*e);
    }
    env.push_back(no_chooser);
    env.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself, so errno is not consulted.
    if (spawned != 0) throw std::runtime_error("cannot start " + program + ": " + std::strerror(spawned));

    const int status = wait_for(pid, kill_after_ms);
    // A child killed at the limit gives -9, which no normal exit status can equal.
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    return {code, read_file(out_path), read_file(err_path)};
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // A final newline adds no empty line, so the last line of "a\nb\n" is "b".
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string last_line(const std::string& text) {
    std::vector<std::string> lines = split_lines(text);
    return lines.empty() ? std::string() : lines.back();
}

size_t count_occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool file_exists(const std::string& path) { return std::filesystem::exists(path); }

CapturedStream::CapturedStream(int fd) : fd_(fd), path_(dir_.file("captured")) {
    // Text buffered before the capture belongs to the old destination, so it is flushed before the
    // descriptor changes.
    std::fflush(fd == STDOUT_FILENO ? stdout : stderr);
    saved_ = dup(fd_);
    int file = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (saved_ < 0 || file < 0) throw std::runtime_error("cannot capture a stream");
    dup2(file, fd_);
    close(file);
}

CapturedStream::~CapturedStream() {
    // Flushed while the descriptor still leads to the file; later, captured text would come out on
    // the restored stream.
    std::fflush(fd_ == STDOUT_FILENO ? stdout : stderr);
    dup2(saved_, fd_);
    close(saved_);
}

std::string CapturedStream::text() const {
    std::fflush(fd_ == STDOUT_FILENO ? stdout : stderr);
    return read_file(path_);
}

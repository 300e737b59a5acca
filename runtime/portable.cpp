#include "portable.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

int64_t vexo_os_unix_time(void) { return static_cast<int64_t>(std::time(nullptr)); }

bool vexo_os_sync_file(std::FILE* file) {
    if (!file) return false;
    int fd = fileno(file);
    return fd >= 0 && fsync(fd) == 0;
}

namespace {

std::string containing_directory(const char* path) {
    std::string text(path);
    size_t slash = text.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return text.substr(0, slash);
}

}  // namespace

bool vexo_os_replace_file(const char* from, const char* to, int* error) {
    if (!from || !to) {
        if (error) *error = EINVAL;
        return false;
    }
    if (std::rename(from, to) != 0) {
        if (error) *error = errno;
        return false;
    }
    // The new file is already in place; a directory that cannot be flushed
    // (some file systems refuse fsync on directories) does not undo that.
    int dir = open(containing_directory(to).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    if (error) *error = 0;
    return true;
}

VexoOutputRedirect vexo_os_redirect_output(const char* path) {
    if (!path || !std::freopen(path, "w", stdout)) return VEXO_REDIRECT_STDOUT_FAILED;
    if (dup2(fileno(stdout), fileno(stderr)) < 0) return VEXO_REDIRECT_STDERR_FAILED;
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    return VEXO_REDIRECT_OK;
}

VexoReadFileResult vexo_os_read_regular_file(const char* path, uint64_t max_size, std::vector<uint8_t>* bytes,
                                             uint64_t* size) {
    struct stat info {};
    if (!path || stat(path, &info) != 0) return VEXO_READ_OPEN_FAILED;
    if (!S_ISREG(info.st_mode)) return VEXO_READ_NOT_REGULAR;
    // Non-blocking, and checked again once open, in case the path was swapped for a FIFO in between.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return VEXO_READ_OPEN_FAILED;
    VexoReadFileResult result = VEXO_READ_OK;
    if (fstat(fd, &info) != 0) {
        result = VEXO_READ_FAILED;
    } else if (!S_ISREG(info.st_mode)) {
        result = VEXO_READ_NOT_REGULAR;
    } else {
        const uint64_t length = static_cast<uint64_t>(info.st_size);
        if (size) *size = length;
        if (length == 0) {
            result = VEXO_READ_EMPTY;
        } else if (length > max_size) {
            result = VEXO_READ_TOO_LARGE;
        } else {
            bytes->assign(static_cast<size_t>(length), 0);
            size_t done = 0;
            while (done < bytes->size()) {
                ssize_t got = read(fd, bytes->data() + done, bytes->size() - done);
                if (got < 0 && errno == EINTR) continue;
                if (got <= 0) break;
                done += static_cast<size_t>(got);
            }
            if (done != bytes->size()) result = VEXO_READ_FAILED;
        }
    }
    close(fd);
    return result;
}

namespace {

// A path longer than this is not a usable ROM path.
constexpr size_t kChooserOutputLimit = 4096;

std::string find_on_path(const char* program) {
    const char* path = std::getenv("PATH");
    if (!path) return {};
    std::string_view dirs(path);
    while (true) {
        size_t colon = dirs.find(':');
        std::string_view dir = dirs.substr(0, colon);
        // An empty entry means the current directory.
        std::string candidate = (dir.empty() ? std::string(".") : std::string(dir)) + "/" + program;
        struct stat info {};
        if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (colon == std::string_view::npos) return {};
        dirs.remove_prefix(colon + 1);
    }
}

// Runs the program with the arguments (no shell) and collects its standard
// output; true when it exited with 0 and said no more than the limit.
bool run_and_read(const std::string& program, const std::vector<const char*>& args, std::string* out) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    std::vector<char*> argv;
    for (const char* arg : args) argv.push_back(const_cast<char*>(arg));
    argv.push_back(nullptr);
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (spawned != 0) {
        close(fds[0]);
        return false;
    }
    bool fits = true;
    char chunk[512];
    while (true) {
        ssize_t got = read(fds[0], chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        if (out->size() + static_cast<size_t>(got) > kChooserOutputLimit) {
            fits = false;  // keep draining so the chooser is not stuck on a full pipe
            continue;
        }
        out->append(chunk, static_cast<size_t>(got));
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return fits && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

bool vexo_os_choose_rom_file(char* buffer, size_t size) {
    if (!buffer || size == 0) return false;
    buffer[0] = '\0';
    if (std::getenv("TINPLATE_NO_ROM_CHOOSER")) return false;

    static const std::vector<const char*> kZenity = {
        "zenity", "--file-selection", "--title=Open Game Boy ROM",
        "--file-filter=Game Boy ROMs | *.gb *.gbc *.sgb", "--file-filter=All Files | *"};
    static const std::vector<const char*> kKdialog = {
        "kdialog", "--title", "Open Game Boy ROM", "--getopenfilename", ".", "*.gb *.gbc *.sgb|Game Boy ROMs\n*|All Files"};

    for (const std::vector<const char*>* args : {&kZenity, &kKdialog}) {
        std::string program = find_on_path(args->front());
        if (program.empty()) continue;
        std::string chosen;
        // The first chooser found decides: a cancelled dialog is not retried with the other.
        if (!run_and_read(program, *args, &chosen)) return false;
        while (!chosen.empty() && (chosen.back() == '\n' || chosen.back() == '\r')) chosen.pop_back();
        if (chosen.empty() || chosen.size() >= size || chosen.find('\0') != std::string::npos) return false;
        std::memcpy(buffer, chosen.c_str(), chosen.size() + 1);
        return true;
    }
    return false;
}

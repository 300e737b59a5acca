/*
 * Does the runtime's operating system work on a POSIX host: time, file input and output, output
 * redirection and a file chooser. A whole-file write goes one of three ways: through a standard
 * stream that already has the file open, straight into a special target, or into a stage beside
 * the target that is then renamed over it. Its result names the failed step, the error number and
 * the bytes written. The redirection functions share a saved descriptor and a log path, and the
 * chooser runs an external dialog program and reads its answer from a pipe.
 */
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

// Syncs what has reached the descriptor. Text still in the stdio buffer is not flushed here, so a
// caller that needs it on disk calls fflush first.
bool vexo_os_sync_file(std::FILE* file) {
    if (!file) return false;
    int fd = fileno(file);
    return fd >= 0 && fsync(fd) == 0;
}

namespace {

// Works on the text alone: "a/b" gives "a", "/b" gives "/" and a bare "b" gives ".".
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
    // rename swaps the name in one step but cannot cross file systems, so both paths must be on
    // the same one.
    if (std::rename(from, to) != 0) {
        if (error) *error = errno;
        return false;
    }
    // The new file is already in place; a directory that cannot be flushed
    // (some file systems refuse fsync on directories) does not undo that.
    int dir = open(containing_directory(to).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        // Flushing the directory makes the new name itself survive a crash, which syncing the file
        // does not cover.
        fsync(dir);
        close(dir);
    }
    if (error) *error = 0;
    return true;
}

namespace {

std::string file_name_part(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Resolves links in the directory part and leaves the last component alone. That shows when a
// directory such as /dev/fd really lies under /proc. If it cannot be resolved, the directory is
// returned as written.
std::string canonical_directory(const std::string& path) {
    char* real = realpath(containing_directory(path.c_str()).c_str(), nullptr);
    if (!real) return containing_directory(path.c_str());
    std::string dir(real);
    std::free(real);
    return dir;
}

// info holds real data only when exists is true.
struct OutputTarget {
    std::string path;    // where the data goes: the file a chain of links ends at
    bool exists = false;
    bool direct = false;  // written straight into: not a regular file
    struct stat info {};
};

// Follows symbolic links one hop at a time, so the stage is made beside the
// file a link names and the link itself survives. A link that lives in /proc
// (/dev/stdout, /dev/fd/N) stands for an open descriptor, not a file we may
// replace: its target is written straight through.
OutputTarget resolve_output_target(const char* path) {
    OutputTarget target;
    std::string current(path);
    // The limit ends a cycle of links, which would otherwise be followed forever.
    for (int hop = 0; hop < 40; ++hop) {
        struct stat info {};
        if (lstat(current.c_str(), &info) != 0) break;  // missing: the open reports what is wrong
        if (!S_ISLNK(info.st_mode)) {
            target.exists = true;
            // Devices, pipes and sockets land here, and so do directories, which write_in_place
            // then refuses.
            target.direct = !S_ISREG(info.st_mode);
            target.info = info;
            break;
        }
        std::string dir = canonical_directory(current);
        if (dir == "/proc" || dir.rfind("/proc/", 0) == 0) {
            target.path = path;
            // stat follows the link, so info describes what the descriptor has open.
            target.exists = stat(path, &target.info) == 0;
            target.direct = true;
            return target;
        }
        std::vector<char> text(4096);
        ssize_t length = readlink(current.c_str(), text.data(), text.size());
        // readlink does not report truncation, so a result that fills the buffer may be cut short
        // and is not used.
        if (length <= 0 || static_cast<size_t>(length) >= text.size()) break;
        std::string link(text.data(), static_cast<size_t>(length));
        // A relative link counts from the directory that holds it: /a/b pointing to "../c" becomes
        // "/a/../c".
        current = link.front() == '/' ? link : dir + "/" + link;
    }
    target.path = current;
    return target;
}

// write may take fewer bytes than asked, so the loop resumes at the count so far, which is also
// valid on failure. An interrupted call is repeated, and a return of zero is turned into EIO so
// that callers find an error in errno.
bool write_all(int fd, const void* data, size_t size, size_t* written) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    *written = 0;
    while (*written < size) {
        ssize_t got = write(fd, bytes + *written, size - *written);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            if (got == 0) errno = EIO;
            return false;
        }
        *written += static_cast<size_t>(got);
    }
    return true;
}

VexoWriteResult failure(VexoWriteStep step, int error, std::string stage = {}, size_t written = 0) {
    VexoWriteResult result;
    result.failed = step;
    result.error = error;
    result.stage = std::move(stage);
    result.written = written;
    return result;
}

VexoWriteResult write_in_place(const OutputTarget& target, const void* data, size_t size) {
    if (S_ISDIR(target.info.st_mode)) return failure(VEXO_WRITE_REPLACE, EISDIR);
    // Neither creates nor truncates: the target must exist, and data for a regular file goes after
    // what it holds. O_NOCTTY keeps a terminal from becoming the controlling one.
    int fd = open(target.path.c_str(), O_WRONLY | O_APPEND | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return failure(VEXO_WRITE_OPEN, errno);
    size_t written = 0;
    if (!write_all(fd, data, size, &written)) {
        // Saved first, because close may change errno.
        int error = errno;
        close(fd);
        return failure(VEXO_WRITE_DATA, error, {}, written);
    }
    // EINTR from close counts as success here: every byte has already been accepted by write.
    if (close(fd) != 0 && errno != EINTR) return failure(VEXO_WRITE_COMMIT, errno, {}, written);
    VexoWriteResult done;
    done.written = written;
    return done;
}

// The standard stream already writing to the file `info` describes, if any.
std::FILE* standard_stream_writing_to(const struct stat& info) {
    for (std::FILE* stream : {stdout, stderr}) {
        struct stat open_file {};
        // Equal device and inode mean the same file, whatever name was used. If both streams
        // match, stdout is chosen.
        if (fstat(fileno(stream), &open_file) == 0 && open_file.st_dev == info.st_dev &&
            open_file.st_ino == info.st_ino)
            return stream;
    }
    return nullptr;
}

// Through the stream's own descriptor, after what it still buffers, so that
// neither overwrites the other.
VexoWriteResult write_through_stream(std::FILE* stream, const void* data, size_t size) {
    std::fflush(stream);
    size_t written = 0;
    if (!write_all(fileno(stream), data, size, &written)) return failure(VEXO_WRITE_DATA, errno, {}, written);
    VexoWriteResult done;
    done.written = written;
    return done;
}

// A unique stage gets the target's permissions, or those a new file would get.
// `*stage` holds the name, or on failure the pattern that was tried.
int open_unique_stage(const OutputTarget& target, const char* suffix, std::string* stage) {
    // For "out/a.json" the suffix ".tmp" gives "out/a.json.tmp.XXXXXX", and no suffix gives the
    // hidden "out/.a.json.XXXXXX". Either way the stage shares the target's directory, which the
    // later rename relies on.
    std::string pattern = suffix ? target.path + suffix + ".XXXXXX"
                                 : containing_directory(target.path.c_str()) + "/." + file_name_part(target.path) +
                                       ".XXXXXX";
    *stage = pattern;
    // mkostemp writes the final name over the X characters in pattern, which is why the name is
    // copied out again afterwards.
    int fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return -1;
    *stage = pattern;
    mode_t mode = 0;
    if (target.exists) {
        mode = target.info.st_mode & 07777;
    } else {
        // The mask can be read only by setting it, so it is set to 0 and put back at once. A mask
        // of 022 turns 0666 into 0644.
        mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    // mkostemp creates the file for its owner alone, so the mode is set explicitly; fchmod does
    // not apply the umask.
    fchmod(fd, mode);
    return fd;
}

// Null means no injection. A hook is asked at the data, commit and replace steps, and a nonzero
// answer becomes the error of that step.
VexoWriteFaultHook g_write_fault_hook = nullptr;

int injected_fault(VexoWriteStep step) { return g_write_fault_hook ? g_write_fault_hook(step) : 0; }

// The data write, cut off half way when a fault is injected there.
bool write_stage(int fd, const void* data, size_t size, size_t* written) {
    int fault = injected_fault(VEXO_WRITE_DATA);
    if (fault == 0) return write_all(fd, data, size, written);
    // With 100 bytes to write, 50 reach the stage and are reported as written. errno is set
    // afterwards because the write may change it.
    write_all(fd, data, size / 2, written);
    errno = fault;
    return false;
}

}  // namespace

void vexo_os_set_write_fault_hook(VexoWriteFaultHook hook) { g_write_fault_hook = hook; }

// Until the rename succeeds, a regular target keeps its old content, and each failure after the
// stage is made removes it. Null data is accepted only with a size of 0. durable adds syncing of
// the file and its directory.
VexoWriteResult vexo_os_write_output_file(const char* path, const void* data, size_t size, const char* stage_suffix,
                                          bool durable) {
    if (!path || !*path || (!data && size > 0)) return failure(VEXO_WRITE_OPEN, EINVAL);
    struct stat info {};
    // Comes before the stage is considered: replacing a file that stdout or stderr has open would
    // leave that stream writing to the old, unnamed one.
    if (stat(path, &info) == 0) {
        if (std::FILE* stream = standard_stream_writing_to(info)) return write_through_stream(stream, data, size);
    }
    OutputTarget target = resolve_output_target(path);
    if (target.direct) return write_in_place(target, data, size);

    std::string stage;
    int fd = open_unique_stage(target, stage_suffix, &stage);
    if (fd < 0) return failure(VEXO_WRITE_OPEN, errno, stage);

    size_t written = 0;
    if (!write_stage(fd, data, size, &written)) {
        // Kept before close and unlink, which may overwrite errno.
        int error = errno;
        close(fd);
        unlink(stage.c_str());
        return failure(VEXO_WRITE_DATA, error, stage, written);
    }
    int commit_fault = injected_fault(VEXO_WRITE_COMMIT);
    // The sync has to precede the rename, or a crash could leave the new name on data that never
    // reached the disk.
    bool synced = commit_fault == 0 && (!durable || fsync(fd) == 0);
    int sync_error = synced ? 0 : commit_fault != 0 ? commit_fault : errno;
    // Closed whatever the sync returned, and checked, since some file systems report write errors
    // only here.
    bool closed = close(fd) == 0;
    if (!synced || !closed) {
        int error = synced ? errno : sync_error;
        unlink(stage.c_str());
        return failure(VEXO_WRITE_COMMIT, error, stage, written);
    }

    int error = injected_fault(VEXO_WRITE_REPLACE);
    // An injected error skips the rename altogether, so the target is left as it was.
    bool moved = error == 0 && (durable ? vexo_os_replace_file(stage.c_str(), target.path.c_str(), &error)
                                        : std::rename(stage.c_str(), target.path.c_str()) == 0);
    if (!moved) {
        // Plain rename reports through errno, while vexo_os_replace_file and an injected fault
        // have already filled error.
        if (!durable && error == 0) error = errno;
        unlink(stage.c_str());
        return failure(VEXO_WRITE_REPLACE, error, stage, written);
    }
    VexoWriteResult done;
    done.written = written;
    done.stage = stage;
    return done;
}

bool vexo_os_directory_writable(const char* dir, int* error) {
    // Creates and removes a real file instead of reading permission bits, so a read-only file
    // system is noticed too. A null or empty directory means the current one.
    std::string pattern = std::string(dir && *dir ? dir : ".") + "/.tinplate-probe-XXXXXX";
    int fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        if (error) *error = errno;
        return false;
    }
    close(fd);
    unlink(pattern.c_str());
    if (error) *error = 0;
    return true;
}

namespace {

int g_original_stderr = -1;  // a copy of the standard error the program started with
std::string g_redirect_path;  // empty until both streams go to the log file

}  // namespace

VexoOutputRedirect vexo_os_redirect_output(const char* path) {
    if (!path || !std::freopen(path, "w", stdout)) return VEXO_REDIRECT_STDOUT_FAILED;
    // Taken before dup2 replaces the descriptor, and only once, so a second redirection keeps the
    // first copy and not the log. The 3 keeps the copy off the standard descriptors 0 to 2.
    if (g_original_stderr < 0) g_original_stderr = fcntl(fileno(stderr), F_DUPFD_CLOEXEC, 3);
    // Both descriptors now share one file offset, so output from the two streams does not
    // overwrite itself.
    if (dup2(fileno(stdout), fileno(stderr)) < 0) return VEXO_REDIRECT_STDERR_FAILED;
    // Without buffers, text reaches the log in the order it was printed, and a failed write marks
    // the stream at once.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    g_redirect_path = path;
    return VEXO_REDIRECT_OK;
}

const char* vexo_os_failed_redirect_path(void) {
    // The error flags stay set until cleared, so a failure some time ago is still found. Null
    // means no complete redirection or no error.
    if (g_redirect_path.empty() || (!std::ferror(stdout) && !std::ferror(stderr))) return nullptr;
    return g_redirect_path.c_str();
}

void vexo_os_tell_original_stderr(const char* line) {
    if (!line) return;
    // Uses the present standard error when no copy was made. Writing to the descriptor bypasses
    // stdio, so a stream in an error state does not matter.
    int fd = g_original_stderr >= 0 ? g_original_stderr : fileno(stderr);
    size_t written = 0;
    write_all(fd, line, std::strlen(line), &written);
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
        // Reported before the length checks, so a caller also learns the size of a file refused as
        // too large.
        if (size) *size = length;
        if (length == 0) {
            result = VEXO_READ_EMPTY;
        } else if (length > max_size) {
            result = VEXO_READ_TOO_LARGE;
        } else {
            // Allocated after the limit check, so the limit also bounds the memory taken.
            bytes->assign(static_cast<size_t>(length), 0);
            size_t done = 0;
            while (done < bytes->size()) {
                ssize_t got = read(fd, bytes->data() + done, bytes->size() - done);
                if (got < 0 && errno == EINTR) continue;
                // Reaching the end early means the file shrank after fstat; the count below then
                // turns that into a failure.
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
        // Execute permission on a directory means it can be searched, so the regular-file test is
        // needed as well.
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
    // O_CLOEXEC keeps the original pipe ends out of the chooser; the duplicate made on its
    // standard output does not carry the flag.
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
    // While the parent held this end open, the read loop below would not see end of file.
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
    // Collects the exit status, which also keeps the finished child from staying behind as a
    // zombie.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return fits && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

bool vexo_os_choose_rom_file(char* buffer, size_t size) {
    if (!buffer || size == 0) return false;
    // Stays an empty string on every later return of false.
    buffer[0] = '\0';
    // The variable's presence is enough, whatever its value.
    if (std::getenv("TINPLATE_NO_ROM_CHOOSER")) return false;

    // The first entry is both the name looked up on PATH and argv[0]; run_and_read adds the
    // closing null.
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
        // size includes the final zero, so a path of 99 characters needs a buffer of 100. A zero
        // inside the path would cut it short for C callers.
        if (chosen.empty() || chosen.size() >= size || chosen.find('\0') != std::string::npos) return false;
        std::memcpy(buffer, chosen.c_str(), chosen.size() + 1);
        return true;
    }
    return false;
}

// When standard_stream comes back true, the result is the program's own stdout or stderr and not a
// newly opened stream to close. The append choice has no effect then.
std::FILE* vexo_os_open_output_stream(const char* path, bool append, bool* standard_stream) {
    *standard_stream = false;
    if (!path || !*path) {
        errno = EINVAL;
        return nullptr;
    }
    struct stat info {};
    if (stat(path, &info) == 0) {
        if (std::FILE* stream = standard_stream_writing_to(info)) {
            *standard_stream = true;
            return stream;
        }
        if (S_ISDIR(info.st_mode)) {
            errno = EISDIR;
            return nullptr;
        }
    }
    // Drops any error left by the stat above, so a failure reported afterwards comes from fopen.
    errno = 0;
    return std::fopen(path, append ? "a" : "w");
}

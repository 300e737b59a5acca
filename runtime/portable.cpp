#include "portable.h"

#include <cerrno>
#include <ctime>
#include <string>

#include <fcntl.h>
#include <unistd.h>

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

// Battery RAM and RTC files: where they lie, exact-size loading and the staged,
// flushed write that replaces a file atomically.
#include "persistence_files.h"

#include <SDL.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform.h"
#include "portable.h"

namespace fs = std::filesystem;

namespace {

std::string g_persistence_dir;  // absolute and normal; empty = the default folder below
constexpr const char* kStageSuffix = ".tmp-v1";
constexpr const char* kStagePattern = ".tmp-v1.XXXXXX";  // each transaction's own stage

const char* target_label(GBPersistenceTestTarget target) {
    return target == GB_PERSISTENCE_BATTERY_RAM ? "battery RAM" : "RTC data";
}

// The name's last component, so a save identifier or title never names a file
// outside the persistence directory: both separators count, ':' and control
// characters become '_', and a stem of dots only (".", "..") or nothing is "game".
std::string file_stem(const char* name) {
    if (!name || !*name) return "game";
    std::string text(name);
    size_t slash = text.find_last_of("/\\");
    std::string stem = slash == std::string::npos || slash + 1 == text.size() ? text : text.substr(slash + 1);
    for (char& c : stem) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || c == ':' || byte < 0x20 || byte == 0x7F) c = '_';
    }
    if (stem.find_first_not_of('.') == std::string::npos) return "game";
    return stem;
}

std::string g_game_names[2];      // save identifier and title of the running game, for the default folder
bool g_default_dir_known = false;  // the default folder below has been decided
std::string g_default_dir;

bool battery_file_in(const std::string& dir, const std::string& stem) {
    std::error_code error;
    for (const char* suffix : {".sav", ".rtc"}) {
        fs::path file = fs::path(dir) / (stem + suffix);
        if (fs::symlink_status(file, error).type() != fs::file_type::not_found && !error) return true;
    }
    return false;
}

std::string user_save_directory() {
    char* base = SDL_GetPrefPath("tinplate", "saves");
    if (!base) return {};
    std::string dir(base);
    SDL_free(base);
    return dir;
}

// The folder when --save-dir named none: the per-user one, unless this game's
// battery file already lies beside the executable, where older builds kept it.
const std::string& default_directory() {
    if (g_default_dir_known) return g_default_dir;
    g_default_dir_known = true;
    const std::string beside = executable_directory();
    for (const std::string& name : g_game_names) {
        if (name.empty() || beside.empty() || !battery_file_in(beside, file_stem(name.c_str()))) continue;
        std::printf("[VEXO] Saves stay beside the executable in '%s', where '%s' already has a battery file\n",
                    beside.c_str(), file_stem(name.c_str()).c_str());
        g_default_dir = beside;
        return g_default_dir;
    }
    g_default_dir = user_save_directory();
    if (g_default_dir.empty()) {
        std::fprintf(stderr, "[VEXO] No per-user save folder (%s); saves go beside the executable\n", SDL_GetError());
        g_default_dir = beside;
    }
    return g_default_dir;
}

std::string persistence_directory() {
    return g_persistence_dir.empty() ? default_directory() : g_persistence_dir;
}

std::string persistent_path(const char* name, const char* suffix) {
    std::string file = file_stem(name) + (suffix && *suffix ? suffix : ".sav");
    std::string dir = persistence_directory();
    fs::path joined = dir.empty() ? fs::path(file) : fs::path(dir) / file;
    return joined.lexically_normal().string();
}

bool fits_path_buffer(const std::string& path) { return path.size() < GB_PERSISTENT_PATH_SIZE; }

// Sets the context's rejection flag, which suppresses every later save over the file.
bool reject(GBContext* ctx, GBPersistenceTestTarget target, const std::string& path, const std::string& why) {
    if (ctx) ctx->persistence_rejected = 1;
    std::fprintf(stderr, "[VEXO] Rejected %s '%s': %s; automatic persistence overwrite suppressed\n",
                 target_label(target), path.c_str(), why.c_str());
    return false;
}

bool load_exact(GBContext* ctx, const char* name, const char* suffix, GBPersistenceTestTarget target,
                uint8_t* destination, size_t size) {
    std::string path = persistent_path(name, suffix);
    // A cut path would name another file; treat it like an absent one.
    if (!fits_path_buffer(path) || (!destination && size > 0)) return false;

    // Only a file that is not there at all is absent. One that is there but
    // cannot be read must not be replaced by fresh RAM at exit; a FIFO or a
    // device is never opened, since reading one could wait forever.
    std::error_code error;
    fs::file_status status = fs::status(path, error);
    if (status.type() == fs::file_type::not_found) return false;
    if (error) return reject(ctx, target, path, "cannot be read (" + error.message() + ")");
    if (status.type() != fs::file_type::regular) return reject(ctx, target, path, "not a regular file");
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return reject(ctx, target, path, std::string("cannot be read (") + std::strerror(errno) + ")");

    std::vector<uint8_t> bytes(size);
    size_t got = size > 0 ? std::fread(bytes.data(), 1, size, file) : 0;
    bool at_end = std::fgetc(file) == EOF && std::feof(file);
    bool failed = std::ferror(file) != 0;
    int read_error = errno;
    std::fclose(file);

    if (failed) return reject(ctx, target, path, std::string("cannot be read (") + std::strerror(read_error) + ")");
    if (got == size && at_end) {
        if (size > 0) std::memcpy(destination, bytes.data(), size);
        return true;
    }
    return reject(ctx, target, path, "expected exactly " + std::to_string(size) + " bytes");
}

bool save_whole(const char* name, const char* suffix, GBPersistenceTestTarget target, const uint8_t* source,
                size_t size) {
    std::string path = persistent_path(name, suffix);
    if (!fits_path_buffer(path)) {
        std::fprintf(stderr, "[VEXO] %s transaction v1 could not stage '%s%s': %s; previous file retained\n",
                     target_label(target), path.c_str(), kStagePattern, std::strerror(ENAMETOOLONG));
        return false;
    }
    return write_persistence_transaction(path.c_str(), source, size, target);
}

void report_rejected_stage(const char* label, const std::string& stage, size_t size, size_t written) {
    std::fprintf(stderr,
                 "[VEXO] %s transaction v1 rejected staged write '%s' (expected %zu bytes, wrote %zu); previous file "
                 "retained\n",
                 label, stage.c_str(), size, written);
}

}  // namespace

std::string executable_directory() {
    char* base = SDL_GetBasePath();
    if (!base) return {};
    std::string dir(base);
    SDL_free(base);
    return dir;
}


void gb_platform_set_game_save_names(const char* save_id, const char* title) {
    g_game_names[0] = save_id ? save_id : "";
    g_game_names[1] = title ? title : "";
    g_default_dir_known = false;
}

bool gb_platform_set_persistence_dir(const char* path) {
    if (!path || !*path) {
        g_persistence_dir.clear();
        g_default_dir_known = false;
        return true;
    }
    std::error_code error;
    fs::path absolute = fs::absolute(fs::path(path), error);
    if (error) return false;
    fs::path normal = absolute.lexically_normal();
    if (!fs::is_directory(normal, error) || error) return false;
    g_persistence_dir = normal.string();
    return true;
}

void gb_platform_check_persistence_dir(void) {
    std::string dir = persistence_directory();
    if (dir.empty()) dir = ".";
    int error = 0;
    if (vexo_os_directory_writable(dir.c_str(), &error)) return;
    std::fprintf(stderr, "[VEXO] Save directory '%s' is not writable (%s); battery RAM and RTC data will not be saved\n",
                 dir.c_str(), std::strerror(error));
}

void sdl_get_persistent_path(char* buffer, const char* name, const char* suffix) {
    if (!buffer) return;
    std::string path = persistent_path(name, suffix);
    std::snprintf(buffer, GB_PERSISTENT_PATH_SIZE, "%s", path.c_str());
}

bool sdl_load_battery_ram(GBContext* ctx, const char* name, uint8_t* destination, size_t size) {
    return load_exact(ctx, name, ".sav", GB_PERSISTENCE_BATTERY_RAM, destination, size);
}

bool sdl_load_rtc_data(GBContext* ctx, const char* name, uint8_t* destination, size_t size) {
    return load_exact(ctx, name, ".rtc", GB_PERSISTENCE_RTC_DATA, destination, size);
}

bool sdl_save_battery_ram(GBContext*, const char* name, const uint8_t* source, size_t size) {
    return save_whole(name, ".sav", GB_PERSISTENCE_BATTERY_RAM, source, size);
}

bool sdl_save_rtc_data(GBContext*, const char* name, const uint8_t* source, size_t size) {
    return save_whole(name, ".rtc", GB_PERSISTENCE_RTC_DATA, source, size);
}

bool write_persistence_transaction(const char* path, const void* data, size_t size, GBPersistenceTestTarget target) {
    const char* label = target_label(target);
    VexoWriteResult result = vexo_os_write_output_file(path, data, size, kStageSuffix, true);
    // The stage lies beside the file a link names; without one it is the path's own.
    const std::string stage = result.stage.empty() ? std::string(path ? path : "") + kStagePattern : result.stage;
    switch (result.failed) {
    case VEXO_WRITE_DONE:
        // The fixed stage older builds used is only ever a leftover of a crash.
        if (stage.size() > std::strlen(kStagePattern))
            std::remove((stage.substr(0, stage.size() - std::strlen(kStagePattern)) + kStageSuffix).c_str());
        return true;
    case VEXO_WRITE_OPEN:
        std::fprintf(stderr, "[VEXO] %s transaction v1 could not stage '%s': %s; previous file retained\n", label,
                     stage.c_str(), std::strerror(result.error));
        break;
    case VEXO_WRITE_DATA:
    case VEXO_WRITE_COMMIT:
        report_rejected_stage(label, stage, size, result.written);
        break;
    case VEXO_WRITE_REPLACE:
        std::fprintf(stderr, "[VEXO] %s transaction v1 could not atomically replace '%s': %s; previous file retained\n",
                     label, path, std::strerror(result.error));
        break;
    }
    return false;
}

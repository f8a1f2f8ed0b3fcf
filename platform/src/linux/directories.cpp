/*
 * Works out where an application keeps its configuration, data, cache, log and runtime files under
 * the XDG rules. The environment is reached through a lookup function that is asked again on each
 * call, so a changed variable shows in the next result. Config, data and cache paths end in the
 * identifier, and the log path hangs below the data path. Only the runtime fallback creates
 * anything on disk; the other paths are just computed.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/directories.hpp"
#include "platform/directories_linux.hpp"
#include "platform/environment.hpp"

namespace orvane::platform {
namespace fs = std::filesystem;

namespace {

// XDG says a relative path in these variables is invalid and must be ignored.
std::optional<fs::path> absolute_env_path(const EnvLookup& env, const char* name) {
    auto value = env(name);
    // An empty value counts as unset, so callers go on to their fallback.
    if (!value || value->empty()) return std::nullopt;
    fs::path path(*value);
    if (!path.is_absolute()) return std::nullopt;
    return path;
}

class XdgAppDirectories final : public AppDirectories {
public:
    XdgAppDirectories(std::string identifier, EnvLookup env)
        : identifier_(std::move(identifier)), env_(std::move(env)) {}

    Result<fs::path> config_dir() const override { return under("XDG_CONFIG_HOME", ".config"); }
    Result<fs::path> data_dir() const override { return under("XDG_DATA_HOME", ".local/share"); }
    Result<fs::path> cache_dir() const override { return under("XDG_CACHE_HOME", ".cache"); }
    Result<fs::path> log_dir() const override {
        auto data = data_dir();
        if (!data) return data;
        return *data / "logs";
    }
    Result<fs::path> runtime_dir() const override {
        if (auto dir = absolute_env_path(env_, "XDG_RUNTIME_DIR")) return *dir;
        // The effective uid is passed because mkdir gives a new directory that owner, and the
        // ownership check compares against it.
        return private_fallback_runtime_dir(std::filesystem::temp_directory_path(), ::geteuid());
    }

private:
    Result<fs::path> under(const char* variable, const char* home_relative) const {
        auto dir = base(variable, home_relative);
        if (!dir) return dir;
        return *dir / identifier_;
    }

    Result<fs::path> base(const char* variable, const char* home_relative) const {
        // With HOME=/home/a and no usable XDG_CONFIG_HOME, the result is /home/a/.config, to which
        // under() adds the identifier.
        if (auto dir = absolute_env_path(env_, variable)) return *dir;
        auto home = absolute_env_path(env_, "HOME");
        if (!home) return fail(std::string("neither ") + variable + " nor HOME is set");
        return *home / home_relative;
    }

    std::string identifier_;
    EnvLookup env_;
};

}  // namespace

Result<fs::path> private_fallback_runtime_dir(const fs::path& parent, unsigned uid) {
    const fs::path dir = parent / ("orvane-runtime-" + std::to_string(uid));
    // An existing directory is accepted here because an earlier run may have made it. The 0700
    // mode applies only to a newly created one, so the checks below must run in either case.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        return fail("create runtime directory " + dir.string() + ": " + std::strerror(errno));
    }
    struct stat info {};
    // lstat: a symbolic link planted by someone else must not be followed.
    if (::lstat(dir.c_str(), &info) != 0) {
        return fail("inspect runtime directory " + dir.string() + ": " + std::strerror(errno));
    }
    // Since lstat describes the link itself, a symbolic link fails here even when it points to a
    // directory.
    if (!S_ISDIR(info.st_mode)) return fail("runtime directory " + dir.string() + " is not a directory");
    if (info.st_uid != uid) {
        return fail("runtime directory " + dir.string() + " belongs to another user");
    }
    // Any group or other permission bit is refused: 0750 & 077 leaves 050, while 0700 leaves 0.
    if ((info.st_mode & 077) != 0) {
        return fail("runtime directory " + dir.string() + " is open to other users");
    }
    return dir;
}

std::unique_ptr<AppDirectories> make_app_directories(std::string identifier, EnvLookup env) {
    return std::make_unique<XdgAppDirectories>(std::move(identifier), std::move(env));
}

std::unique_ptr<AppDirectories> make_app_directories(std::string identifier) {
    return make_app_directories(std::move(identifier), [](std::string_view name) { return env_var(name); });
}

}  // namespace orvane::platform

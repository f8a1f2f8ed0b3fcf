/*
 * Checks how an application's directories follow from environment variables, and which directories
 * are accepted as a private runtime directory. The first tests read a map instead of the process
 * environment, so the machine's own settings do not matter. The others make real directories
 * inside a temporary one and vary mode, owner and symlink. A foreign owner is simulated by passing
 * the current uid plus one, which needs no second account.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "platform/directories_linux.hpp"
#include "platform/local_socket.hpp"
#include "platform/testing/fakes.hpp"

namespace {
using namespace orvane::platform;
namespace fs = std::filesystem;

// The lambda holds its own copy of the map, so it may outlive the argument. A name not in the map
// is unset (nullopt), which differs from one set to an empty string.
EnvLookup env_of(std::map<std::string, std::string> values) {
    return [values](std::string_view name) -> std::optional<std::string> {
        auto it = values.find(std::string(name));
        if (it == values.end()) return std::nullopt;
        return it->second;
    };
}

TEST(AppDirectories, XdgVariablesWinOverHome) {
    auto dirs = make_app_directories("com.example.app", env_of({{"HOME", "/home/u"},
                                                                {"XDG_CONFIG_HOME", "/cfg"},
                                                                {"XDG_DATA_HOME", "/data"},
                                                                {"XDG_CACHE_HOME", "/cache"},
                                                                {"XDG_RUNTIME_DIR", "/run/user/1000"}}));
    EXPECT_EQ(dirs->config_dir(), fs::path("/cfg/com.example.app"));
    EXPECT_EQ(dirs->data_dir(), fs::path("/data/com.example.app"));
    EXPECT_EQ(dirs->cache_dir(), fs::path("/cache/com.example.app"));
    EXPECT_EQ(dirs->log_dir(), fs::path("/data/com.example.app/logs"));
    // The runtime directory is the variable's value as it stands; unlike the four above, it gets
    // no application id.
    EXPECT_EQ(dirs->runtime_dir(), fs::path("/run/user/1000"));
}

TEST(AppDirectories, HomeDefaultsAndRelativeXdgValuesIgnored) {
    // A relative XDG_CONFIG_HOME counts as unset: the result is /home/u/.config/id, neither
    // relative/cfg/id nor an error.
    auto dirs = make_app_directories("id", env_of({{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "relative/cfg"}}));
    EXPECT_EQ(dirs->config_dir(), fs::path("/home/u/.config/id"));
    EXPECT_EQ(dirs->data_dir(), fs::path("/home/u/.local/share/id"));
    EXPECT_EQ(dirs->cache_dir(), fs::path("/home/u/.cache/id"));
}

TEST(AppDirectories, NoHomeIsAnError) {
    auto dirs = make_app_directories("id", env_of({}));
    // Making the object succeeds even with nothing set; the error comes only when a directory is
    // asked for.
    ASSERT_FALSE(dirs->config_dir());
    EXPECT_EQ(dirs->config_dir().error().message(), "neither XDG_CONFIG_HOME nor HOME is set");
}

TEST(FallbackRuntimeDir, CreatedPrivateAndReused) {
    fakes::TempDir tmp;
    auto dir = private_fallback_runtime_dir(tmp.path(), ::geteuid());
    ASSERT_TRUE(dir) << dir.error().message();
    struct stat info {};
    ASSERT_EQ(::stat(dir->c_str(), &info), 0);
    // The mask drops the file type bits, leaving the permissions, which must be exactly those of
    // the owner.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(private_fallback_runtime_dir(tmp.path(), ::geteuid()), dir);
}

TEST(FallbackRuntimeDir, RefusesOpenOrForeignDirectories) {
    fakes::TempDir tmp;
    // Must be the very name the function builds for this uid. Under another name the function
    // would create a fresh directory and nothing would be refused.
    const auto dir = tmp.path() / ("orvane-runtime-" + std::to_string(::geteuid()));
    fs::create_directory(dir);
    ::chmod(dir.c_str(), 0777);
    EXPECT_FALSE(private_fallback_runtime_dir(tmp.path(), ::geteuid()));
    // Someone else's uid: the directory we find is not ours.
    EXPECT_FALSE(private_fallback_runtime_dir(tmp.path(), ::geteuid() + 1));
}

TEST(FallbackRuntimeDir, RefusesASymlink) {
    fakes::TempDir tmp;
    fs::create_directory(tmp.path() / "elsewhere");
    fs::create_directory_symlink(tmp.path() / "elsewhere",
                                 tmp.path() / ("orvane-runtime-" + std::to_string(::geteuid())));
    EXPECT_FALSE(private_fallback_runtime_dir(tmp.path(), ::geteuid()));
}

}  // namespace

namespace orvane::platform {
namespace {

TEST(SessionRuntimeDir, OnlyAPrivateDirectoryOfTheUserCounts) {
    fakes::TempDir tmp;
    const auto own = tmp.path() / "own";
    std::filesystem::create_directory(own);
    ::chmod(own.c_str(), 0700);
    EXPECT_TRUE(is_private_runtime_dir(own, ::geteuid()));
    EXPECT_FALSE(is_private_runtime_dir(own, ::geteuid() + 1));
    const auto open_dir = tmp.path() / "open";
    std::filesystem::create_directory(open_dir);
    ::chmod(open_dir.c_str(), 0755);
    EXPECT_FALSE(is_private_runtime_dir(open_dir, ::geteuid()));
    // The link points to the directory accepted above, so being a link is the only ground for
    // refusing it.
    std::filesystem::create_directory_symlink(own, tmp.path() / "link");
    EXPECT_FALSE(is_private_runtime_dir(tmp.path() / "link", ::geteuid()));
    EXPECT_FALSE(is_private_runtime_dir(tmp.path() / "missing", ::geteuid()));
}

}  // namespace
}  // namespace orvane::platform

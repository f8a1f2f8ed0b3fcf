#include "agent_integration/hook_bridge_install.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/logging.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/process_info.hpp"

namespace orvane::agent_integration {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kHookBridgeInstallLog = "app_lib::agent_integration";

// A bridge the hooks will run must not be replaceable by another user.
std::optional<std::string> untrusted_reason(const platform::FileFacts& facts, unsigned uid) {
    if (facts.owner_uid != uid && facts.owner_uid != 0) return "owned by another user";
    if (facts.mode & 022) return "writable by group or others";
    return std::nullopt;
}

// Copies `source` beside `destination` and renames it into place, executable by all. The
// temporary name is created exclusively: whatever stands there already (a file, or a link someone
// planted to make us write through it) is refused, never followed or replaced.
Result<void> copy_into_place(const fs::path& source, const fs::path& destination) {
    auto bytes = platform::read_whole_file(source);
    if (!bytes) return fail(bytes.error().message);
    const fs::path temp =
        destination.parent_path() / ("." + destination.filename().string() + ".tmp-" + std::to_string(::getpid()));
    auto created = platform::create_file_exclusively(temp, *bytes, "." + destination.filename().string() + ".part-");
    if (!created) return std::unexpected(created.error());
    if (!*created) return fail("the temporary name " + temp.string() + " is taken; nothing was written");
    // The mode is set through the file we made, never through a name that could be swapped.
    const int fd = ::open(temp.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return fail(std::strerror(errno));
    struct stat st {};
    const int err = ::fstat(fd, &st) != 0 ? errno : !S_ISREG(st.st_mode) ? EINVAL : ::fchmod(fd, 0755) != 0 ? errno : 0;
    ::close(fd);
    if (err != 0) {
        ::unlink(temp.c_str());
        return fail(std::strerror(err));
    }
    if (::rename(temp.c_str(), destination.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return fail(std::strerror(err));
    }
    return {};
}

}  // namespace

Result<fs::path> hook_bridge_beside(const fs::path& executable) {
    const fs::path parent = executable.parent_path();
    if (parent.empty()) return fail("current executable has no parent: " + executable.string());
    return parent / kHookBridgeFileName;
}

Result<fs::path> hook_bridge_beside_current_exe() {
    auto exe = platform::current_executable_path();
    if (!exe) return fail("resolve current executable: the path of the running program is unknown");
    return hook_bridge_beside(*exe);
}

std::vector<BridgeCandidate> resolve_hook_bridge_executable(const EnvLookup& env_in) {
    const EnvLookup env = env_in ? env_in : EnvLookup([](std::string_view name) { return platform::env_var(name); });
    std::vector<BridgeCandidate> out;
    if (auto chosen = env("QUOR_HOOK_BRIDGE_PATH"); chosen && !chosen->empty()) {
        out.push_back({fs::path(*chosen), true});
    }
    std::string_view dirs;
    const auto path = env("PATH");
    if (path) dirs = *path;
    while (!dirs.empty()) {
        const auto colon = dirs.find(':');
        const std::string_view dir = dirs.substr(0, colon);
        dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
        if (dir.empty()) continue;
        const fs::path candidate = fs::path(dir) / kHookBridgeFileName;
        std::error_code ec;
        if (fs::is_regular_file(candidate, ec) &&
            candidate.string().find("/Applications/cmux.app/") == std::string::npos) {
            out.push_back({candidate, false});
            break;
        }
    }
    return out;
}

bool paths_name_same_file(const fs::path& a, const fs::path& b) {
    std::error_code ea, eb;
    const fs::path ca = fs::canonical(a, ea);
    const fs::path cb = fs::canonical(b, eb);
    if (!ea && !eb) return ca == cb;
    return a.lexically_normal() == b.lexically_normal();
}

Result<fs::path> ensure_hook_bridge_at(const fs::path& destination, const std::vector<BridgeCandidate>& candidates,
                                       const platform::FileFactsReader& facts) {
    std::optional<fs::path> source;
    std::optional<platform::FileFacts> source_facts;
    for (const auto& candidate : candidates) {
        auto found = facts.facts(candidate.path);
        if (!found || !found->regular || paths_name_same_file(candidate.path, destination)) continue;
        if (auto reason = untrusted_reason(*found, facts.current_uid())) {
            ORVANE_LOG_WARN(kHookBridgeInstallLog, "[HookBridge] skipped bridge candidate {}: {}",
                            candidate.path.string(), *reason);
            continue;
        }
        source = candidate.path;
        source_facts = *found;
        break;
    }
    auto present = facts.facts(destination);
    if (!source) {
        if (present && present->regular) return destination;
        return fail(
            "quor-hook-bridge not found next to the app executable. Reinstall Orvane or rebuild the app "
            "bundle with " +
            std::string(kHookBridgeFileName) + " included.");
    }
    const bool copy = !present || present->size != source_facts->size || present->modified < source_facts->modified;
    if (!copy) return destination;
    std::error_code ec;
    if (!destination.parent_path().empty()) {
        fs::create_directories(destination.parent_path(), ec);
        if (ec) return fail("create hook bridge destination dir: " + ec.message());
    }
    if (auto copied = copy_into_place(*source, destination); !copied) {
        return fail("copy quor-hook-bridge from " + source->string() + " to " + destination.string() +
                    " failed: " + copied.error().message());
    }
    return destination;
}

asio::awaitable<Result<fs::path>> ensure_hook_bridge_installed(Runtime& runtime) {
    auto job = []() -> Result<fs::path> {
        auto destination = hook_bridge_beside_current_exe();
        if (!destination) return std::unexpected(destination.error());
        return ensure_hook_bridge_at(*destination, resolve_hook_bridge_executable(), *platform::system_file_facts());
    };
    co_return co_await runtime.spawn_blocking(std::move(job));
}

}  // namespace orvane::agent_integration

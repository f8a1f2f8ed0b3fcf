/*
 * Reports desktop permissions and opens the sound settings on Linux. The status depends on DISPLAY
 * alone, and a permission request is accepted without further action. Opening the settings
 * searches PATH for a known program, starts it through the spawner and keeps its handle in a list
 * guarded by a mutex.
 */
#include "platform/permission_probe.hpp"

#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <vector>

#include "platform/environment.hpp"

namespace orvane::platform {

namespace {

// The first executable `name` in the directories of `path_list`.
std::optional<std::filesystem::path> find_on_path(std::string_view name, std::string_view path_list) {
    // Each pass cuts one entry off the front: "/usr/bin::/bin" gives /usr/bin, an empty entry that
    // is skipped, then /bin.
    while (!path_list.empty()) {
        const auto colon = path_list.find(':');
        const std::string_view dir = path_list.substr(0, colon);
        path_list = colon == std::string_view::npos ? std::string_view() : path_list.substr(colon + 1);
        if (dir.empty()) continue;
        const std::filesystem::path candidate = std::filesystem::path(dir) / name;
        std::error_code ec;
        // The regular-file test matters because a directory can also pass X_OK.
        if (std::filesystem::is_regular_file(candidate, ec) && access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return std::nullopt;
}

class LinuxPermissionProbe final : public PermissionProbe {
public:
    LinuxPermissionProbe(std::shared_ptr<ProcessSpawner> spawner, EnvReader env)
        : spawner_(std::move(spawner)), env_(std::move(env)) {}

    Result<PermissionStatus> read_status() override {
        PermissionStatus status;
        const auto display = env_("DISPLAY");
        // An unset and an empty DISPLAY both count as no X display; otherwise status keeps its
        // default values.
        if (!display || display->empty()) {
            status.accessibility = PermissionState::unsupported;
            status.screen_recording = PermissionState::unsupported;
        }
        return status;
    }

    Result<void> request(Permission) override { return {}; }

    Result<void> open_microphone_settings() override {
        struct Choice {
            std::string_view program;
            std::vector<std::string> args;
        };
        // Tried in order: the first program found is used, and if it fails to start, the error is
        // returned without trying the next.
        const Choice choices[] = {{"gnome-control-center", {"sound"}}, {"pavucontrol", {}}};
        const std::string path_list = env_("PATH").value_or("");
        for (const auto& choice : choices) {
            auto program = find_on_path(choice.program, path_list);
            if (!program) continue;
            ProcessRequest request;
            request.program = program->string();
            request.args = choice.args;
            auto started = spawner_->start(request);
            if (!started) return fail("open microphone settings: " + started.error().message());
            // Kept (not waited for) so the settings window is not ended with the handle; the ones
            // already closed are reaped here.
            std::lock_guard lock(mutex_);
            // A zero wait returns at once, and a value from it marks a child that has ended.
            std::erase_if(opened_,
                          [](auto& child) { return child->wait_for(std::chrono::milliseconds(0)).has_value(); });
            opened_.push_back(std::move(*started));
            return {};
        }
        return fail("open microphone settings: no settings program found (gnome-control-center or pavucontrol)");
    }

private:
    std::shared_ptr<ProcessSpawner> spawner_;
    EnvReader env_;
    std::mutex mutex_;
    // Guarded by mutex_; it shrinks only when the settings are opened again or the probe is
    // destroyed.
    std::vector<std::unique_ptr<ChildProcess>> opened_;
};

}  // namespace

std::unique_ptr<PermissionProbe> make_permission_probe(std::shared_ptr<ProcessSpawner> spawner, EnvReader env) {
    // With no reader given, lookups go to env_var.
    if (!env) env = [](std::string_view name) { return env_var(name); };
    return std::make_unique<LinuxPermissionProbe>(std::move(spawner), std::move(env));
}

}  // namespace orvane::platform

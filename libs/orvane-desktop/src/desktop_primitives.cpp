#include "orvane_desktop/desktop_primitives.hpp"

namespace orvane::desktop {
namespace {

using Unexpected = std::unexpected<DesktopAppFocusError>;

std::vector<std::string> exe_names(const DesktopAppIdentity& identity) {
    std::vector<std::string> out;
    for (const auto& exe : identity.windowsExes) {
        if (auto trimmed = trim_ascii(exe); !trimmed.empty()) out.emplace_back(trimmed);
    }
    return out;
}

std::optional<std::string> last_path_piece(const std::optional<std::string>& path) {
    if (!path) return std::nullopt;
    const auto slash = path->find_last_of("\\/");
    return slash == std::string::npos ? *path : path->substr(slash + 1);
}

}  // namespace

std::string desktop_app_target_label(const DesktopAppIdentity& identity) {
    auto first = [](const std::vector<std::string>& list) -> std::optional<std::string> {
        if (list.empty()) return std::nullopt;
        return list.front();
    };
    for (const auto& candidate : {identity.displayName, first(identity.macosBundleIds), first(identity.macosAppNames),
                                  first(identity.windowsExes), first(identity.windowsAppUserModelIds)}) {
        if (candidate && !trim_ascii(*candidate).empty()) return std::string(trim_ascii(*candidate));
    }
    return "Target app";
}

FrontmostApp DesktopPrimitives::app_of(const platform::WindowProcess& process) const {
    return FrontmostApp{.platform_identity = last_path_piece(process.executable_path),
                        .display_name = std::nullopt,
                        .executable_path = process.executable_path,
                        .process_id = process.pid,
                        .platform = std::string(windows_.platform_name())};
}

FrontmostApp DesktopPrimitives::app_of(const platform::WindowFacts& facts) const {
    return app_of(platform::WindowProcess{facts.pid, facts.executable_path});
}

FocusResult<FrontmostApp> DesktopPrimitives::describe_window_app(std::uint64_t window) {
    auto process = windows_.window_process(window);
    if (!process || process->pid == 0) return Unexpected(FrontmostUnavailable{});
    return app_of(*process);
}

FocusResult<FrontmostApp> DesktopPrimitives::frontmost_app() {
    auto active = windows_.active_window();
    if (!active || !*active) return Unexpected(FrontmostUnavailable{});
    return describe_window_app(**active);
}

FocusResult<FrontmostApp> DesktopPrimitives::frontmost_app_excluding_self() {
    const std::uint32_t own = windows_.own_pid();
    // The window found in front last time is asked for with the active window: through a turn it
    // is the same window (captured at the start, checked again before the paste), and then the
    // answer costs one round trip instead of two.
    const std::uint64_t hint = last_front_.load(std::memory_order_relaxed);
    if (auto front = windows_.front_window(hint ? std::optional<std::uint64_t>(hint) : std::nullopt);
        front && front->id) {
        const std::uint64_t active = *front->id;
        std::optional<platform::WindowProcess> process;
        if (front->facts) {
            process = platform::WindowProcess{front->facts->pid, front->facts->executable_path};
        } else if (auto asked = windows_.window_process(active)) {
            process = std::move(*asked);
        }
        if (process && process->pid != 0 && process->pid != own) {
            last_front_.store(active, std::memory_order_relaxed);
            FrontmostApp app = app_of(*process);
            app.window_id = active;
            return app;
        }
    }
    auto all = windows_.windows_top_first();
    if (!all) return Unexpected(FrontmostUnavailable{});
    for (const auto& facts : *all) {
        if (facts.owned || facts.pid == 0 || facts.pid == own) continue;
        FrontmostApp app = app_of(facts);
        app.window_id = facts.id;
        return app;
    }
    return Unexpected(FrontmostUnavailable{});
}

FocusResult<std::string> DesktopPrimitives::activate_desktop_app(const DesktopAppIdentity& identity) {
    const std::string label = desktop_app_target_label(identity);
    const auto names = exe_names(identity);
    if (names.empty()) {
        return Unexpected(MissingIdentity{std::string(windows_.platform_name()), label});
    }
    if (auto all = windows_.windows_top_first()) {
        for (const auto& facts : *all) {
            if (facts.owned || facts.pid == 0 || !facts.executable_path) continue;
            for (const auto& name : names) {
                if (!windows_exe_name_matches(name, *facts.executable_path)) continue;
                if (auto activated = windows_.activate(facts.id); !activated) {
                    return Unexpected(ActivationFailed{label, activated.error().message()});
                }
                return name;
            }
        }
    }
    for (const auto& id : identity.windowsAppUserModelIds) {
        const std::string desktop_id(trim_ascii(id));
        if (desktop_id.empty()) continue;
        if (auto launched = launcher_.launch_desktop_id(desktop_id); !launched) {
            return Unexpected(ActivationFailed{label, "desktop entry launch failed: " + launched.error().message()});
        }
        return desktop_id;
    }
    return Unexpected(NoActivatableWindow{label});
}

FocusResult<std::string> DesktopPrimitives::activate_window_of_processes(const std::vector<std::uint32_t>& pids,
                                                                         const std::string& label) {
    auto all = windows_.windows_top_first();
    if (!all) return Unexpected(NoActivatableWindow{label});
    for (const std::uint32_t pid : pids) {
        if (pid == 0) continue;
        for (const auto& facts : *all) {
            if (facts.owned || facts.pid != pid) continue;
            if (auto activated = windows_.activate(facts.id); !activated) {
                return Unexpected(ActivationFailed{label, activated.error().message()});
            }
            return facts.handle_text;
        }
    }
    return Unexpected(NoActivatableWindow{label});
}

FocusResult<std::string> DesktopPrimitives::verify_frontmost_app(const DesktopAppIdentity& identity) {
    const auto names = exe_names(identity);
    if (names.empty()) {
        return Unexpected(MissingIdentity{std::string(windows_.platform_name()), desktop_app_target_label(identity)});
    }
    std::string expected;
    for (const auto& name : names) expected += (expected.empty() ? "" : " | ") + name;
    std::optional<std::string> path;
    if (auto active = windows_.active_window(); active && *active) {
        if (auto process = windows_.window_process(**active); process && process->pid != 0)
            path = process->executable_path;
    }
    if (!path) return Unexpected(FrontmostMismatch{expected, "unknown"});
    for (const auto& name : names) {
        if (windows_exe_name_matches(name, *path)) return name;
    }
    return Unexpected(FrontmostMismatch{expected, *path});
}

std::vector<DesktopWindowInfo> DesktopPrimitives::list_windows() {
    std::vector<DesktopWindowInfo> out;
    auto all = windows_.windows_top_first();
    if (!all) return out;
    const std::uint32_t own = windows_.own_pid();
    for (const auto& facts : *all) {
        if (facts.owned || facts.pid == 0 || facts.pid == own) continue;
        if (facts.width < 24 || facts.height < 24) continue;
        FrontmostApp app = app_of(facts);
        std::optional<std::string> title = facts.title ? facts.title : app.platform_identity;
        app.display_name = title;
        out.push_back(DesktopWindowInfo{.id = std::to_string(facts.id),
                                        .handleText = facts.handle_text,
                                        .title = title,
                                        .app = std::move(app),
                                        .platform = std::string(windows_.platform_name()),
                                        .x = facts.x,
                                        .y = facts.y,
                                        .width = facts.width,
                                        .height = facts.height,
                                        .minimized = facts.minimized});
    }
    return out;
}

}  // namespace orvane::desktop

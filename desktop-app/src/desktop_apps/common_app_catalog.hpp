#pragma once

// The catalog of common desktop applications compiled into the program (messengers, browsers,
// editors, the coding agents' desktop applications, design tools, mail, terminals): offered to the
// keyflow editor and the keyboard's pickers whether or not they are installed, each with its logo
// and the names it is recognised by among the installed applications.
//
//     auto catalog = desktop_apps::embedded_common_app_catalog();
//     for (const auto& preset : catalog->presets()) ...
//
// The catalog is read once per process, on first use; a catalog that does not read leaves every
// user with no presets (logged once). A preset no installed application represents is available
// when one of its executables, by its comparable name ("Code.exe" is "code"), is a program on
// the PATH or a running process.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "config/desktop_apps.hpp"

namespace orvane::desktop_apps {

using config::CommonDesktopAppPreset;

// The compiled-in catalog text (a JSON array).
std::string_view common_app_catalog_text();

// The presets of a catalog text, in its order, or the first problem: "Failed to parse common app
// catalog: " and the reader's message, "Duplicate common app preset id: <id>" (ids compared
// exactly), "Common app preset id is required", or "Common app preset label|logoId|displayName
// is required: <id>" for a member blank after trimming.
Result<std::vector<CommonDesktopAppPreset>> parse_common_app_catalog(std::string_view text);

// Where a preset's programs are looked for.
class ProgramPresence {
public:
    virtual ~ProgramPresence() = default;
    // The PATH variable, none when unset.
    virtual std::optional<std::string> path_variable() const = 0;
    // Whether a running process's short name or executable's file name has this comparable name
    // (`windows_exe_name_key`).
    virtual bool process_running(std::string_view exe_key) const = 0;
    // Whether the bare program name `exe_key` is an executable on the PATH; by default looked up
    // in `path_variable()` each time.
    virtual bool program_on_path(std::string_view exe_key) const;
};
// The process's own PATH and /proc: a scan of the processes, and the answers about programs on
// the PATH, each kept for a second (a PATH of another value asks again).
std::shared_ptr<const ProgramPresence> system_program_presence();

// Whether one of the executables, each trimmed and taken by its comparable name, is on the PATH
// (bare names only) or names a running process. No executables: never available. The processes
// are compared by their comparable names.
bool preset_is_available(const std::vector<std::string>& windows_exes, const ProgramPresence& presence);

class CommonAppCatalog final : public config::CommonAppPresetCatalog {
public:
    using Parse = std::function<Result<std::vector<CommonDesktopAppPreset>>()>;
    CommonAppCatalog(Parse parse, std::shared_ptr<const ProgramPresence> presence);

    // Parsed on the first call, never again; a caller arriving meanwhile waits for that parse.
    const std::vector<CommonDesktopAppPreset>& presets() const override;
    bool common_app_exe_available(const std::vector<std::string>& windows_exes) const override;

private:
    Parse parse_;
    std::shared_ptr<const ProgramPresence> presence_;
    mutable std::once_flag filled_;
    mutable std::vector<CommonDesktopAppPreset> presets_;
};

// The process-wide holder of the compiled-in catalog, over the system's PATH and processes.
std::shared_ptr<const CommonAppCatalog> embedded_common_app_catalog();

}  // namespace orvane::desktop_apps

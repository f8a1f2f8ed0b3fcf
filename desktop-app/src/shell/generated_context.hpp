#pragma once

#include "shell/app_config.hpp"
#include "shell/page_assets.hpp"
#include "shell/permissions.hpp"

namespace orvane::shell {

// What the build fixes for the running application: configuration, pages and permissions.
struct GeneratedContext {
    const WindowSpec* main_window = nullptr;
    const PageAssetTable* assets = nullptr;
    const PermissionTable* permissions = nullptr;
};

inline constexpr std::size_t kGeneratedContextStackBytes = 8 * 1024 * 1024;
inline constexpr std::string_view kGeneratedContextThreadName = "orvane-gen-ctx";
inline constexpr std::string_view kThreadCreateFailure = "unable to create thread with 8MiB stack";
inline constexpr std::string_view kContextCreationFailure = "the generated application context failed during creation";

// Builds the context on a thread with an 8 MiB stack and waits for it. A thread that cannot be
// created stops the program with kThreadCreateFailure; a context that cannot be built writes
// kContextCreationFailure to standard error and exits with code 101.
GeneratedContext obtain_generated_context();

}  // namespace orvane::shell

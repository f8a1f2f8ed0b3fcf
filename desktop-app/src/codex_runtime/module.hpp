#pragma once

// The Codex app-server runtime as the program installs it: the manager's shutdown among the exit
// tasks, "auto" resolved by the Codex program discovery, and the two start-up entries below. The
// runtime starts only when asked (the coding-agent integration's switch, a listing, or the
// start-up entry).
//
//     codex_runtime::CodexModule codex({.runtime = runtime, .manager = manager});
//     codex.install(surface_tables);

#include <memory>
#include <string_view>

#include "base/runtime.hpp"

namespace orvane::surfaces {
struct Surfaces;
}

namespace orvane::codex_runtime {

class CodexRuntimeManager;

// Set to a ws:// address, the runtime is started at start-up against it (reused when a server of
// this user listens there, else one of its own); until the integration's switch lands this is
// how the program is asked to own a Codex app server.
inline constexpr std::string_view kCodexAppServerAtStartVariable = "ORVANE_CODEX_APP_SERVER";

// Set to 1, the Codex session listing is taken once at start-up and each session is logged
// ("[CodexRuntime] codex session …", newest first): until the integration's switch lands, this
// is how the listing is looked at from outside.
inline constexpr std::string_view kCodexListAtStartVariable = "ORVANE_CODEX_LIST_AT_START";

struct CodexNeeds {
    Runtime& runtime;
    // The one managed runtime of the program.
    std::shared_ptr<CodexRuntimeManager> manager;
};

class CodexModule {
public:
    explicit CodexModule(CodexNeeds needs);

    // Fills the Codex exit task, sets the manager's program resolver and runs the start-up
    // entries their variables ask for.
    void install(surfaces::Surfaces& surfaces);

private:
    CodexNeeds needs_;
};

}  // namespace orvane::codex_runtime

#pragma once

// The last look at a coding agent's desktop composer before Enter is pressed in it. Only an
// editable input of the agent's own application holding exactly the expected text passes; here the
// focused input of another program cannot be read, so the answer is always a failure whose reason
// says why (the platform cannot prove the focus, or the agent's application is not in front).

#include <functional>
#include <memory>

#include "orvane_desktop/desktop_primitives.hpp"
#include "shortcut/agent_composer.hpp"

namespace orvane::session_location {

inline constexpr std::string_view kComposerCannotProveFocus = "platform cannot prove provider composer editable focus";
inline constexpr std::string_view kComposerEvidenceUnavailable = "provider composer focus evidence is unavailable";

// `frontmost` reads the application in front, this program's own windows included.
std::shared_ptr<shortcut::ProviderComposerProbe> make_desktop_composer_probe(
    std::function<desktop::FocusResult<desktop::FrontmostApp>()> frontmost);

}  // namespace orvane::session_location

#pragma once

// Deadlines shared by the voice pipeline and the speech providers behind it: one value, defined
// with the providers, so both sides always agree.

#include "quor_voice_provider/deadlines.hpp"

namespace quor::pipeline {

// How long the recognition side waits, after a turn's audio is committed, for the engine to end
// the recognition session and deliver its last results.
using quor::voice::kPostCommitDeadline;

// What the recognition node adds to the engine's post-commit budget before it gives up on a
// session itself: the engine's own verdict (its last result, or its error) must come first.
inline constexpr std::chrono::milliseconds kFinishWaitMargin{1'000};

// How long the node waits, at its end, for the engine's task to end after Shutdown.
inline constexpr std::chrono::milliseconds kEngineJoinBound{2'000};

}  // namespace quor::pipeline

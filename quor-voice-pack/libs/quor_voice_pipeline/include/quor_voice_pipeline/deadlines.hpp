#pragma once

// Deadlines shared by the voice pipeline and the speech providers behind it. Kept in a header of
// its own, free of other includes, so that both sides agree on one value.

#include <chrono>

namespace quor::pipeline {

// How long the recognition side waits, after a turn's audio is committed, for the engine to end
// the recognition session and deliver its last results.
inline constexpr std::chrono::milliseconds kPostCommitDeadline{3000};

}  // namespace quor::pipeline

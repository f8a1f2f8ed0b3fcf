#pragma once

// Deadlines shared by the voice pipeline and the speech providers behind it: one value, defined
// with the providers, so both sides always agree.

#include "quor_voice_provider/deadlines.hpp"

namespace quor::pipeline {

// How long the recognition side waits, after a turn's audio is committed, for the engine to end
// the recognition session and deliver its last results.
using quor::voice::kPostCommitDeadline;

}  // namespace quor::pipeline

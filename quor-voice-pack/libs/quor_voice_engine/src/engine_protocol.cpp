#include "quor_voice_engine/engine_protocol.hpp"

namespace quor::voice {

// Out of line: a coroutine body in the header would be transformed again in every file that
// includes it.
asio::awaitable<void> AsrEngineHandle::wait() { (void)co_await done_->recv(); }

}  // namespace quor::voice

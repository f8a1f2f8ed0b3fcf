/*
 * Turns voice operation errors and shortcut sources into text, locks the manager, and works on the
 * single active session record. The retry path judges that record under the manager's lock and
 * moves it out. Once the lock is released, it frees the session's delivery target and shuts its
 * pipeline down, so a new start finds no active session while the old one is still closing.
 */
#include "voice_input/state.hpp"

#include "base/error.hpp"
#include "base/logging.hpp"

namespace orvane::voice_input {

namespace {
constexpr std::string_view kStateLog = "app_lib::voice_input::state";
}

// Only a failed operation carries its own text; the other two kinds are built with an empty one
// and get a fixed sentence here.
std::string VoiceInputOperationError::display() const {
    switch (kind_) {
        case Kind::cancelled: return "Voice input operation cancelled";
        case Kind::superseded: return "Voice input operation superseded";
        case Kind::failed: break;
    }
    return text_;
}

bool attach_turn_handle_if_id_matches(std::optional<ActiveVoiceSession>& active, std::string_view id,
                                      HostCommandSender sender) {
    // `sender` is released on return unless it moved into the session.
    if (!active || active->session_id != id) return false;
    active->host_commands.reset();
    active->host_commands.emplace(std::move(sender));
    return true;
}

// Two absent clients count as equal, so local sessions of the same window share an owner, while an
// absent client never matches a named one.
bool same_voice_owner(const ActiveVoiceSession& session, const std::optional<std::string>& client_id,
                      const std::string& source_window) {
    return session.client_id == client_id && session.source_window == source_window;
}

std::string_view managed_shortcut_source_name(ManagedShortcutSourceKind kind) {
    switch (kind) {
        case ManagedShortcutSourceKind::system_keyboard: return "system_keyboard";
        case ManagedShortcutSourceKind::keyboard_profile: return "keyboard_profile";
        case ManagedShortcutSourceKind::unmanaged: break;
    }
    return "unmanaged";
}

asio::awaitable<VoiceInputManagerState::Guard> lock_manager(const VoiceApp& app) {
    auto locked = co_await app.manager->lock();
    if (!locked) fatal("voice input manager lock failed");
    co_return std::move(*locked);
}

asio::awaitable<ClearForRetryOutcome> clear_terminal_voice_session_for_retry(
    const VoiceApp& app, std::string source_window, std::optional<std::uint64_t> voice_process_generation) {
    std::optional<ActiveVoiceSession> taken;
    bool pipeline_closed = false;
    {
        auto locked = co_await lock_manager(app);
        auto& manager = *locked;
        if (!manager || !manager->active) co_return ClearForRetryOutcome::no_active_session;
        ActiveVoiceSession& session = *manager->active;
        // Tested before the terminal check, so a finished session of another voice process is
        // still reported as another operation. Two absent generations match; 7 against an absent
        // one does not.
        if (session.voice_process_generation != voice_process_generation) {
            co_return ClearForRetryOutcome::other_operation;
        }
        pipeline_closed = session.host_commands && session.host_commands->is_closed();
        // A session with neither a command sender nor an error is not terminal, since a missing
        // sender does not count as a closed pipeline.
        const bool terminal = pipeline_closed || session.error_text.has_value();
        if (session.client_id || session.audio_source != VoiceAudioSource::local ||
            session.source_window != source_window || !terminal) {
            co_return ClearForRetryOutcome::not_terminal;
        }
        taken = std::exchange(manager->active, std::nullopt);
    }
    ORVANE_LOG_WARN(kStateLog,
                    "[VoiceInput] Cleared terminal local voice session before same-operation shortcut retry "
                    "session_id={} source_window={} prepared_polish={} had_error={} pipeline_closed={}",
                    taken->session_id, source_window, taken->prepared_polish.has_value(), taken->error_text.has_value(),
                    pipeline_closed);
    (void)app.delivery->take_active_target_lease(taken->delivery_gate());
    // Sent after the manager is unlocked, so waiting here holds up no other voice operation. The
    // result is ignored because the session is already out of the manager.
    if (auto commands = std::move(taken->host_commands)) {
        PipelineCommand shutdown = quor::pipeline::command::Shutdown{};
        (void)co_await commands->send(std::move(shutdown));
    }
    co_return ClearForRetryOutcome::cleared;
}

}  // namespace orvane::voice_input

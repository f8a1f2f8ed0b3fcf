/*
 * Starts, stops, commits and cancels the one voice session the manager holds at a time. A start
 * admits an ActiveVoiceSession first, then builds and seeds its pipeline, hands it to a detached
 * loop and attaches a command sender to the session record. A stop queues a commit through that
 * sender, waits until the record shows a result, an error or its own removal, and passes text,
 * gate and target lease to its caller. The manager's lock is dropped between steps, so code that
 * takes it again checks once more that the session is still the one it meant. The session's shared
 * cancel flag links these paths: stop and cancel set it, and a start still under way reads it.
 */
#include "voice_input/session.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <openssl/rand.h>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "base/json/tree_text.hpp"
#include "base/logging.hpp"
#include "base/time_text.hpp"
#include "voice_input/engine.hpp"
#include "voice_input/final_text.hpp"
#include "voice_input/pipeline_events.hpp"
#include "voice_input/pipeline_host.hpp"

namespace orvane::voice_input {

namespace {

namespace qp = quor::pipeline;
constexpr std::string_view kSessionLog = "app_lib::voice_input::session";
constexpr std::size_t kTextExcerptChars = 64;

using StartResult = std::expected<std::string, VoiceInputOperationError>;

// Sixteen random bytes written as a version 4 UUID in lower-case hex, 36 characters with the
// hyphens.
std::string new_session_id() {
    unsigned char bytes[16];
    // RAND_bytes returns 1 only when the whole buffer was filled, and the buffer is uninitialised
    // before that, so any other result must not be formatted into an id.
    if (RAND_bytes(bytes, sizeof bytes) != 1) fatal("random source failed while making a session id");
    // The high nibble of byte 6 is the UUID version and the top two bits of byte 8 are its
    // variant: 0xAB in byte 6 becomes 0x4B, and 0xFF in byte 8 becomes 0xBF. The other 122 bits
    // stay random.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (int i = 0; i < 16; ++i) {
        // Hyphens go in front of bytes 4, 6, 8 and 10, which gives the 8-4-4-4-12 grouping.
        if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
        text.push_back(kHex[bytes[i] >> 4]);
        text.push_back(kHex[bytes[i] & 0x0F]);
    }
    return text;
}

// The gate must name exactly the process that is active now, and "none" has to match "none". With
// process 7 active, a gate for 7 passes while a gate for 6 or without a generation fails; with no
// process active, a gate for 7 fails too.
bool voice_process_check_passes(const VoiceApp& app, const delivery::DeliveryGate& gate) {
    const auto active = app.voice_process->active_voice_process_generation();
    if (active) return gate.voice_process_generation == active;
    return !gate.voice_process_generation;
}

bool surface_check_passes(const VoiceApp& app, std::uint64_t generation) {
    return app.surface().is_current_generation(generation);
}

// Keeps the hotword count beside the context, because the context is moved into the pipeline's
// seed command and the count is still logged after that.
struct AsrContextBuild {
    qp::AsrContext context;
    std::size_t hotword_count = 0;
};

// Reads the personalization as it stands, so prepare_turn must have been awaited before. It adds
// the surface hint in all cases, and the language and profile hints only when there is something
// to base them on.
AsrContextBuild build_asr_context(const VoiceApp& app, const StartVoiceSessionRequest& request) {
    AsrContextBuild built;
    built.context.hotwords = app.personalization->turn_hotwords();
    if (built.context.hotwords) built.hotword_count = built.context.hotwords->entries.size();
    built.context.hints.emplace_back("surface", "source_window=" + request.source_window + "; mode=" + request.mode);
    // The locale callback itself may be unset, and it may also yield nothing; both leave the
    // language hint out. Any locale that does not normalise to "zh" gets the English wording.
    if (const auto locale = app.interface_locale ? app.interface_locale() : std::nullopt) {
        built.context.hints.emplace_back(
            "language_hint", app_settings::normalize_locale(*locale) == "zh"
                                 ? "Chinese primary; English product names and technical terms may appear"
                                 : "English primary; Chinese product names and mixed-language terms may appear");
    }
    if (auto profile = app.personalization->personalization_profile_hint()) {
        built.context.hints.emplace_back("personalization_profile", std::move(*profile));
    }
    ORVANE_LOG_INFO("app_lib::voice_context",
                    "[VoiceContext] Built ASR context source_window={} mode={} hotwords={} hints={}",
                    request.source_window, request.mode, built.hotword_count, built.context.hints.size());
    return built;
}

// Removes the session when it is still this one and nobody cancelled it, and names the error.
asio::awaitable<VoiceInputOperationError> fail_after_admission(const VoiceApp& app, const std::string& session_id,
                                                               const std::shared_ptr<std::atomic<bool>>& cancel_flag,
                                                               const delivery::DeliveryGate& gate,
                                                               std::uint64_t generation, std::string text) {
    // Used for failures between admission and attach, while the session record is already visible
    // to stop and cancel.
    auto manager = co_await lock_manager(app);
    // A set flag means a stop or a cancel has claimed the session and takes the record out itself,
    // so the record is left to it. The id check keeps a session admitted meanwhile from being
    // cleared.
    if (*manager && (*manager)->active && (*manager)->active->session_id == session_id && !cancel_flag->load()) {
        (*manager)->active.reset();
    }
    // The order decides what the caller hears: a cancel or a changed voice process comes before a
    // newer surface generation, and the failure text is reported only when neither happened.
    if (cancel_flag->load() || !voice_process_check_passes(app, gate)) co_return VoiceInputOperationError::cancelled();
    if (!surface_check_passes(app, generation)) co_return VoiceInputOperationError::superseded();
    co_return VoiceInputOperationError::failed(std::move(text));
}

// A Voice surface generation the start reserved. Unless the start commits it, it is given back
// when the start ends, fails or is dropped, so a start that never admitted its session leaves the
// surface as it found it (when no later generation began meanwhile).
class ReservedSurfaceGeneration {
public:
    // The pointer doubles as the "not committed yet" mark: it is set here and nulled by commit,
    // and the destructor rolls back only while it is set.
    explicit ReservedSurfaceGeneration(shortcut::VoiceSurface& surface)
        : surface_(&surface), reservation_(surface.reserve_generation()) {}
    // Two copies would both try to roll back the same reservation.
    ReservedSurfaceGeneration(const ReservedSurfaceGeneration&) = delete;
    ReservedSurfaceGeneration& operator=(const ReservedSurfaceGeneration&) = delete;
    // Lives in the start's coroutine frame, so it runs on each early co_return and also when the
    // suspended coroutine is destroyed. The rollback reports whether it took effect, and only then
    // is it logged.
    ~ReservedSurfaceGeneration() {
        if (surface_ && surface_->roll_back_generation(reservation_)) {
            ORVANE_LOG_DEBUG("voice_surface", "[VoiceSurface] Rolled back uncommitted generation={}",
                             reservation_.generation);
        }
    }
    std::uint64_t generation() const { return reservation_.generation; }
    // Keeps the generation for good; true while it is still the current one.
    bool commit() {
        // The pointer is cleared before the check, so the destructor does nothing afterwards even
        // when the answer is false. A second call finds no surface and returns false.
        shortcut::VoiceSurface* surface = std::exchange(surface_, nullptr);
        return surface && surface->is_current_generation(reservation_.generation);
    }

private:
    shortcut::VoiceSurface* surface_;
    shortcut::VoiceSurface::Reservation reservation_;
};

std::string excerpt(const std::string& text) { return char_prefix(text, kTextExcerptChars); }

// Ends a session the stop gave up on: out of the manager, its gate released, its host told to
// shut down.
asio::awaitable<void> release_abandoned_session(const VoiceApp& app, const std::string& session_id) {
    // The record is moved out under the lock and taken apart after the lock is free. If the
    // session is no longer the named one, nothing is touched, so a second call for the same id
    // does nothing.
    std::optional<ActiveVoiceSession> taken;
    {
        auto manager = co_await lock_manager(app);
        if (*manager && (*manager)->active && (*manager)->active->session_id == session_id) {
            taken = std::exchange((*manager)->active, std::nullopt);
        }
    }
    if (!taken) co_return;
    // Tells a start that is still running for this session that it was cancelled; it holds the
    // same flag through its own shared pointer.
    taken->cancel_flag->store(true);
    // The target lease is dropped before the gate it was taken under is released, the same order
    // the cancel and the failed stop use.
    auto lease = app.delivery->take_active_target_lease(taken->delivery_gate());
    lease.lease.reset();
    (void)app.delivery->release_delivery_gate(lease.gate);
    // try_send does not wait, so a full channel loses the Shutdown; a loop that has stopped
    // draining cannot hold up this cleanup. The session's own sender goes away at the end of the
    // block either way.
    if (auto commands = std::move(taken->host_commands)) {
        (void)commands->try_send(qp::command::Shutdown{});
    }
}

// "queued" says only that the channel took the commit, not that the turn has finished. "closed"
// means no receiver is left, and "timed_out" that the channel stayed full up to the deadline.
enum class CommitOffer : std::uint8_t { queued, closed, timed_out };

// Offers the turn's commit to its pipeline until it is queued, the channel is closed or the
// deadline passes (a loop that no longer drains the channel must not hold a stop forever). The
// mark goes first: the pipeline may answer with its final (and mark it) before this runs again.
asio::awaitable<CommitOffer> offer_commit_until(const VoiceApp& app, HostCommandSender& commands,
                                                const std::string& session_id, VoiceStopReason reason,
                                                VoiceClock::time_point deadline, const WakeSender& wake_tx,
                                                async::Receiver<Wake>& wake_rx) {
    for (;;) {
        // A channel that is already closed gets no mark, since its pipeline will never see a
        // commit.
        if (!commands.is_closed()) {
            app.mark(session_id, "commit_requested",
                     orvane::json::dump_tree(nlohmann::json{{"reason", voice_stop_reason_log_name(reason)}}), true,
                     false);
        }
        auto sent = commands.try_send(qp::command::Commit{});
        if (sent) co_return CommitOffer::queued;
        // Other send errors, such as a full channel, are tried again until the deadline; only a
        // closed channel ends the attempts at once.
        if (sent.error().error.code == async::AsyncErrc::closed) co_return CommitOffer::closed;
        // Looked at after the attempt, so the commit is offered at least once even when the
        // deadline has already passed.
        if (app.clock->now() >= deadline) co_return CommitOffer::timed_out;
        // Nothing here signals that room became free, so the next try is timed. A wake meant for
        // something else, such as the turn's notifier, merely makes the retry come sooner, and
        // taking it here loses nothing because the callers look at the session's state before they
        // wait.
        app.clock->wake_at(app.clock->now() + kStopFallbackPoll, wake_tx);
        (void)co_await wake_rx.recv();
    }
}

// The cast cuts off fractions of a second: a limit of 12,900 ms reads as "12 s".
std::string stop_gave_up_message(std::chrono::milliseconds wait_limit) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait_limit).count();
    return "Voice turn did not finish within " + std::to_string(seconds) + " s";
}

// A turn whose stop gave up waiting: a pipeline that hangs must not take what the user said with
// it, so the words recognised so far wait on the floater as the turn's result (told there); with
// none, the session goes and its failure is marked. True when words were kept.
asio::awaitable<bool> give_up_on_turn(const VoiceApp& app, const FailedVoiceTurn& turn, bool polish_session,
                                      std::chrono::milliseconds wait_limit) {
    // The same text serves as the kept turn's message, the error mark and the caller's error, so
    // it is built from the limit the caller actually waited for.
    const std::string message = stop_gave_up_message(wait_limit);
    ORVANE_LOG_WARN(kSessionLog, "[VoiceInput] Stop gave up waiting for the turn session={} after={}s", turn.session_id,
                    std::chrono::duration_cast<std::chrono::seconds>(wait_limit).count());
    // Has to come before the release, which takes the session and its recognised words out of the
    // manager. Once words are kept, no error is marked for the turn.
    if (co_await keep_words_of_failed_turn(app, turn, nullptr, message)) co_return true;
    co_await release_abandoned_session(app, turn.session_id);
    // Polish and dictation turns end under different mark names, so the caller has to say which
    // kind this was; by now the record that could tell is gone.
    app.mark(turn.session_id, polish_session ? "polish_error" : "voice_error",
             orvane::json::dump_tree(nlohmann::json{{"message", message}}), false, true);
    co_return false;
}

// Holds the polish stop's deadline over a turn its pipeline finishes: woken when the turn ends (its
// record goes) or at the deadline, when a turn still there is given up on.
asio::awaitable<void> watch_committed_polish_turn(VoiceApp app, FailedVoiceTurn turn, VoiceClock::time_point deadline,
                                                  std::chrono::milliseconds wait_limit, async::Receiver<Wake> wake_rx) {
    for (;;) {
        {
            // The lock is held only for the look and freed before the wait, since the code that
            // finishes the turn needs the same manager. A missing or different session means this
            // turn is over, and the watch ends without a word.
            auto manager = co_await lock_manager(app);
            if (!*manager || !(*manager)->active || (*manager)->active->session_id != turn.session_id) co_return;
        }
        // Checked after the session, so a turn that finished just at the deadline is not given up
        // on. The caller has already asked the clock for a wake at that time.
        if (app.clock->now() >= deadline) break;
        (void)co_await wake_rx.recv();
    }
    // An error event goes out only when no words could be kept; kept words are already shown to
    // the user as the turn's result.
    if (!co_await give_up_on_turn(app, turn, true, wait_limit)) {
        app.events->error(turn.surface_generation, turn.client_id, turn.source_window,
                          stop_gave_up_message(wait_limit));
    }
}

}  // namespace

// The longest of the waits that apply, so the stop never gives up before the recognition service's
// own budget has run out. If the floor were 10 s and the margin 2 s, a 12 s budget would give 14 s
// and a 5 s budget would stay at 10 s. A polish session also has to cover the limit of the polish
// run.
std::chrono::milliseconds stop_wait_deadline(StopSessionKind kind, std::chrono::milliseconds post_commit_budget) {
    std::chrono::milliseconds limit = kStopWaitFloor;
    limit = std::max(limit, post_commit_budget + std::chrono::milliseconds(kStopWaitMargin));
    if (kind == StopSessionKind::polish)
        limit = std::max(limit, std::chrono::milliseconds(kPolishRunLimit + kStopWaitMargin));
    return limit;
}

// The release case leaves the switch and returns at the end, so a value outside the enumerators
// still yields a name. Without a default label, a compiler's switch warning can point at a newly
// added reason.
std::string_view voice_stop_reason_log_name(VoiceStopReason reason) {
    switch (reason) {
        case VoiceStopReason::vad_silence: return "VadSilence";
        case VoiceStopReason::cancel: return "Cancel";
        case VoiceStopReason::interrupt: return "Interrupt";
        case VoiceStopReason::ptt_release: break;
    }
    return "PttRelease";
}

// Whatever can fail without a session is done before admission, where a plain co_return is enough.
// From admission to attach, failures go through the `fail` lambda, which also clears the session
// record. A repeated start by the same owner normally gets the running session's id instead of an
// error.
asio::awaitable<StartResult> start_voice_session(VoiceApp app, StartVoiceSessionRequest request) {
    // Refers into the by-value request, which lives in the coroutine frame, so it stays valid
    // across every co_await below.
    const delivery::DeliveryGate& gate = request.delivery_gate;
    // 1. Voice process.
    if (!voice_process_check_passes(app, gate)) co_return std::unexpected(VoiceInputOperationError::cancelled());
    // 2. Managed shortcut source.
    ManagedShortcutSource managed_source;
    // A gate without a voice process generation, or a process no action owns, leaves the source at
    // its default of unmanaged.
    std::optional<std::string> owner;
    if (gate.voice_process_generation)
        owner = app.keyboard_profiles->active_voice_process_owner(*gate.voice_process_generation);
    if (owner) managed_source = app.keyboard_profiles->managed_shortcut_source_for_action(*owner);
    ORVANE_LOG_DEBUG(kSessionLog, "[VoiceInput] Managed shortcut source action_id={} source={} lighting_device_id={}",
                     owner.value_or("-"), managed_shortcut_source_name(managed_source.kind),
                     managed_source.lighting_device_id.value_or("-"));
    // 3. Early admission.
    std::uint64_t generation = 0;
    // Filled only when the caller names no generation. It is declared at function scope so that
    // each return before the commit gives the generation back.
    std::optional<ReservedSurfaceGeneration> reserved;
    // The active session is looked at before a generation is reserved, so a repeated or refused
    // start does not disturb the surface. A caller that brings its own generation skips this and
    // meets the same check at admission.
    if (!request.expected_surface_generation) {
        {
            auto manager = co_await lock_manager(app);
            if (*manager && (*manager)->active) {
                if (same_voice_owner(*(*manager)->active, request.client_id, request.source_window)) {
                    co_return (*manager)->active->session_id;
                }
                co_return std::unexpected(VoiceInputOperationError::failed(std::string(kActiveForAnotherClient)));
            }
        }
        reserved.emplace(app.surface());
        generation = reserved->generation();
    } else {
        // This generation belongs to the caller, so a failing start does not roll it back.
        generation = *request.expected_surface_generation;
    }
    // 4. Surface check.
    if (!surface_check_passes(app, generation)) co_return std::unexpected(VoiceInputOperationError::superseded());
    // 5. Engine readiness.
    if (auto unready = co_await voice_engine_unready_message(app)) {
        // No session exists yet, so returning is the whole cleanup; the destructor of `reserved`
        // gives back a generation reserved above.
        co_return std::unexpected(VoiceInputOperationError::failed(std::move(*unready)));
    }
    // 6. Identity.
    const std::string session_id = new_session_id();
    // Any activation other than "kws" counts as "ptt", including unknown text.
    const std::string activation = request.activation == "kws" ? "kws" : "ptt";
    const bool wake_word = activation == "kws";
    // 7. Polish context.
    std::optional<PreparedPolishContext> prepared_polish;
    // Done before admission, so an unknown template or another polish error leaves no session
    // behind.
    if (request.polish) {
        co_await app.polish_context->wait_for_templates();
        auto preparing = app.polish_context->prepare_polish_context(*request.polish);
        auto prepared = co_await std::move(preparing);
        if (!prepared) co_return std::unexpected(VoiceInputOperationError::failed(std::move(prepared.error())));
        prepared_polish = std::move(*prepared);
    }
    // 8, 9. Recognition context and its summary.
    co_await app.personalization->prepare_turn();
    auto asr = build_asr_context(app, request);
    // Made into text here because asr.context is moved into the seed command further down, while
    // the mark that carries this summary is written only after the trace begins.
    const std::string asr_summary = orvane::json::dump_tree(
        nlohmann::json{{"hotwordCount", asr.hotword_count}, {"hintCount", asr.context.hints.size()}});
    // 10. Recognition settings.
    auto recognition = app.cloud_voice->resolve_cloud_voice_runtime(request.asr_model);
    // The last failure that needs no session cleanup; recognition settings are resolved up front
    // so that an admitted session has what its pipeline needs.
    if (!recognition) {
        co_return std::unexpected(
            VoiceInputOperationError::failed("Failed to build ASR config: " + recognition.error()));
    }
    // 11, 12. Admission.
    auto cancel_flag = std::make_shared<std::atomic<bool>>(false);
    {
        // The awaits above let other starts and stops run, so the early look is out of date and
        // the manager is checked again.
        auto manager = co_await lock_manager(app);
        if (!*manager) co_return std::unexpected(VoiceInputOperationError::failed(std::string(kEngineNotInitialized)));
        if ((*manager)->active) {
            // Two starts of the same owner may have raced past the early check; the later one
            // takes over the id of the one that was admitted.
            if (same_voice_owner(*(*manager)->active, request.client_id, request.source_window)) {
                co_return (*manager)->active->session_id;
            }
            co_return std::unexpected(VoiceInputOperationError::failed(std::string(kActiveForAnotherClient)));
        }
    }
    // From here on a reserved generation is no longer given back, whatever happens to this start.
    // False means a newer generation has begun, and the start must not take the surface from it.
    const bool surface_current = reserved ? reserved->commit() : surface_check_passes(app, generation);
    if (!surface_current) co_return std::unexpected(VoiceInputOperationError::superseded());
    {
        // The lock was free during the commit, so the conditions are tested once more, this time
        // under the same lock that stores the session. Nothing can come between these checks and
        // the admission.
        auto manager = co_await lock_manager(app);
        if (!*manager) co_return std::unexpected(VoiceInputOperationError::failed(std::string(kEngineNotInitialized)));
        if (!voice_process_check_passes(app, gate)) co_return std::unexpected(VoiceInputOperationError::cancelled());
        if (!surface_check_passes(app, generation)) co_return std::unexpected(VoiceInputOperationError::superseded());
        // At this point any active session refuses the start, even one of the same owner.
        if ((*manager)->active) {
            co_return std::unexpected(VoiceInputOperationError::failed(std::string(kActiveForAnotherClient)));
        }
        // Filled completely before it is moved into the manager. It has no command sender until
        // the attach step, so a stop that comes in between finds no channel to commit to and does
        // not wait for one.
        ActiveVoiceSession session;
        session.voice_process_generation = gate.voice_process_generation;
        session.lease_revision = gate.lease_revision;
        session.surface_generation = generation;
        session.session_id = session_id;
        session.source_window = request.source_window;
        session.client_id = request.client_id;
        // The endpoint text is taken over only for a session whose endpoint is managed; otherwise
        // the field keeps its default.
        if (request.endpoint_managed) session.endpoint_text = request.endpoint_text;
        session.prepared_polish = prepared_polish;
        // Shared with this start, which can therefore still see a cancel after the record has been
        // removed from the manager.
        session.cancel_flag = cancel_flag;
        session.audio_source = request.audio_source;
        session.endpoint_managed = request.endpoint_managed;
        session.deliver_on_auto_complete = request.deliver_on_auto_complete;
        (*manager)->active = std::move(session);
    }
    // Captures the coroutine's locals by reference, so it must be awaited right here and never be
    // spawned or stored.
    auto fail = [&](std::string text) -> asio::awaitable<StartResult> {
        auto error = co_await fail_after_admission(app, session_id, cancel_flag, gate, generation, std::move(text));
        co_return std::unexpected(std::move(error));
    };
    // 13. Pipeline.
    auto [command_tx, command_rx] = async::make_channel<PipelineCommand>(kSessionCommandCapacity);
    // Only the dictation pipeline takes these options; the polish pipeline is built from the
    // prepared context and the recognition settings.
    const qp::PipelineOptions options{std::nullopt, std::nullopt, 700};
    std::optional<qp::PipelineHandle> pipeline;
    // Replaced by the budget of the pipeline that is built, and stored in the session at attach,
    // where a stop reads it to work out its deadline.
    std::chrono::milliseconds post_commit_budget = quor::voice::kPostCommitDeadline;
    if (prepared_polish) {
        auto built = app.polish_pipeline->build_polish_pipeline(*prepared_polish, *recognition);
        if (!built) {
            std::string why = std::move(built.error());
            co_return co_await fail(std::move(why));
        }
        pipeline.emplace(std::move(built->pipeline));
        post_commit_budget = built->post_commit_budget;
    } else {
        auto built = app.pipelines->build_dictation_pipeline(options, *recognition);
        pipeline.emplace(std::move(built.pipeline));
        post_commit_budget = built.post_commit_budget;
    }
    // 14. Seed the pipeline with the recognition context.
    {
        // Counted before the context is moved away; the log line below needs the number.
        const std::size_t hints = asr.context.hints.size();
        // Braced initialisers are evaluated left to right, so the hotwords are read before the
        // context is moved from; the order matters. After this, asr.context must not be read
        // again.
        PipelineCommand seed = qp::command::UpdateContext{asr.context.hotwords, std::move(asr.context)};
        // The seed is sent before StartTurn in both branches below, so the context is in place
        // when the turn begins.
        auto seeded = co_await pipeline->send_command(std::move(seed));
        if (!seeded) {
            std::string why = "update dictation ASR context: " + seeded.error().display();
            co_return co_await fail(std::move(why));
        }
        ORVANE_LOG_INFO(kSessionLog, "[VoiceInput] {} pipeline seeded session_id={} hotwords={} hints={}",
                        prepared_polish ? "Polish" : "Dictation", session_id, asr.hotword_count, hints);
    }
    // 15. Audio.
    PipelineEventContext context{session_id,
                                 request.source_window,
                                 request.mode,
                                 generation,
                                 request.client_id,
                                 wake_word,
                                 request.audio_source == VoiceAudioSource::remote};
    // Stays empty for dictation. A polish turn notes both the wall-clock time, which can name the
    // start in a record, and a steady clock point, from which a duration can be measured even if
    // the system time is changed.
    std::optional<PipelinePolishTracker> tracker;
    if (prepared_polish) {
        tracker = PipelinePolishTracker{
            *prepared_polish, {}, {}, 0, false, orvane::now_rfc3339(), std::chrono::steady_clock::now()};
    }
    // With remote audio there is no host: the turn is started on the pipeline directly, and the
    // handle is moved into the loop only after that has worked.
    if (request.audio_source == VoiceAudioSource::remote) {
        PipelineCommand start = qp::command::StartTurn{};
        auto started = co_await pipeline->send_command(std::move(start));
        if (!started) {
            std::string why = "start remote dictation pipeline: " + started.error().display();
            co_return co_await fail(std::move(why));
        }
        spawn_pipeline_event_loop(app, std::move(*pipeline), std::move(command_rx), context, std::move(tracker));
    } else {
        // The pipeline is moved away here, so later commands have to go through the host. Opening
        // a microphone can take a while, and the cancel flag goes along so that a cancel can be
        // noticed meanwhile.
        auto host = co_await select_audio_host(app, managed_source, std::move(*pipeline), session_id, cancel_flag);
        if (!host) {
            std::string why = std::move(host.error());
            co_return co_await fail(std::move(why));
        }
        PipelineCommand start = qp::command::StartTurn{};
        // If this fails, the host is still owned here and is destroyed when the start returns.
        // Only after a successful StartTurn does the detached loop take it.
        auto started = co_await (*host)->send_command(std::move(start));
        if (!started) {
            std::string why = "start local audio pipeline host: " + started.error().display();
            co_return co_await fail(std::move(why));
        }
        spawn_audio_host_loop(app, std::move(*host), std::move(command_rx), context, std::move(tracker));
    }
    // 17. Trace.
    start_voice_latency_trace(*app.latency, *app.clock, app.events->sink(), session_id, generation,
                              request.source_window, request.mode, activation);
    // The polish and recognition contexts were ready long before the session's trace was begun, so
    // their marks are written now, from values set aside earlier.
    if (prepared_polish) app.mark(session_id, "polish_context_prepared", prepared_polish->summary_json, false, false);
    app.mark(session_id, "asr_context_ready", asr_summary, false, false);
    // 18. Attach.
    std::optional<VoiceInputOperationError> attach_error;
    {
        // The loop already runs detached, so a refusal is only noted under the lock, and the
        // Shutdown that ends the loop is sent once the lock is free. The session may have been
        // stopped, cancelled or replaced while the audio was being opened, which is why each
        // condition is tested again.
        auto manager = co_await lock_manager(app);
        auto holds_this = [&] {
            return *manager && (*manager)->active && (*manager)->active->session_id == session_id;
        };
        if (!*manager) {
            attach_error = VoiceInputOperationError::failed(std::string(kEngineNotInitialized));
        } else if (cancel_flag->load()) {
            // The record is left alone here: whoever set the flag removes it.
            attach_error = VoiceInputOperationError::cancelled();
        } else if (!voice_process_check_passes(app, gate)) {
            // The place may already hold another session, which must survive this start's failure.
            if (holds_this()) (*manager)->active.reset();
            attach_error = VoiceInputOperationError::cancelled();
        } else if (!surface_check_passes(app, generation)) {
            if (holds_this()) (*manager)->active.reset();
            attach_error = VoiceInputOperationError::superseded();
        } else if (!attach_turn_handle_if_id_matches((*manager)->active, session_id, command_tx)) {
            // Another session took the manager's place: this start keeps its own sender, to shut
            // its pipeline down below.
            attach_error = VoiceInputOperationError::cancelled();
        } else {
            (*manager)->active->post_commit_budget = post_commit_budget;
        }
    }
    // 19. Failure at attach.
    if (attach_error) {
        (void)command_tx.try_send(qp::command::Shutdown{});
        // Written after the trace was begun, so the failed start shows up as that trace's last
        // mark instead of leaving it open.
        app.mark(session_id, "voice_start_error",
                 orvane::json::dump_tree(nlohmann::json{{"message", attach_error->display()}}), false, true);
        co_return std::unexpected(std::move(*attach_error));
    }
    // 20. Success.
    const std::string_view audio = request.audio_source == VoiceAudioSource::remote ? "Remote" : "Local";
    // Reached only once the sender is attached, so from this mark on a stop can commit the turn.
    app.mark(session_id, "recording_started", orvane::json::dump_tree(nlohmann::json{{"audioSource", audio}}), false,
             false);
    ORVANE_LOG_INFO(kSessionLog,
                    "[VoiceInput] ASR session started id={} source_window={} mode={} activation={} "
                    "audio_source={} "
                    "asr_model={}",
                    session_id, request.source_window, request.mode, activation, audio,
                    request.asr_model.value_or("-"));
    ORVANE_LOG_INFO(kSessionLog, "[VoiceInput] Recording started (mode: {}, activation: {}, source: {}, audio={})",
                    request.mode, activation, request.source_window, audio);
    co_return session_id;
}

// Claims the session, commits its audio, waits for the result, picks the text and only then
// removes the record. On success the delivery gate and the target lease go to the caller for the
// delivery; on failure they are released here.
asio::awaitable<std::expected<StoppedVoiceSession, VoiceInputOperationError>> stop_voice_session(
    VoiceApp app, StopVoiceSessionRequest request) {
    using Error = VoiceInputOperationError;
    // Finding and marking the session.
    std::string session_id;
    // A copy of the turn's identity, so that a later step can still name the turn when the record
    // has been removed.
    FailedVoiceTurn turn;
    std::optional<HostCommandSender> host_commands;
    bool polish_session = false;
    std::chrono::milliseconds post_commit_budget = quor::voice::kPostCommitDeadline;
    auto [wake_tx, wake_rx] = async::make_channel<Wake>(8);
    {
        auto manager = co_await lock_manager(app);
        if (!*manager) co_return std::unexpected(Error::failed(std::string(kEngineNotInitialized)));
        if (!(*manager)->active) {
            // A caller that names a surface generation meant one particular session; that it is
            // gone counts as cancelled, whereas a general stop is told that nothing records.
            if (request.expected_surface_generation) co_return std::unexpected(Error::cancelled());
            co_return std::unexpected(Error::failed("Not recording"));
        }
        ActiveVoiceSession& session = *(*manager)->active;
        // A client id, when given, decides alone and the source window is not compared. Only
        // requests without one are matched by window.
        if (request.client_id) {
            if (session.client_id != request.client_id) {
                co_return std::unexpected(Error::failed("No active voice session for client"));
            }
        } else if (session.source_window != request.source_window) {
            co_return std::unexpected(
                Error::failed("No active voice session for source_window: " + request.source_window));
        }
        if (request.expected_surface_generation && session.surface_generation != request.expected_surface_generation) {
            co_return std::unexpected(Error::superseded());
        }
        // Claiming and flagging happen under one lock. The flag makes a polish commit arriving
        // later step back, and makes a start that has not attached yet end as cancelled.
        session.completion_claimed = true;
        session.cancel_flag->store(true);
        session_id = session.session_id;
        turn = {session.session_id, session.source_window, session.surface_generation.value_or(0), session.client_id};
        // A copy, so the channel can still be used after the record is removed. It is empty when
        // the stop comes before the start has attached its sender.
        host_commands = session.host_commands;
        polish_session = session.prepared_polish.has_value();
        post_commit_budget = session.post_commit_budget;
        // Registered under the same lock that read the session, so no change of the turn can slip
        // in between the look and the watch.
        session.turn_notifier->watch(wake_tx);
    }
    // Committing. The wait for room counts against the stop's deadline: a loop that no longer
    // drains the channel must not hold the stop forever.
    const auto wait_limit =
        stop_wait_deadline(polish_session ? StopSessionKind::polish : StopSessionKind::dictation, post_commit_budget);
    // One deadline covers both the offering of the commit and the wait for the result; time spent
    // on a full channel is taken from the wait.
    const auto deadline = app.clock->now() + wait_limit;
    app.clock->wake_at(deadline, wake_tx);
    bool timed_out = false;
    if (host_commands) {
        const CommitOffer offered =
            co_await offer_commit_until(app, *host_commands, session_id, request.reason, deadline, wake_tx, wake_rx);
        if (offered == CommitOffer::closed) {
            // The host is gone: nothing will finish this turn, so the session goes now.
            co_await release_abandoned_session(app, session_id);
            co_return std::unexpected(Error::failed("Failed to stop voice turn: channel closed"));
        }
        timed_out = offered == CommitOffer::timed_out;
    }
    // Waiting for the turn: woken by its result, its error or its removal; the poll is a fallback.
    std::optional<std::string> error, partial, segment_final, committed;
    // Each round reads the state first and sleeps afterwards, so a result that arrived while the
    // commit was being offered is found even if its wake has already been consumed.
    while (!timed_out) {
        {
            auto manager = co_await lock_manager(app);
            // Somebody else ended the session, for instance a cancel. The removal further down
            // then finds nothing, and the stop reports itself as cancelled.
            if (!*manager || !(*manager)->active || (*manager)->active->session_id != session_id) break;
            const ActiveVoiceSession& session = *(*manager)->active;
            if (session.error_text) {
                error = session.error_text;
                break;
            }
            // Remembered outside the lock as fallbacks for the final text, since the record may
            // change or go after this look.
            if (session.partial_text) partial = session.partial_text;
            if (session.segment_final_text) segment_final = session.segment_final_text;
            // A polish session's result is its polished text; an empty transcript is not polished.
            if (polish_session && session.polished_text) {
                committed = session.polished_text;
                break;
            }
            // For dictation any final ends the wait, even an empty one. For polish only a blank
            // final does: "hello" keeps waiting for the polished text, while "  " ends it, because
            // no polished text will follow.
            if (session.asr_final_text && (!polish_session || is_blank(*session.asr_final_text))) {
                committed = session.asr_final_text;
                break;
            }
        }
        // Without a channel, or with one whose loop has ended, no further result can be expected,
        // so the stop goes on with what has been recognised so far.
        if (!host_commands || host_commands->is_closed()) break;
        // Tested after the slots were read, so a result that comes in right at the deadline still
        // counts.
        if (app.clock->now() >= deadline) {
            timed_out = true;
            break;
        }
        // The notifier normally ends the wait sooner. The timed wake makes the loop look again at
        // the channel and the session even if no notification comes.
        app.clock->wake_at(app.clock->now() + kStopFallbackPoll, wake_tx);
        (void)co_await wake_rx.recv();
    }
    if (timed_out) {
        // Words kept end the stop quietly, as a turn that failed with words kept before it looked
        // does: the floater tells of them.
        if (co_await give_up_on_turn(app, turn, polish_session, wait_limit))
            co_return std::unexpected(Error::cancelled());
        co_return std::unexpected(Error::failed(stop_gave_up_message(wait_limit)));
    }
    // Choosing the committed transcript (and, for a polish session, what was heard before it was
    // polished).
    std::string transcript;
    // Holds the recognised words, not the polished ones. A mere partial is not entered here; if
    // there is nothing better, the transcript chosen below stands in for it.
    std::optional<std::string> heard;
    bool turn_final_came = false;
    {
        // Read afresh, because slots may have been filled since the loop last looked. Polished
        // text ranks first, then the turn's final, the segment final and the partial.
        auto manager = co_await lock_manager(app);
        if (*manager && (*manager)->active && (*manager)->active->session_id == session_id) {
            const ActiveVoiceSession& session = *(*manager)->active;
            // A final that is only a diagnostic says nothing of the words: the earlier slots do.
            turn_final_came =
                session.asr_final_text && !split_asr_diagnostic_suffix(*session.asr_final_text).diagnostic;
            if (session.asr_final_text) {
                heard = session.asr_final_text;
            } else if (session.segment_final_text) {
                heard = session.segment_final_text;
            }
            if (polish_session && session.polished_text) {
                transcript = *session.polished_text;
            } else if (session.asr_final_text) {
                transcript = *session.asr_final_text;
            } else if (session.segment_final_text) {
                transcript = *session.segment_final_text;
            } else if (session.partial_text) {
                transcript = *session.partial_text;
            } else {
                transcript = committed.value_or("");
            }
        } else {
            transcript = committed.value_or("");
        }
    }
    // Resolving the final text.
    // The turn's final is the service's last word: a hypothesis it took back (an empty final after
    // a guessed "um") is never typed in its place.
    auto resolved = polish_session || turn_final_came ? resolve_final_text(transcript, std::nullopt, std::nullopt)
                                                      : resolve_final_text(transcript, segment_final, partial);
    // These two fallbacks apply only to a dictation without a usable final; the other path hands
    // the resolver neither a segment final nor a partial.
    if (resolved.used_provider_segment_final) {
        ORVANE_LOG_WARN(kSessionLog, "[VoiceInput] Using provider segment final fallback for stopped session={}",
                        session_id);
    }
    if (resolved.used_latest_partial) {
        ORVANE_LOG_WARN(kSessionLog, "[VoiceInput] Using latest partial fallback for stopped session={}", session_id);
    }
    auto final_split = split_asr_diagnostic_suffix(std::move(resolved.text));
    // For a polish session this is what was heard, while final_split holds the polished text. Both
    // lose their diagnostic suffix, so diagnostics reach neither the delivered text nor the
    // transcript.
    std::string asr_text = split_asr_diagnostic_suffix(polish_session && heard ? *heard : transcript).text;
    // Keeps the transcript in step with the delivered text when a fallback supplied the words:
    // with an empty transcript and "hello" resolved from the partial, the transcript becomes
    // "hello" too.
    if (!polish_session && is_blank(asr_text)) asr_text = final_split.text;
    if (final_split.diagnostic) {
        ORVANE_LOG_WARN(kSessionLog, "[VoiceInput] ASR diagnostic removed from final text session={} diagnostic={}",
                        session_id, *final_split.diagnostic);
    }
    // Removing the session.
    std::optional<ActiveVoiceSession> removed;
    {
        // Taking the record out under the lock decides who ends the session. If a cancel was
        // faster, this stop holds nothing and must not touch the gate or the lease.
        auto manager = co_await lock_manager(app);
        if (*manager && (*manager)->active && (*manager)->active->session_id == session_id) {
            removed = std::exchange((*manager)->active, std::nullopt);
        }
    }
    if (!removed) co_return std::unexpected(Error::cancelled());
    // Copied out, as the record is dropped a few lines below while the result still has to carry
    // the generation.
    const std::optional<std::uint64_t> surface_generation = removed->surface_generation;
    auto lease = app.delivery->take_active_target_lease(removed->delivery_gate());
    removed.reset();
    // The outcome.
    auto give_up = [&](const std::string& message) {
        // The way out for failures after removal: nobody else can reach the lease and the gate any
        // more, so they have to be released here or they would stay held.
        lease.lease.reset();
        (void)app.delivery->release_delivery_gate(lease.gate);
        return std::unexpected(Error::failed(message));
    };
    // An error reported by the turn outweighs any text that was recognised before it.
    if (error) {
        app.mark(session_id, polish_session ? "polish_error" : "voice_error",
                 orvane::json::dump_tree(nlohmann::json{{"message", *error}}), false, true);
        co_return give_up(*error);
    }
    // A diagnostic alone is a failure. Words followed by a diagnostic are still delivered, without
    // the suffix.
    if (is_blank(final_split.text) && final_split.diagnostic) {
        ORVANE_LOG_WARN(kSessionLog,
                        "[VoiceInput] ASR diagnostic produced no deliverable final text session={} "
                        "diagnostic={}",
                        session_id, *final_split.diagnostic);
        // Only dictation gets its error mark at this point.
        if (!polish_session) {
            app.mark(session_id, "voice_error",
                     orvane::json::dump_tree(nlohmann::json{{"message", *final_split.diagnostic}}), false, true);
        }
        co_return give_up(*final_split.diagnostic);
    }
    // An empty text without a diagnostic is no error: the user may have said nothing. The stop
    // succeeds with empty text, and the caller has to cope with that.
    if (is_blank(final_split.text)) {
        ORVANE_LOG_WARN(kSessionLog, "[VoiceInput] ASR final text empty after commit session={} reason={}", session_id,
                        voice_stop_reason_log_name(request.reason));
    }
    // A polish session gets no "voice_done" here, as the mark stands for the end of a dictation.
    if (!polish_session) {
        app.mark(session_id, "voice_done",
                 orvane::json::dump_tree(nlohmann::json{{"textChars", char_count(final_split.text)}}), false, true);
    }
    ORVANE_LOG_INFO(kSessionLog, "[VoiceInput] Recording stopped session={} text_chars={}", session_id,
                    char_count(final_split.text));
    ORVANE_LOG_DEBUG(kSessionLog, "[VoiceInput] Recording stopped, text: {}", excerpt(final_split.text));
    // The caller now owns the lease and the command sender and is responsible for the gate. The
    // texts are moved, so the character counts above had to be taken first.
    co_return StoppedVoiceSession{lease.gate,          surface_generation,     std::move(final_split.text),
                                  std::move(asr_text), std::move(lease.lease), std::move(host_commands)};
}

// Ends only the recording of a polish session: unlike a stop, it neither waits for the text nor
// removes the record. The pipeline finishes the turn on its own, and a detached watch enforces the
// deadline.
asio::awaitable<PolishCaptureCommit> commit_polish_capture(VoiceApp app, std::uint64_t surface_generation,
                                                           std::string source_window) {
    using Kind = PolishCaptureCommit::Kind;
    // True only for a polish session whose sender is attached and whose loop still receives; a
    // start that has not reached its attach step therefore counts as having no pipeline.
    const auto runs_polish_pipeline = [](const ActiveVoiceSession& session) {
        return session.prepared_polish && session.host_commands && !session.host_commands->is_closed();
    };
    {
        auto manager = co_await lock_manager(app);
        if (!*manager) co_return PolishCaptureCommit{Kind::failed, {}, std::string(kEngineNotInitialized)};
        if (!(*manager)->active) co_return PolishCaptureCommit{Kind::cancelled};
        const ActiveVoiceSession& session = *(*manager)->active;
        if (session.source_window != source_window) {
            co_return PolishCaptureCommit{
                Kind::failed, {}, "No active voice session for source_window: " + source_window};
        }
        if (session.surface_generation != surface_generation) co_return PolishCaptureCommit{Kind::superseded};
        if (!runs_polish_pipeline(session)) co_return PolishCaptureCommit{Kind::no_pipeline};
    }
    // A second look: the session may have been replaced while the lock was free.
    auto [wake_tx, wake_rx] = async::make_channel<Wake>(8);
    std::string session_id;
    FailedVoiceTurn turn;
    std::optional<HostCommandSender> commands;
    bool committed_before = false;
    std::chrono::milliseconds post_commit_budget = quor::voice::kPostCommitDeadline;
    {
        auto manager = co_await lock_manager(app);
        if (!*manager || !(*manager)->active || (*manager)->active->surface_generation != surface_generation) {
            co_return PolishCaptureCommit{Kind::superseded};
        }
        ActiveVoiceSession& session = *(*manager)->active;
        if (!runs_polish_pipeline(session)) co_return PolishCaptureCommit{Kind::no_pipeline};
        // A stop that claimed the session waits for its turn and hands it on itself.
        if (session.cancel_flag->load()) co_return PolishCaptureCommit{Kind::cancelled};
        // From here on the turn is known by its id, which a replacing session would not share.
        session_id = session.session_id;
        turn = {session.session_id, session.source_window, surface_generation, session.client_id};
        // The turn is the pipeline's to finish now, as a turn that ends by itself is; one that
        // already committed itself (the provider closed the utterance) is not committed twice.
        committed_before = session.completion_claimed;
        session.completion_claimed = true;
        session.endpoint_managed = true;
        session.polish_committed_by_stop = true;
        // Taken out of the record before it is called, so the pending completion can be aborted
        // only once.
        if (auto abort = std::exchange(session.completion_task, nullptr)) abort();
        commands = session.host_commands;
        post_commit_budget = session.post_commit_budget;
        session.turn_notifier->watch(wake_tx);
    }
    // The polish limit applies, since the turn includes the polish run that follows recognition.
    const auto wait_limit = stop_wait_deadline(StopSessionKind::polish, post_commit_budget);
    const auto deadline = app.clock->now() + wait_limit;
    app.clock->wake_at(deadline, wake_tx);
    // A turn that was claimed before goes straight to the watch, which then only waits for its
    // end.
    if (!committed_before) {
        const CommitOffer offered = co_await offer_commit_until(
            app, *commands, session_id, VoiceStopReason::ptt_release, deadline, wake_tx, wake_rx);
        // A commit that merely timed out is not treated as a failure here; only a closed channel
        // is.
        if (offered == CommitOffer::closed) {
            // The host is gone: nothing will finish this turn, so the session goes now.
            co_await release_abandoned_session(app, session_id);
            co_return PolishCaptureCommit{Kind::failed, {}, "Failed to stop voice turn: channel closed"};
        }
    }
    // A commit still not queued at the deadline finds the watch giving up at once.
    asio::co_spawn(app.executor,
                   watch_committed_polish_turn(app, std::move(turn), deadline, wait_limit, std::move(wake_rx)),
                   asio::detached);
    // The id is returned while the turn is still running, so "committed" is no promise of a
    // result.
    co_return PolishCaptureCommit{Kind::committed, std::move(session_id)};
}

// Removes the session at once, without waiting for a result, and returns the text that was already
// final. Mismatched requests are turned away before anything is changed.
asio::awaitable<std::expected<CancelledVoiceSession, std::string>> cancel_voice_session(
    VoiceApp app, std::string source_window, std::optional<std::string> client_id,
    std::optional<std::uint64_t> expected_surface_generation) {
    std::optional<ActiveVoiceSession> removed;
    {
        auto manager = co_await lock_manager(app);
        if (!*manager) co_return std::unexpected(std::string(kEngineNotInitialized));
        if (!(*manager)->active) co_return std::unexpected(std::string("Not recording"));
        const ActiveVoiceSession& session = *(*manager)->active;
        if (client_id) {
            if (session.client_id != client_id)
                co_return std::unexpected(std::string("No active voice session for client"));
        } else if (session.source_window != source_window) {
            co_return std::unexpected("No active voice session for source_window: " + source_window);
        }
        if (expected_surface_generation && session.surface_generation != expected_surface_generation) {
            co_return std::unexpected(std::string("Voice surface generation does not match the active session"));
        }
        (*manager)->active->cancel_flag->store(true);
        // The flag on the line above is set before the record leaves, and under the same lock, so
        // a start still in progress cannot see the session gone without also seeing the cancel.
        removed = std::exchange((*manager)->active, std::nullopt);
    }
    // Only settled text is returned: the turn's final, else the last segment final, else an empty
    // string. A partial is not passed on.
    std::string text = removed->asr_final_text ? *removed->asr_final_text : removed->segment_final_text.value_or("");
    const auto generation = removed->surface_generation;
    // The gate, the generation and the sender are all taken from the record before it is dropped.
    const auto gate = removed->delivery_gate();
    auto commands = std::move(removed->host_commands);
    removed.reset();
    // Even a session without surface ownership gives back its gate and stops its host.
    auto lease = app.delivery->take_active_target_lease(gate);
    lease.lease.reset();
    (void)app.delivery->release_delivery_gate(lease.gate);
    // These sends wait for room, unlike the try_send used for an abandoned session, and so happen
    // with the manager's lock free. Cancel goes first so that the turn is called off before the
    // loop is told to end.
    if (commands) {
        PipelineCommand cancel = qp::command::Cancel{0};
        (void)co_await commands->send(std::move(cancel));
        PipelineCommand shutdown = qp::command::Shutdown{};
        (void)co_await commands->send(std::move(shutdown));
        commands.reset();
    }
    // Checked last on purpose: the caller gets an error, but gate, lease and host have been dealt
    // with by then.
    if (!generation) co_return std::unexpected(std::string("Voice input session is missing surface ownership"));
    ORVANE_LOG_INFO(kSessionLog, "[VoiceInput] Recording cancelled source_window={}", source_window);
    co_return CancelledVoiceSession{std::move(text), *generation};
}

// Tries to turn a cancelled recording into a kept result. It returns false without touching the
// session when none is active, when the window or a given generation differs, or when the session
// has no surface generation.
asio::awaitable<bool> keep_words_of_cancelled_voice_session(VoiceApp app, std::string source_window,
                                                            std::optional<std::uint64_t> surface_generation) {
    FailedVoiceTurn turn;
    {
        auto manager = co_await lock_manager(app);
        if (!*manager || !(*manager)->active) co_return false;
        const ActiveVoiceSession& session = *(*manager)->active;
        // Without a surface generation there is no surface on which the kept words could be shown.
        if (session.source_window != source_window || !session.surface_generation) co_return false;
        if (surface_generation && session.surface_generation != surface_generation) co_return false;
        turn = {session.session_id, session.source_window, *session.surface_generation, session.client_id};
    }
    // Runs with the lock free and is given only the turn's identity, as the session may end
    // between the look above and this call.
    const bool kept = co_await keep_words_of_failed_turn(app, turn, nullptr, "Recording cancelled", true);
    if (kept) ORVANE_LOG_INFO(kSessionLog, "[VoiceInput] Recording cancelled source_window={}", source_window);
    co_return kept;
}

}  // namespace orvane::voice_input

/*
 * Holds at most one capture record and carries it from presentation through selection and
 * submission until it is dropped. mutex_ guards record_, while open_ and in_flight_ are atomics
 * that the closing checks read without the lock. submit accepts a capture only after
 * confirm_selection has stored a selection, and both release the large buffers they no longer
 * need. expire and close_if_monitor_gone check their reason under the lock, let it go and then
 * call close(), which locks again. Hooks other than clock are tested before use, so clock must be
 * set.
 */
#include "screenshot_quick_ask/quick_ask_session.hpp"

#include "base/log.hpp"
#include "orvane_desktop/operation_steps.hpp"
#include "platform/heap.hpp"

namespace orvane::screenshot_quick_ask {
namespace {

constexpr std::string_view kQuickAskSessionLog = "app_lib::screenshot_quick_ask";

// Frees a vector's storage, not just its length: the frame is up to 160 MB.
template <class T>
void release_storage(T& bytes) {
    // The temporary takes over the old buffer and frees it at the end of the statement; clear()
    // would keep the capacity.
    T().swap(bytes);
}

std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n\f\v");
    // Text of whitespace alone becomes empty, which submit refuses as blank.
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n\f\v");
    return std::string(text.substr(first, last - first + 1));
}

}  // namespace

// The record goes in before the flag goes up, so a reader that sees open_ set by this call does
// not come ahead of its record. A record already held is replaced.
void QuickAskSession::store_and_mark_open(QuickAskRecord record) {
    {
        std::lock_guard lock(mutex_);
        record_ = std::move(record);
    }
    open_.store(true);
}

// Drops the record without the closed event or any hook, unlike close().
void QuickAskSession::abandon_presentation() {
    open_.store(false);
    std::lock_guard lock(mutex_);
    record_.reset();
}

// The caller must hold mutex_ and have checked that record_ is set, as it is dereferenced at once.
// The image size stays valid after the pixels are released, because width and height are separate
// fields.
nlohmann::json QuickAskSession::snapshot_locked() const {
    const auto& r = *record_;
    nlohmann::json windows = nlohmann::json::array();
    for (const auto& w : r.windows) windows.push_back(screenshot_window_json(w));
    nlohmann::json out = nlohmann::json::object();
    out["captureId"] = r.capture_id;
    out["phase"] = r.selection ? "composing" : "selecting";
    out["imageWidth"] = r.frame.width;
    out["imageHeight"] = r.frame.height;
    out["windows"] = windows;
    out["selectedBounds"] = r.selection ? normalized_bounds_json(r.selection->bounds) : nlohmann::json(nullptr);
    out["hasThumbnail"] = r.selection.has_value();
    return out;
}

Result<nlohmann::json> QuickAskSession::confirm_selection(const std::string& capture_id,
                                                          const desktop::NormalizedBounds& bounds) {
    std::lock_guard lock(mutex_);
    if (!record_) return fail(std::string(kSessionMissing));
    if (auto refused = validate_quick_ask_record(record_->created_at, hooks_.clock(), record_->capture_id, capture_id))
        return fail(std::move(*refused));
    // The crop comes before any release, so refused bounds leave the frame whole and the user can
    // select again. Once it succeeds the full frame and the preview are given up, and the
    // thumbnail is the picture that submit sends.
    auto cropped = crop_quick_ask_selection(record_->frame, bounds);
    if (!cropped) return fail(std::move(cropped.error()));
    record_->selection = QuickAskSelection{bounds, std::move(*cropped)};
    release_storage(record_->frame.pixels);
    release_storage(record_->preview.png);
    platform::give_back_free_heap();
    std::optional<platform::MonitorInfo> found;
    if (hooks_.monitors) {
        const auto all = hooks_.monitors();
        found = find_monitor_by_key(all, record_->monitor_key);
    }
    auto monitor = desktop::screenshot_monitor_still_there(std::move(found));
    if (!monitor) return fail(std::move(monitor.error()));
    // Runs with mutex_ held, as does hooks_.monitors above, so neither hook may wait for a thread
    // that needs this session.
    if (hooks_.place_composer) hooks_.place_composer(place_screenshot_composer(*monitor, bounds));
    return snapshot_locked();
}

Result<std::string> QuickAskSession::image(const std::string& capture_id, QuickAskImageKind kind) {
    // Taken before the lock, so the reported latency includes waiting for it, and the record's age
    // is judged at the moment of the request.
    const auto started = hooks_.clock();
    std::lock_guard lock(mutex_);
    if (!record_) return fail(std::string(kSessionMissing));
    if (auto refused = validate_quick_ask_record(record_->created_at, started, record_->capture_id, capture_id))
        return fail(std::move(*refused));
    std::string bytes;
    if (kind == QuickAskImageKind::Thumbnail) {
        if (!record_->selection) return fail(std::string(kNoThumbnail));
        bytes = record_->selection->thumbnail.png;
    } else {
        bytes = record_->preview.png;
    }
    if (hooks_.latency)
        hooks_.latency("binary_image_ipc",
                       std::chrono::duration_cast<std::chrono::milliseconds>(hooks_.clock() - started), capture_id);
    return bytes;
}

Result<nlohmann::json> QuickAskSession::session() const {
    std::lock_guard lock(mutex_);
    if (!record_) return fail(std::string(kSessionMissing));
    // No id is passed in, so age is the only check; an expired record is reported here but not
    // dropped.
    if (hooks_.clock() - record_->created_at > kQuickAskLifetime) return fail(std::string(kSessionExpired));
    return snapshot_locked();
}

std::optional<std::string> QuickAskSession::active_capture_id() const {
    if (!open_.load()) return std::nullopt;
    std::lock_guard lock(mutex_);
    if (!record_) return std::nullopt;
    return record_->capture_id;
}

bool QuickAskSession::holds_frame() const {
    std::lock_guard lock(mutex_);
    // False once confirm_selection has released the pixels, even though the record is still there.
    return record_ && !record_->frame.pixels.empty();
}

void QuickAskSession::close() {
    // The exchange lets only one of several concurrent callers see true, so the closed event is
    // sent once per opening.
    const bool was_open = open_.exchange(false);
    if (was_open && hooks_.emit_companion) hooks_.emit_companion(kClosedEvent, nullptr);
    std::optional<QuickAskRecord> taken;
    {
        std::lock_guard lock(mutex_);
        // Moved out under the lock but destroyed after it, so freeing a large frame does not hold
        // up other callers.
        taken = std::exchange(record_, std::nullopt);
    }
    // A repeated close ends here, without collapsing the companion or releasing shortcuts again.
    if (!taken && !was_open) return;
    // The id is copied before the record goes, since the shortcuts hook needs it. The reset must
    // come before give_back_free_heap(), or the buffers would still be in use when it runs.
    const std::string capture_id = taken ? taken->capture_id : std::string();
    taken.reset();
    platform::give_back_free_heap();
    if (hooks_.present_companion_collapsed) hooks_.present_companion_collapsed();
    if (hooks_.release_voice_shortcuts) hooks_.release_voice_shortcuts(capture_id);
}

void QuickAskSession::expire(const std::string& capture_id) {
    {
        std::lock_guard lock(mutex_);
        // An expiry meant for an earlier capture finds another id here and leaves the current one
        // open.
        if (!record_ || record_->capture_id != capture_id) return;
    }
    log::write(log::Level::info, kQuickAskSessionLog, "[ScreenshotQuickAsk] expired capture_id=" + capture_id);
    close();
}

bool QuickAskSession::close_if_monitor_gone() {
    // A running submission is left alone even if its monitor is gone; true is returned only when
    // this call went on to close().
    if (!open_.load() || in_flight_.load() || !hooks_.monitors) return false;
    std::string capture_id;
    {
        std::lock_guard lock(mutex_);
        if (!record_) return false;
        capture_id = record_->capture_id;
        const auto all = hooks_.monitors();
        if (find_monitor_by_key(all, record_->monitor_key)) return false;
    }
    log::write(log::Level::info, kQuickAskSessionLog,
               "[ScreenshotQuickAsk] closed: its monitor is gone capture_id=" + capture_id);
    close();
    return true;
}

bool QuickAskSession::take_over_close(const std::function<void()>& close_later) const {
    if (!open_.load()) return false;
    // While a submission runs nothing is scheduled, yet the result is still true: it reports that
    // the session is open, not that a close was arranged.
    if (!in_flight_.load() && close_later) close_later();
    return true;
}

boost::asio::awaitable<std::expected<std::string, std::string>> QuickAskSession::submit(std::string capture_id,
                                                                                        std::string question,
                                                                                        Turn turn) {
    const std::string asked = trimmed(question);
    if (asked.empty()) co_return std::unexpected(std::string(kQuestionBlank));
    std::string png;
    {
        std::lock_guard lock(mutex_);
        if (!record_) co_return std::unexpected(std::string(kSessionMissing));
        if (auto refused =
                validate_quick_ask_record(record_->created_at, hooks_.clock(), record_->capture_id, capture_id))
            co_return std::unexpected(std::move(*refused));
        if (record_->submitted) co_return std::unexpected(std::string(kAlreadySubmitted));
        if (!record_->selection) co_return std::unexpected(std::string(kSelectFirst));
        // The thumbnail leaves the record for the time of the call; Settle puts its copy back if
        // the capture is kept.
        png = std::exchange(record_->selection->thumbnail.png, std::string());
        release_storage(record_->frame.pixels);
        release_storage(record_->preview.png);
        platform::give_back_free_heap();
        // Set under the same lock as the checks above, so of two quick Sends the second gets
        // kAlreadySubmitted. The block ends before the co_await, so the mutex is not held while
        // the model answers.
        record_->submitted = true;
        in_flight_.store(true);
    }
    // Held by the coroutine frame: a submission that ends any way at all (answered, failed, or
    // destroyed because the page went away) clears the flag, drops the capture and gives the
    // shortcuts back, so the companion window can always be closed afterwards. Only its own
    // capture is dropped: when the watchdog closed it meanwhile and a newer capture took the
    // slot, that one stays. A failure that the same question may meet no more (a timeout, the
    // service down, a refusal the user may answer by asking otherwise) keeps the capture as it was
    // before the Send instead, so that Send can ask again; its window and shortcuts stay with it.
    struct Settle {
        QuickAskSession* self;
        std::string capture_id;
        // A second copy of the picture, because the local png is moved into turn.
        std::string png;
        bool keep = false;
        ~Settle() {
            self->in_flight_.store(false);
            {
                std::lock_guard lock(self->mutex_);
                if (self->record_ && self->record_->capture_id == capture_id) {
                    if (keep && self->record_->selection) {
                        self->record_->selection->thumbnail.png = std::move(png);
                        self->record_->submitted = false;
                        // Skips the hook below, so a kept capture also keeps its shortcuts.
                        return;
                    }
                    self->record_.reset();
                }
            }
            if (self->hooks_.release_voice_shortcuts) self->hooks_.release_voice_shortcuts(capture_id);
        }
    } settle{this, capture_id, png};
    if (!turn) {
        settle.keep = true;
        co_return std::unexpected(std::string(kQuestionFailed));
    }
    auto answering = turn(asked, std::move(png));
    std::expected<std::string, TurnFailure> answered = co_await std::move(answering);
    // A failure outside the model call passes its own text through unchanged, and keep stays
    // false, so the capture is dropped.
    if (!answered && !answered.error().model_call) co_return std::unexpected(std::move(answered.error().error));
    if (!answered) {
        log::write(log::Level::warn, kQuickAskSessionLog,
                   "[ScreenshotQuickAsk] Dovuz Uvozeradi request failed: " + answered.error().error);
        ScreenshotFailureText told = screenshot_failure(answered.error().error);
        // Must be set before co_return, because ~Settle reads it on the way out. A plain timeout
        // gives true: the thumbnail returns and submitted is cleared. An image that is too large
        // gives false, and the record goes.
        settle.keep = told.capture_kept;
        co_return std::unexpected(std::move(told.text));
    }
    co_return std::move(*answered);
}

}  // namespace orvane::screenshot_quick_ask

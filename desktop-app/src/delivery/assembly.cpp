/*
 * Builds the delivery objects in dependency order and connects them by reference, raw pointer and
 * callback. The desktop parts come first, then paste and the target routes, then the delivery
 * state, and last the confirmation and floater lifecycle that work on it. One clipboard restorer
 * is shared between paste and the state's clipboard, so either side's work can be ordered against
 * restores still queued. Some callbacks reach members that are built later, so they must not run
 * during construction. Members are destroyed in reverse order of declaration, which both the
 * declarations in the header and the destructor have to respect.
 */
#include "delivery/assembly.hpp"

#include <cstdio>
#include <cstdlib>

#include <boost/asio/post.hpp>

#include "app_core/app_identity.hpp"
#include "base/logging.hpp"
#include "orvane_desktop/desktop_primitives.hpp"
#include "platform/desktop_backends.hpp"
#include "platform/directories.hpp"
#include "platform/focused_input.hpp"
#include "platform/input_activity.hpp"
#include "platform/input_synthesis.hpp"
#include "platform/process_facts.hpp"

namespace orvane::delivery {

namespace {

// The delivery state's clipboard. A text it puts on the clipboard is kept there for copy (a
// delivery that did not land): it goes there after every restore a paste already scheduled, so a
// paste that was not taken does not put the earlier contents back over the kept text.
class ClipboardKeptAfterRestores final : public platform::Clipboard {
public:
    // The restorer writes to the inner clipboard directly and not through this wrapper, so a drain
    // never leads back into it.
    ClipboardKeptAfterRestores(std::shared_ptr<platform::Clipboard> inner, std::shared_ptr<ClipboardRestorer> restorer)
        : inner_(std::move(inner)), restorer_(std::move(restorer)) {}
    // Reads pass straight through and may see a clipboard whose restore is still queued.
    Result<std::optional<std::string>> text(platform::Selection selection) override { return inner_->text(selection); }
    Result<void> set_text(platform::Selection selection, std::string text) override {
        // Say the user had A, a paste put B there and A is due back. Writing C without draining
        // would let the late restore of A replace C.
        restorer_->drain();
        return inner_->set_text(selection, std::move(text));
    }
    Result<void> clear() override {
        restorer_->drain();
        return inner_->clear();
    }
    Result<void> clear_selection(platform::Selection selection) override {
        restorer_->drain();
        return inner_->clear_selection(selection);
    }
    Result<void> set_png(std::string png) override {
        restorer_->drain();
        return inner_->set_png(std::move(png));
    }
    Result<platform::ClipboardSnapshot> snapshot() override { return inner_->snapshot(); }
    // Does not drain, unlike the other writing calls: it passes the given snapshot straight on.
    Result<void> restore(platform::ClipboardSnapshot snapshot) override { return inner_->restore(std::move(snapshot)); }
    Result<std::optional<platform::SelectionOwner>> owner(platform::Selection selection) override {
        return inner_->owner(selection);
    }
    Result<bool> hand_to_clipboard_manager(std::chrono::milliseconds bound) override {
        // No drain here; hand_clipboard_to_manager on the assembly drains before it hands over.
        return inner_->hand_to_clipboard_manager(bound);
    }
    void set_fetch_listener(FetchListener listener) override { inner_->set_fetch_listener(std::move(listener)); }
    // The restores still queued run first, so the snapshot holds what they gave back.
    platform::ClipboardTextExchange exchange_clipboard_text(std::string text, FetchListener listener) override {
        restorer_->drain();
        return inner_->exchange_clipboard_text(std::move(text), std::move(listener));
    }

private:
    std::shared_ptr<platform::Clipboard> inner_;
    std::shared_ptr<ClipboardRestorer> restorer_;
};

// The user's activity on the desktop as the delivery state watches it: what the platform sees
// lets go of the result's keys on the blocking pool, never on the watch's own thread.
class DesktopUserActivity final : public UserActivityWatch {
public:
    DesktopUserActivity(Runtime* runtime, std::function<void(std::string_view)> let_go, bool without_display) {
        auto watch = platform::make_input_activity_watch(
            [runtime, let_go = std::move(let_go)](platform::InputActivity activity) {
                // The name is captured as a view, so its text must outlive the posted call.
                const std::string_view what = platform::input_activity_name(activity);
                // Without a runtime there is no pool to post to, and let_go runs directly on the
                // thread that reports the activity.
                if (runtime)
                    boost::asio::post(runtime->blocking_executor(), [let_go, what] { let_go(what); });
                else
                    let_go(what);
            },
            {"Return", "Escape"});
        // A failed watch is not fatal: watch_ stays null and arm() does nothing. The log level
        // drops to debug where no display is expected.
        if (!watch) {
            ORVANE_LOG_AT(without_display ? log::Level::debug : log::Level::warn, "app_lib::delivery",
                          "[VoiceDelivery] a waiting result holds Enter and Escape until answered: {}",
                          watch.error().message());
            return;
        }
        watch_ = std::move(*watch);
    }
    void arm() override {
        if (watch_) watch_->arm();
    }

private:
    std::unique_ptr<platform::InputActivityWatch> watch_;
};

}  // namespace

DeliveryAssembly::DeliveryAssembly(DeliveryAssemblyParts parts) : parts_(std::move(parts)) {
    // The neighbours are the program's to give; a missing one is an assembly fault.
    if (!parts_.layers || !parts_.surface || !parts_.voice_process || !parts_.terminals || !parts_.agent ||
        !parts_.agent_generations || !parts_.signals) {
        // The constructor dereferences these parts below and cannot return an error, so it stops
        // the program with a message on stderr.
        std::fprintf(stderr, "delivery assembly: a required neighbour is missing\n");
        std::abort();
    }
    // Connections of its own on $DISPLAY, closed with the assembly.
    if (!parts_.windows) parts_.windows = platform::make_x11_desktop_windows();
    if (!parts_.launcher) parts_.launcher = platform::make_gio_app_launcher();
    if (!parts_.clipboard) parts_.clipboard = platform::make_x11_clipboard();
    if (!parts_.make_input) parts_.make_input = [] { return platform::make_input_synthesis(); };
    primitives_ = std::make_unique<desktop::DesktopPrimitives>(*parts_.windows, *parts_.launcher);
    frontmost_ = std::make_unique<DesktopFrontmostAppSource>(*primitives_);
    focus_ = std::make_unique<FocusProbe>(*frontmost_);
    // The profiles are built on a reference to these folders, so the fallback has to be set first.
    if (!parts_.directories) parts_.directories = platform::make_app_directories(std::string(app::kAppIdentifier));
    user_profiles_ = std::make_unique<UserDeliveryProfiles>(*parts_.directories);

    // The restorer, paste, focused steps and session routes share this one clock, so their timings
    // are measured on the same scale.
    desktop::FocusClock& clock = desktop::steady_focus_clock();
    // Shared by paste, the state's clipboard wrapper and this assembly, so a drain in one place
    // covers the restores that paste scheduled.
    restorer_ = std::make_shared<ClipboardRestorer>(parts_.clipboard, clock);
    PasteEnvironment environment;
    environment.clipboard = parts_.clipboard;
    environment.windows = parts_.windows;
    environment.main_thread = parts_.main_thread;
    environment.make_input = parts_.make_input;
    environment.restorer = restorer_;
    environment.clock = &clock;
    // These readers come from the platform layer and cannot be replaced through parts_, unlike the
    // clipboard, windows and key input.
    environment.processes = platform::system_process_facts();
    environment.focused_inputs = platform::shared_focused_input_reader();
    environment.make_activity_watch = [](platform::InputActivityWatch::Listener listener) {
        // Paste asks for no keys of its own, whereas the delivery state's watch names Return and
        // Escape.
        return platform::make_input_activity_watch(std::move(listener), {});
    };
    paste_ = std::make_unique<FocusedPaste>(std::move(environment));
    focused_ = std::make_unique<FocusedDeliverySteps>(
        *paste_, *parts_.layers,
        [primitives = primitives_.get()](const desktop::DesktopAppIdentity& identity) -> Result<std::string> {
            auto activated = primitives->activate_desktop_app(identity);
            if (!activated) return fail(activated.error().display_text());
            return std::move(*activated);
        },
        clock);
    checks_ = std::make_unique<ProbeFocusedTargetChecks>(*focus_, user_profiles_.get());
    routes_ = std::make_unique<SessionRoutes>(*parts_.terminals, *parts_.launcher, clock);
    // One layers object fills two places here, and the delivery state below receives the same
    // object, so all of them work on the same keyboard layer.
    target_ = std::make_unique<TargetDeliveryBackend>(
        parts_.runtime, TargetDeliveryParts{parts_.layers.get(), parts_.layers.get(), checks_.get(), parts_.agent.get(),
                                            focused_.get(), routes_.get(), parts_.launcher.get(), parts_.make_input});

    // The state gets this wrapper, while paste and the restorer stay on the plain clipboard.
    kept_clipboard_ = std::make_unique<ClipboardKeptAfterRestores>(parts_.clipboard, restorer_);
    // The state takes a reference to the activity watch, so the watch is built first. Its callback
    // looks up state_ only when it runs and must not fire before the next statement has set it.
    activity_ = std::make_unique<DesktopUserActivity>(
        parts_.runtime, [this](std::string_view what) { (void)state_->let_go_of_result_keys(what); },
        parts_.without_display);
    // The last service lets the state start paste's watch on a window, given by its number,
    // without knowing the paste class.
    state_ = std::make_unique<DeliveryState>(
        DeliveryServices{*parts_.surface, *parts_.voice_process, *parts_.layers, *parts_.agent_generations,
                         *kept_clipboard_, *focus_, *activity_, user_profiles_.get(),
                         [paste = paste_.get()](std::uint64_t window) { paste->watch_before_paste(window); }});
    // Without the agent conversation delivery no agent outcome comes back; the others are terminal.
    AgentConversationProjection project = [](const DeliveryOperationOutcome& outcome,
                                             const AgentDeliveryTerminal& terminal) {
        return settle_terminal_outcome(outcome, terminal).value_or(DeliveryOperationOutcome::discarded());
    };
    if (parts_.agent_projection) {
        // The projection is needed to build confirmation_, yet its callback calls confirmation_.
        // Going through the assembly breaks that circle, provided the factory only stores the
        // callback and does not call it.
        project = parts_.agent_projection(*state_, *parts_.signals,
                                          [this](std::uint64_t revision, std::optional<std::uint64_t> layer) {
                                              return confirmation_->complete_pending_delivery(revision, layer);
                                          });
    }
    confirmation_ = std::make_unique<DeliveryConfirmation>(*state_, *target_, *parts_.signals, std::move(project));
    lifecycle_ = std::make_unique<FloaterLifecycle>(*state_, *parts_.signals, parts_.dismiss_terminal);
    // A paste told as unproven may still show in its window: it is followed on the paste's own
    // thread, which ends before the confirmation goes.
    confirmation_->set_late_landing_watch([this](std::uint64_t revision) {
        paste_->start_following_late_landing(
            [this, revision] { return confirmation_->late_failure_still_told(revision); },
            [this, revision] { return confirmation_->tell_late_landing(revision); });
    });
}

// confirmation_ is declared after paste_ and so destroyed before it. The follow-up must end first,
// or its callbacks would reach a confirmation that is gone.
DeliveryAssembly::~DeliveryAssembly() { paste_->stop_late_landing(); }

void DeliveryAssembly::drain_clipboard_restores() { restorer_->drain(); }

void DeliveryAssembly::hand_clipboard_to_manager(std::chrono::milliseconds bound) {
    // Drained first so that the manager receives the user's restored contents and not text a paste
    // had put there for a moment.
    restorer_->drain();
    auto handed = parts_.clipboard->hand_to_clipboard_manager(bound);
    // An error is logged as a warning and a completed handover as information. A false result logs
    // nothing, and exit goes on in each case.
    if (!handed) {
        ORVANE_LOG_WARN("app_lib::delivery", "[VoiceDelivery] clipboard not handed over at exit: {}",
                        handed.error().message());
    } else if (*handed) {
        ORVANE_LOG_INFO("app_lib::delivery", "[VoiceDelivery] clipboard handed to the clipboard manager at exit");
    }
}

}  // namespace orvane::delivery

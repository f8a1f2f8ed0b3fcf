// The sound server's sources through libpulse: one short connection per listing on a main loop of
// its own, driven on the caller's thread until the list is complete, the server refuses, or the
// deadline passes (a server that accepts and then never answers must not hold the caller).

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>

#include <chrono>
#include <optional>

#include "platform/audio_sources.hpp"

namespace orvane::platform::audio {

namespace {

// Asks the PulseAudio server for its sources and returns them with name, description and a mark
// for monitors. PulseListing::run() connects, then turns the main loop on the calling thread;
// state_changed requests the list once the context is ready, and source_seen collects the entries.
// The callbacks report back through listing_, done_ and failed_, which need no lock because they
// run inside that same loop. PulseSourceList makes a new PulseListing for each call.
constexpr auto kListingDeadline = std::chrono::seconds(5);
constexpr pa_usec_t kListingPollStep = 100'000;  // µs

class PulseListing {
public:
    PulseListing() : loop_(pa_mainloop_new()) {}
    ~PulseListing() {
        // The context goes before the loop, since it works through that loop's API.
        if (context_ != nullptr) {
            pa_context_disconnect(context_);
            pa_context_unref(context_);
        }
        if (loop_ != nullptr) pa_mainloop_free(loop_);
    }
    PulseListing(const PulseListing&) = delete;
    PulseListing& operator=(const PulseListing&) = delete;

    // Good for one call per object: it sets context_, and the flags are not reset.
    Result<std::vector<AudioSource>> run() {
        if (loop_ == nullptr) return fail("the audio server is unreachable: cannot make a main loop");
        context_ = pa_context_new(pa_mainloop_get_api(loop_), "orvane-source-list");
        if (context_ == nullptr) return fail("the audio server is unreachable: cannot make a context");
        // Set before connecting, so no change of state goes by unseen.
        pa_context_set_state_callback(context_, &PulseListing::state_changed, this);
        // No autospawn: listing must not start a sound server the user does not run.
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return unreachable();
        const auto until = std::chrono::steady_clock::now() + kListingDeadline;
        while (!done_ && !failed_) {
            if (std::chrono::steady_clock::now() >= until) {
                // listing_ tells the two timeouts apart: a server that became ready but did not
                // finish, and one that never became ready.
                return fail(listing_ ? "the audio server did not list its sources in time"
                                     : "the audio server is unreachable: no answer in time");
            }
            if (pa_mainloop_prepare(loop_, static_cast<int>(kListingPollStep)) < 0 || pa_mainloop_poll(loop_) < 0 ||
                pa_mainloop_dispatch(loop_) < 0) {
                return fail("the audio server is unreachable: its main loop stopped");
            }
        }
        if (failed_) return unreachable();
        return std::move(sources_);
    }

private:
    std::unexpected<Error> unreachable() const {
        return fail(std::string("the audio server is unreachable: ") + pa_strerror(pa_context_errno(context_)));
    }

    static void state_changed(pa_context* context, void* user) {
        auto* self = static_cast<PulseListing*>(user);
        switch (pa_context_get_state(context)) {
            case PA_CONTEXT_READY:
                if (!self->listing_) {
                    self->listing_ = true;
                    pa_operation* op = pa_context_get_source_info_list(context, &PulseListing::source_seen, self);
                    if (op == nullptr) {
                        self->failed_ = true;
                    } else {
                        // Gives up our reference only; the request goes on and source_seen is
                        // still called.
                        pa_operation_unref(op);
                    }
                }
                break;
            case PA_CONTEXT_FAILED:
            case PA_CONTEXT_TERMINATED:
                // A connection that ends after the full list came is no failure.
                if (!self->done_) self->failed_ = true;
                break;
            default: break;
        }
    }

    static void source_seen(pa_context*, const pa_source_info* info, int eol, void* user) {
        auto* self = static_cast<PulseListing*>(user);
        // Two sources give three calls: two with eol 0 that carry an entry, then one with a
        // positive eol and no entry. A negative eol means the request failed.
        if (eol < 0) {
            self->failed_ = true;
            return;
        }
        if (eol > 0) {
            self->done_ = true;
            return;
        }
        if (info == nullptr || info->name == nullptr) return;
        AudioSource source;
        source.name = info->name;
        // An absent or empty description falls back to the name, so a listed source has a text to
        // show.
        source.description =
            info->description != nullptr && info->description[0] != '\0' ? info->description : info->name;
        source.monitor = info->monitor_of_sink != PA_INVALID_INDEX;
        self->sources_.push_back(std::move(source));
    }

    pa_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    bool listing_ = false;
    bool done_ = false;
    bool failed_ = false;
    std::vector<AudioSource> sources_;
};

class PulseSourceList final : public AudioSourceList {
public:
    Result<std::vector<AudioSource>> input_sources() override { return PulseListing().run(); }
};

}  // namespace

std::shared_ptr<AudioSourceList> make_system_audio_source_list() { return std::make_shared<PulseSourceList>(); }

}  // namespace orvane::platform::audio

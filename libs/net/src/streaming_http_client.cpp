/*
 * Streams the answers of HTTP POST requests to their sinks as they arrive, with one curl multi
 * handle driven by one background thread. Callers only queue work under the mutex and wake that
 * thread; its loop then adds or removes transfers, lets curl move bytes, reports finished ones and
 * checks deadlines. Sinks run on that thread with the mutex free, so a sink may itself start or
 * cancel transfers. A sink gets a head, chunks and an end, or a failure in place of whatever was
 * still to come; a cancelled transfer just goes quiet.
 */
#include "net/streaming_http_client.hpp"

#include <curl/curl.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "net/tls_trust.hpp"

namespace orvane::net {
namespace {

using Clock = std::chrono::steady_clock;
// How often deadlines are looked at while nothing happens on the sockets.
constexpr std::chrono::milliseconds kPollInterval{100};

// The local static in create runs this once, before the first handle is made.
struct CurlInit {
    CurlInit() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

// Whole seconds are shown as seconds: 30000 ms gives "30 s", while 1500 ms stays "1500 ms".
std::string limit_text(std::chrono::milliseconds limit) {
    if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + " s";
    return std::to_string(limit.count()) + " ms";
}

}  // namespace

struct StreamingHttpClient::Impl {
    // curl holds raw pointers into this object (callback data, error buffer, request body), so it
    // must keep its address and live at least as long as its handle is in use.
    struct Transfer {
        TransferId id = 0;
        StreamingRequest request;
        StreamLimits limits;
        StreamEventSink sink;
        CURL* easy = nullptr;
        curl_slist* headers = nullptr;
        Clock::time_point started;
        // The last sign of life: the start, a byte of the head or body, or progress of the upload.
        Clock::time_point last_activity;
        curl_off_t uploaded = 0;
        bool head_sent = false;
        std::atomic<bool> cancelled{false};
        char error_buffer[CURL_ERROR_SIZE] = {};
        Impl* owner = nullptr;

        // The easy handle goes first: it still refers to the header list, which curl does not
        // copy.
        ~Transfer() {
            if (easy) curl_easy_cleanup(easy);
            if (headers) curl_slist_free_all(headers);
        }
        // Called at the first body write, or from finish_done when the answer has no body, such as
        // a 204. By then the final status is known, so an interim 1xx is not reported.
        void send_head() {
            if (head_sent) return;
            head_sent = true;
            long status = 0;
            curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
            sink(StreamHead{static_cast<std::uint16_t>(status)});
        }
    };

    Options options;
    CURLM* multi = nullptr;
    // Guards to_start, to_cancel, known and stopping. The cancelled flag is atomic because the
    // curl callbacks read it without this lock.
    std::mutex mutex;
    std::deque<std::shared_ptr<Transfer>> to_start;
    std::deque<TransferId> to_cancel;
    std::map<TransferId, std::shared_ptr<Transfer>> known;  // every transfer not yet removed
    bool stopping = false;
    std::atomic<TransferId> next_id{1};
    std::map<TransferId, std::shared_ptr<Transfer>> active;  // the thread's own
    std::thread thread;

    Clock::time_point now() const { return options.clock ? options.clock() : Clock::now(); }

    // A return value other than n makes curl abort, which is how a cancel ends the transfer here.
    // An empty write sends the head but no chunk, and its 0 equals n, so it counts as success.
    static std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
        auto* t = static_cast<Transfer*>(user);
        const std::size_t n = size * count;
        if (t->cancelled.load()) return 0;
        t->send_head();
        t->last_activity = t->owner->now();
        if (n > 0) t->sink(StreamChunk{std::string(data, n)});
        return n;
    }

    static std::size_t on_header(char*, std::size_t size, std::size_t count, void* user) {
        auto* t = static_cast<Transfer*>(user);
        if (t->cancelled.load()) return 0;
        t->last_activity = t->owner->now();
        return size * count;
    }

    static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
        auto* t = static_cast<Transfer*>(user);
        // A large request body (a screenshot) still going out is not silence.
        if (uploaded > t->uploaded) {
            t->uploaded = uploaded;
            t->last_activity = t->owner->now();
        }
        // A cancel stops the transfer at curl's next look, whatever stage it is in.
        return t->cancelled.load() ? 1 : 0;
    }

    // Both deadline clocks start at the end of this call, so time spent queued in to_start does
    // not count.
    void setup(Transfer& t) {
        CURL* h = curl_easy_init();
        t.easy = h;
        t.owner = this;
        curl_easy_setopt(h, CURLOPT_URL, t.request.url.c_str());
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, t.error_buffer);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Impl::on_write);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Impl::on_header);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
        curl_easy_setopt(h, CURLOPT_PRIVATE, &t);
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Impl::on_progress);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(t.limits.connect.count()));
        // Another scheme, such as file, makes the transfer fail, and the sink gets that as a
        // StreamFailure.
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
        if (auto ca = extra_ca_file()) curl_easy_setopt(h, CURLOPT_CAINFO, ca->c_str());
        // The star turns proxies off for every host, even those set in the environment; the system
        // mode sets nothing, so curl reads the environment itself.
        switch (options.proxy_mode) {
            case ProxyMode::none: curl_easy_setopt(h, CURLOPT_NOPROXY, "*"); break;
            case ProxyMode::system: break;
            case ProxyMode::explicit_:
                curl_easy_setopt(h, CURLOPT_PROXY, options.proxy_url ? options.proxy_url->c_str() : "");
                curl_easy_setopt(h, CURLOPT_NOPROXY, "");
                break;
        }
        for (const auto& [name, value] : t.request.headers)
            t.headers = curl_slist_append(t.headers, (name + ": " + value).c_str());
        t.headers = curl_slist_append(t.headers, ("Content-Type: " + t.request.content_type).c_str());
        // No "Expect: 100-continue" round trip before the body.
        t.headers = curl_slist_append(t.headers, "Expect:");
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, t.headers);
        // curl keeps this pointer and copies nothing, so request.body must stay unchanged until
        // the transfer ends. The explicit size lets the body hold zero bytes.
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, t.request.body.data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.request.body.size()));
        t.started = now();
        t.last_activity = t.started;
    }

    // Does nothing for an id that is not active, as when a cancel arrives after the end. Must not
    // run inside a curl callback, where curl refuses to remove a handle; the callers here run
    // outside curl_multi_perform.
    void remove(TransferId id) {
        auto it = active.find(id);
        if (it == active.end()) return;
        curl_multi_remove_handle(multi, it->second->easy);
        active.erase(it);
        std::lock_guard lock(mutex);
        known.erase(id);
    }

    // The sink is told before the removal, because remove may drop the last reference to t.
    void fail(Transfer& t, std::string text) {
        const TransferId id = t.id;
        t.sink(StreamFailure{TransportError::request_failed(std::move(text))});
        remove(id);
    }

    // Both queues are taken under one lock, then worked on without it. A transfer cancelled before
    // its setup never reaches curl: it only leaves known, and the later remove finds nothing.
    void take_requests() {
        std::deque<std::shared_ptr<Transfer>> starting;
        std::deque<TransferId> cancelling;
        {
            std::lock_guard lock(mutex);
            starting.swap(to_start);
            cancelling.swap(to_cancel);
        }
        for (auto& t : starting) {
            if (t->cancelled.load()) {
                std::lock_guard lock(mutex);
                known.erase(t->id);
                continue;
            }
            setup(*t);
            curl_multi_add_handle(multi, t->easy);
            active.emplace(t->id, std::move(t));
        }
        for (TransferId id : cancelling) remove(id);
    }

    // Expired transfers are collected first, since fail erases from active and would break the
    // loop over it; the copied pointers also keep each one alive through fail. With a total of 60
    // s, an idle limit of 15 s and the last byte at 20 s, the idle limit strikes at 35 s. When
    // both have passed, only the total is reported.
    void check_deadlines() {
        const auto at = now();
        std::vector<std::shared_ptr<Transfer>> expired_total, expired_idle;
        for (auto& [id, t] : active) {
            if (t->cancelled.load()) continue;
            if (t->limits.total && at - t->started >= *t->limits.total) {
                expired_total.push_back(t);
            } else if (t->limits.idle && at - t->last_activity >= *t->limits.idle) {
                expired_idle.push_back(t);
            }
        }
        for (auto& t : expired_total)
            fail(*t, "request timed out: no complete answer within " + limit_text(*t->limits.total));
        for (auto& t : expired_idle) fail(*t, "request timed out: no data for " + limit_text(*t->limits.idle));
    }

    void finish_done() {
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
            if (msg->msg != CURLMSG_DONE) continue;
            Transfer* t = nullptr;
            curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &t);
            if (!t) continue;
            // Copied out now, because msg is no longer valid once remove takes the handle from the
            // multi handle.
            const CURLcode rc = msg->data.result;
            const TransferId id = t->id;
            if (t->cancelled.load()) {
                remove(id);
                continue;
            }
            // Only the transport counts here: a 500 answer also ends as a head, its body and
            // StreamEnd.
            if (rc == CURLE_OK) {
                t->send_head();
                t->sink(StreamEnd{});
                remove(id);
            } else {
                // curl's texts name hosts and ports, never a proxy's user name or password.
                fail(*t, t->error_buffer[0] ? t->error_buffer : curl_easy_strerror(rc));
            }
        }
    }

    void run() {
        for (;;) {
            {
                std::lock_guard lock(mutex);
                if (stopping) break;
            }
            take_requests();
            int running = 0;
            curl_multi_perform(multi, &running);
            finish_done();
            check_deadlines();
            int fds = 0;
            // A wakeup sent while the thread is busy elsewhere makes the next poll return at once,
            // so work queued after take_requests does not wait out the interval.
            curl_multi_poll(multi, nullptr, 0, static_cast<int>(kPollInterval.count()), &fds);
        }
        // On shutdown the remaining transfers end without any event. Their handles leave the multi
        // handle before the Transfer destructor cleans them up.
        for (auto& [id, t] : active) curl_multi_remove_handle(multi, t->easy);
        active.clear();
        std::lock_guard lock(mutex);
        known.clear();
        to_start.clear();
    }
};

std::expected<std::unique_ptr<StreamingHttpClient>, std::string> StreamingHttpClient::create(Options options) {
    static CurlInit init;
    if (options.proxy_mode == ProxyMode::explicit_) {
        if (!options.proxy_url) return std::unexpected(std::string("no proxy URL given"));
        // The same check the plain client applies to a proxy URL.
        HttpClientBuilder check;
        if (auto ok = check.set_proxy_url(*options.proxy_url); !ok) return std::unexpected(ok.error());
    }
    auto impl = std::make_unique<Impl>();
    impl->options = std::move(options);
    impl->multi = curl_multi_init();
    if (!impl->multi) return std::unexpected(std::string("curl_multi_init failed"));
    // The thread keeps a plain pointer: moving the unique_ptr leaves the Impl where it is, and the
    // destructor joins the thread before freeing it. The options and multi handle must be set
    // before the thread starts.
    Impl* raw = impl.get();
    impl->thread = std::thread([raw] { raw->run(); });
    return std::unique_ptr<StreamingHttpClient>(new StreamingHttpClient(std::move(impl)));
}

StreamingHttpClient::StreamingHttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Must not run from a sink, since sinks run on the very thread joined here. The multi handle is
// cleaned up last, after the thread has stopped using it.
StreamingHttpClient::~StreamingHttpClient() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    curl_multi_wakeup(impl_->multi);
    impl_->thread.join();
    curl_multi_cleanup(impl_->multi);
}

// Returns without waiting for the network; the sink may already be called before the caller has
// the id.
StreamingHttpClient::TransferId StreamingHttpClient::start(StreamingRequest request, StreamLimits limits,
                                                           StreamEventSink sink) {
    auto t = std::make_shared<Impl::Transfer>();
    t->id = impl_->next_id.fetch_add(1);
    t->request = std::move(request);
    t->limits = limits;
    t->sink = std::move(sink);
    const TransferId id = t->id;
    {
        std::lock_guard lock(impl_->mutex);
        impl_->known.emplace(id, t);
        impl_->to_start.push_back(std::move(t));
    }
    curl_multi_wakeup(impl_->multi);
    return id;
}

// An unknown or finished id is ignored. The flag silences the transfer and the queue entry has the
// thread remove it, but an event can still arrive after this returns if the thread had already
// passed its check of the flag.
void StreamingHttpClient::cancel(TransferId id) {
    {
        std::lock_guard lock(impl_->mutex);
        auto it = impl_->known.find(id);
        if (it == impl_->known.end()) return;
        it->second->cancelled = true;
        impl_->to_cancel.push_back(id);
    }
    curl_multi_wakeup(impl_->multi);
}

// Makes the loop take a turn at once, and so compare the deadlines with options.clock again; the
// poll itself waits in real time, whatever that clock says.
void StreamingHttpClient::wake() { curl_multi_wakeup(impl_->multi); }

}  // namespace orvane::net

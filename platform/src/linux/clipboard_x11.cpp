// The X11 selections (CLIPBOARD and PRIMARY) on a display connection and thread of our own. The
// thread serves what we offer to other programs (large contents in INCR steps) and carries out the
// callers' requests; a caller waits for its request's answer. Every conversion of another owner's
// contents, each INCR step included, has a one-second deadline.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <list>
#include <map>
#include <thread>

#include "base/log.hpp"
#include "platform/clipboard.hpp"
#include "platform/desktop_backends.hpp"
#include "posted_requests.hpp"
#include "x11_connection.hpp"

namespace orvane::platform {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Contents above this go out in INCR steps of this size, well under any server's request limit.
constexpr std::size_t kIncrChunk = 64 * 1024;

// Another owner's text is read whole, however large, up to this: an owner that sends INCR steps
// without end would otherwise grow our memory until the process dies.
constexpr std::size_t kForeignTextCap = 256u * 1024 * 1024;
// A whole INCR transfer, however many steps it takes, ends within this many step deadlines: an
// owner that keeps sending small steps just inside each deadline cannot hold the clipboard's
// thread (and every paste waiting for it) without end.
constexpr int kIncrTransferSteps = 30;

const char* const kTextTargets[] = {"UTF8_STRING", "TEXT", "text/plain;charset=utf-8", "STRING"};

bool is_text_target(const std::string& target) {
    return target == "UTF8_STRING" || target == "STRING" || target == "TEXT" || target == "COMPOUND_TEXT" ||
           target.starts_with("text/plain");
}

// Targets that describe or act on the selection instead of holding contents.
bool is_meta_target(const std::string& target) {
    return target == "TARGETS" || target == "TIMESTAMP" || target == "MULTIPLE" || target == "SAVE_TARGETS" ||
           target == "DELETE" || target == "INSERT_SELECTION" || target == "INSERT_PROPERTY";
}

std::string latin1_to_utf8(const std::string& in) {
    std::string out;
    for (unsigned char c : in) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// Text a Latin-1 reader can take: characters beyond it become "?".
std::string utf8_to_latin1(const std::string& in) {
    std::string out;
    for (std::size_t i = 0; i < in.size();) {
        const auto c = static_cast<unsigned char>(in[i]);
        std::size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        if (i + length > in.size()) length = 1;
        if (length == 1) {
            out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
        } else if (length == 2) {
            const unsigned cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(in[i + 1]) & 0x3Fu);
            out.push_back(cp < 0x100 ? static_cast<char>(cp) : '?');
        } else {
            out.push_back('?');
        }
        i += length;
    }
    return out;
}

// Snapshot items keep 32-bit units as 4 bytes; Xlib hands them over and takes them as longs.
std::string longs_to_units(const std::string& bytes) {
    std::string out;
    for (std::size_t i = 0; i + sizeof(long) <= bytes.size(); i += sizeof(long)) {
        long value = 0;
        std::memcpy(&value, bytes.data() + i, sizeof value);
        const auto unit = static_cast<std::uint32_t>(value);
        out.append(reinterpret_cast<const char*>(&unit), 4);
    }
    return out;
}

std::string units_to_longs(const std::string& units) {
    std::string out;
    for (std::size_t i = 0; i + 4 <= units.size(); i += 4) {
        std::uint32_t unit = 0;
        std::memcpy(&unit, units.data() + i, 4);
        const long value = static_cast<long>(unit);
        out.append(reinterpret_cast<const char*>(&value), sizeof value);
    }
    return out;
}

struct OfferedItem {
    Atom type = None;
    int format = 8;
    std::string data;  // as Xlib takes it (longs for format 32)
    bool operator==(const OfferedItem&) const = default;
};

struct Offer {
    Time time = CurrentTime;
    std::map<Atom, OfferedItem> items;
};

// An offer of ours that a later one replaced while the selection stayed ours. A program that
// handles a paste key late asks with the key's time, from before the offer now: it gets what is
// on offer now when that is what was on offer at its time (a text offered again), and is refused
// otherwise. Only small offers are kept whole; a large one only by its time.
struct EarlierOffer {
    Time time = CurrentTime;
    std::optional<std::map<Atom, OfferedItem>> items;
};
constexpr std::size_t kEarlierOffersKept = 4;
constexpr std::size_t kLargestEarlierOffer = 1u << 20;

// One INCR transfer to another program: the next step goes out when it deletes the property.
struct OutgoingIncr {
    Window requestor = None;
    Atom property = None;
    OfferedItem item;
    std::size_t offset = 0;
    Clock::time_point deadline;
    XSelectionRequestEvent request{};  // reported once the last step went out
};

// The outcome of reading another owner's contents.
enum class ReadStatus { Ok, Refused, TimedOut, TooLarge };

struct ReadOutcome {
    ReadStatus status = ReadStatus::Refused;
    x11::Property property;
};

class X11Clipboard final : public Clipboard {
public:
    X11Clipboard(std::string display_name, std::chrono::milliseconds conversion_deadline)
        : display_name_(std::move(display_name)), conversion_deadline_(conversion_deadline) {
        if (!requests_.ok()) fatal("cannot create the clipboard wake pipe");
        thread_ = std::thread([this] {
            loop();
            // Closed by the thread that read it: libX11 may keep the connection's reader state
            // with that thread, and a close from another after it ended was seen to wait for ever.
            disconnect();
        });
    }

    ~X11Clipboard() override {
        stop_ = true;
        requests_.wake();
        thread_.join();
    }

    Result<std::optional<std::string>> text(Selection selection) override {
        return requests_.call<Result<std::optional<std::string>>>(
            [this, selection]() -> Result<std::optional<std::string>> {
                ORVANE_TRY(connect());
                return read_text(selection_atom(selection));
            });
    }

    Result<void> set_text(Selection selection, std::string text) override {
        return requests_.call<Result<void>>([this, selection, text = std::move(text)]() -> Result<void> {
            ORVANE_TRY(connect());
            return take(selection_atom(selection), text_offer(text));
        });
    }

    // One request to the clipboard's thread instead of three: a paste waits for each.
    ClipboardTextExchange exchange_clipboard_text(std::string text, FetchListener listener) override {
        return requests_.call<ClipboardTextExchange>(
            [this, text = std::move(text), listener = std::move(listener)]() mutable -> ClipboardTextExchange {
                ClipboardTextExchange out{ClipboardSnapshot{}, {}, std::nullopt};
                if (auto connected = connect(); !connected) {
                    out.before = std::unexpected(connected.error());
                    return out;
                }
                out.before = read_snapshot();
                if (!out.before) return out;
                set_fetch_listener(std::move(listener));
                const Atom clipboard = atom("CLIPBOARD");
                out.set = take(clipboard, text_offer(text));
                // take() has just seen the selection ours: the owner is our window.
                if (out.set) {
                    out.owner =
                        SelectionOwner{window_, x11::client_id(display_, window_),
                                       has_xres_ ? static_cast<std::uint32_t>(::getpid()) : process_of(window_)};
                }
                return out;
            });
    }

    Result<void> clear() override {
        return requests_.call<Result<void>>([this]() -> Result<void> {
            ORVANE_TRY(connect());
            return take(atom("CLIPBOARD"), Offer{});
        });
    }

    Result<void> clear_selection(Selection selection) override {
        return requests_.call<Result<void>>([this, selection]() -> Result<void> {
            ORVANE_TRY(connect());
            return take(selection_atom(selection), Offer{});
        });
    }

    Result<void> set_png(std::string png) override {
        return requests_.call<Result<void>>([this, png = std::move(png)]() -> Result<void> {
            ORVANE_TRY(connect());
            Offer offer;
            offer.items[atom("image/png")] = OfferedItem{atom("image/png"), 8, png};
            return take(atom("CLIPBOARD"), std::move(offer));
        });
    }

    Result<ClipboardSnapshot> snapshot() override {
        return requests_.call<Result<ClipboardSnapshot>>([this]() -> Result<ClipboardSnapshot> {
            ORVANE_TRY(connect());
            return read_snapshot();
        });
    }

    Result<void> restore(ClipboardSnapshot snapshot) override {
        return requests_.call<Result<void>>([this, snapshot = std::move(snapshot)]() -> Result<void> {
            ORVANE_TRY(connect());
            Offer offer;
            for (const auto& item : snapshot.items) {
                if (is_meta_target(item.target)) continue;
                offer.items[atom(item.target.c_str())] = OfferedItem{
                    atom(item.type.c_str()), item.format, item.format == 32 ? units_to_longs(item.data) : item.data};
            }
            return take(atom("CLIPBOARD"), std::move(offer));
        });
    }

    Result<std::optional<SelectionOwner>> owner(Selection selection) override {
        return requests_.call<Result<std::optional<SelectionOwner>>>(
            [this, selection]() -> Result<std::optional<SelectionOwner>> {
                ORVANE_TRY(connect());
                const Window owner = XGetSelectionOwner(display_, selection_atom(selection));
                if (x11::is_lost(display_)) return fail(std::string(kClipboardOpenFailed));
                if (owner == None) return std::optional<SelectionOwner>{};
                // Our own window is this process's: the server would name it, at a round trip's
                // cost on the way of every paste.
                const std::uint32_t pid =
                    owner == window_ && has_xres_ ? static_cast<std::uint32_t>(::getpid()) : process_of(owner);
                return std::optional<SelectionOwner>{SelectionOwner{owner, x11::client_id(display_, owner), pid}};
            });
    }

    Result<bool> hand_to_clipboard_manager(std::chrono::milliseconds bound) override {
        return requests_.call<Result<bool>>([this, bound]() -> Result<bool> {
            // Never connected, or the display is gone: nothing is held.
            if (!display_ || x11::is_lost(display_)) return false;
            const Atom clipboard = atom("CLIPBOARD");
            auto offer = offers_.find(clipboard);
            if (offer == offers_.end() || offer->second.items.empty()) return false;
            if (XGetSelectionOwner(display_, clipboard) != window_) return false;
            const Atom manager = atom("CLIPBOARD_MANAGER");
            if (XGetSelectionOwner(display_, manager) == None) return false;
            const Atom save = atom("SAVE_TARGETS");
            XDeleteProperty(display_, window_, property_);
            XConvertSelection(display_, manager, save, property_, window_, CurrentTime);
            XFlush(display_);
            // The manager fetches what we offer meanwhile: those requests are served on the way.
            auto notified = wait_for(Clock::now() + bound, [&](const XEvent& e) {
                return e.type == SelectionNotify && e.xselection.requestor == window_ &&
                       e.xselection.selection == manager && e.xselection.target == save;
            });
            if (!notified) {
                return fail("the clipboard manager did not take the clipboard within " + std::to_string(bound.count()) +
                            " ms");
            }
            XDeleteProperty(display_, window_, property_);
            XFlush(display_);
            return notified->xselection.property != None;
        });
    }

    void set_fetch_listener(FetchListener listener) override {
        std::lock_guard lock(listener_mutex_);
        listener_ = std::move(listener);
    }

private:
    // --- the thread and its requests ----------------------------------------------------------

    void loop() {
        while (!stop_) {
            requests_.run_all();
            pump(Clock::now());
            if (stop_) break;
            pollfd fds[2] = {{display_ && !x11::is_lost(display_) ? ConnectionNumber(display_) : -1, POLLIN, 0},
                             {requests_.wake_fd(), POLLIN, 0}};
            int timeout = -1;
            if (!outgoing_.empty()) timeout = 100;  // INCR transfers expire
            if (::poll(fds, 2, timeout) < 0 && errno != EINTR) break;
            if (fds[1].revents & POLLIN) requests_.drain_wake();
        }
        requests_.run_all();
    }

    // --- the connection -------------------------------------------------------------------------

    Result<void> connect() {
        if (display_ && x11::is_lost(display_)) disconnect();
        if (display_) return {};
        display_ = x11::open_display(display_name_);
        if (!display_) return fail(x11::kNoDisplay);
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), -10, -10, 1, 1, 0, 0, 0);
        XSelectInput(display_, window_, PropertyChangeMask);
        property_ = atom("ORVANE_SELECTION");
        int event_base = 0;
        int error_base = 0;
        has_xres_ = XResQueryExtension(display_, &event_base, &error_base);
        XFlush(display_);
        return {};
    }

    void disconnect() {
        if (!display_) return;
        x11::close_display(display_);
        display_ = nullptr;
        window_ = None;
        offers_.clear();
        earlier_.clear();
        outgoing_.clear();
        atoms_.clear();
        atom_names_.clear();
    }

    Atom atom(const char* name) {
        auto it = atoms_.find(name);
        if (it != atoms_.end()) return it->second;
        const Atom value = XInternAtom(display_, name, False);
        atoms_.emplace(name, value);
        if (value != None) atom_names_.emplace(value, name);
        return value;
    }

    // A name the server gave once stays that atom's for the server's life: asked once per
    // connection. A fetch names its target this way while the requestor waits for the answer.
    std::string atom_name(Atom value) {
        if (value == None) return {};
        if (auto known = atom_names_.find(value); known != atom_names_.end()) return known->second;
        char* name = XGetAtomName(display_, value);
        if (!name) return {};
        std::string out = name;
        XFree(name);
        atom_names_.emplace(value, out);
        return out;
    }

    Atom selection_atom(Selection selection) {
        return selection == Selection::Primary ? XA_PRIMARY : atom("CLIPBOARD");
    }

    // The process behind a window: the server's own record of the client when it keeps one, else
    // _NET_WM_PID on the window or the nearest ancestor that has it.
    std::uint32_t process_of(Window window) {
        if (has_xres_) {
            if (const auto pid = x11::client_process(display_, window)) return pid;
        }
        for (Window w = window; w != None;) {
            if (const auto pid = x11::window_pid(display_, w)) return pid;
            Window root = None;
            Window parent = None;
            Window* children = nullptr;
            unsigned count = 0;
            if (XQueryTree(display_, w, &root, &parent, &children, &count) == 0) break;
            if (children) XFree(children);
            if (parent == root) break;
            w = parent;
        }
        return 0;
    }

    // --- events ---------------------------------------------------------------------------------

    // Handles every queued event; with `wanted`, stops at the first event it accepts and hands it
    // back instead of handling it.
    std::optional<XEvent> pump(Clock::time_point now, const std::function<bool(const XEvent&)>& wanted = {}) {
        if (!display_) return std::nullopt;
        while (!x11::is_lost(display_) && XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            if (wanted && wanted(event)) return event;
            handle(event);
        }
        std::erase_if(outgoing_, [&](const OutgoingIncr& t) { return t.deadline <= now; });
        if (x11::is_lost(display_)) {
            offers_.clear();
            earlier_.clear();
            outgoing_.clear();
        }
        return std::nullopt;
    }

    // Waits up to `deadline` for an event `wanted` accepts, serving other programs meanwhile.
    std::optional<XEvent> wait_for(Clock::time_point deadline, const std::function<bool(const XEvent&)>& wanted) {
        for (;;) {
            if (auto event = pump(Clock::now(), wanted)) return event;
            if (x11::is_lost(display_)) return std::nullopt;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return std::nullopt;
            pollfd fd{ConnectionNumber(display_), POLLIN, 0};
            if (::poll(&fd, 1, static_cast<int>(std::min<long>(left, outgoing_.empty() ? left : 100))) < 0 &&
                errno != EINTR) {
                return std::nullopt;
            }
        }
    }

    void handle(const XEvent& event) {
        switch (event.type) {
            case SelectionRequest: serve(event.xselectionrequest); break;
            case SelectionClear:
                // Asked again: a clear that was queued before we took the selection back is stale.
                if (XGetSelectionOwner(display_, event.xselectionclear.selection) != window_) {
                    offers_.erase(event.xselectionclear.selection);
                    earlier_.erase(event.xselectionclear.selection);
                }
                break;
            case PropertyNotify:
                if (event.xproperty.state == PropertyDelete)
                    continue_incr(event.xproperty.window, event.xproperty.atom);
                break;
            default: break;
        }
    }

    // --- offering -------------------------------------------------------------------------------

    Offer text_offer(const std::string& text) {
        Offer offer;
        const Atom utf8 = atom("UTF8_STRING");
        for (const char* target : kTextTargets) {
            offer.items[atom(target)] = std::string(target) == "STRING"
                                            ? OfferedItem{XA_STRING, 8, utf8_to_latin1(text)}
                                            : OfferedItem{utf8, 8, text};
        }
        return offer;
    }

    // A server time for taking ownership: the time of a property change on our window.
    Time server_time() {
        XChangeProperty(display_, window_, property_, XA_STRING, 8, PropModeAppend, nullptr, 0);
        XFlush(display_);
        auto event = wait_for(Clock::now() + conversion_deadline_, [&](const XEvent& e) {
            return e.type == PropertyNotify && e.xproperty.window == window_ && e.xproperty.atom == property_ &&
                   e.xproperty.state == PropertyNewValue;
        });
        return event ? event->xproperty.time : CurrentTime;
    }

    Result<void> take(Atom selection, Offer offer) {
        offer.time = server_time();
        XSetSelectionOwner(display_, selection, window_, offer.time);
        if (XGetSelectionOwner(display_, selection) != window_ || x11::is_lost(display_)) {
            return fail(std::string(kClipboardOpenFailed));
        }
        if (auto replaced = offers_.find(selection); replaced != offers_.end()) {
            std::size_t size = 0;
            for (const auto& [target, item] : replaced->second.items) size += item.data.size();
            auto& earlier = earlier_[selection];
            earlier.push_front(EarlierOffer{replaced->second.time, std::nullopt});
            if (size <= kLargestEarlierOffer) earlier.front().items = std::move(replaced->second.items);
            if (earlier.size() > kEarlierOffersKept) earlier.pop_back();
        } else {
            earlier_.erase(selection);
        }
        offers_[selection] = std::move(offer);
        return {};
    }

    // Whether what we offer now is what we offered at `time`, before it.
    bool offered_at(Atom selection, Time time, const Offer& now) const {
        const auto earlier = earlier_.find(selection);
        if (earlier == earlier_.end()) return false;
        for (const EarlierOffer& offer : earlier->second) {
            if (offer.time == CurrentTime || offer.time > time) continue;
            return offer.items && *offer.items == now.items;
        }
        return false;
    }

    void notify(const XSelectionRequestEvent& request, Atom property) {
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.display = display_;
        reply.xselection.requestor = request.requestor;
        reply.xselection.selection = request.selection;
        reply.xselection.target = request.target;
        reply.xselection.property = property;
        reply.xselection.time = request.time;
        XSendEvent(display_, request.requestor, False, NoEventMask, &reply);
    }

    void serve(const XSelectionRequestEvent& request) {
        auto offer = offers_.find(request.selection);
        // Old clients name no property: the target's name serves.
        const Atom property = request.property == None ? request.target : request.property;
        if (offer == offers_.end() || request.owner != window_ ||
            (request.time != CurrentTime && request.time < offer->second.time &&
             !offered_at(request.selection, request.time, offer->second))) {
            notify(request, None);
            return;
        }
        x11::clear_errors(display_);
        std::optional<PendingReport> answered;  // reported once the answer is out
        if (request.target == atom("TARGETS")) {
            std::vector<long> targets = {static_cast<long>(atom("TARGETS")), static_cast<long>(atom("TIMESTAMP")),
                                         static_cast<long>(atom("MULTIPLE"))};
            for (const auto& [target, item] : offer->second.items) targets.push_back(static_cast<long>(target));
            XChangeProperty(display_, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(targets.data()), static_cast<int>(targets.size()));
        } else if (request.target == atom("MULTIPLE")) {
            // Several targets at once, as (target, property) pairs in the request's property (how
            // a clipboard manager saves the clipboard). Each small one is written to its property;
            // the rest are marked refused (None) in the pairs written back.
            if (request.property == None) {
                notify(request, None);
                return;
            }
            auto pairs = x11::read_property(display_, request.requestor, property, AnyPropertyType, false);
            if (!pairs || pairs->format != 32) {
                notify(request, None);
                return;
            }
            std::vector<long> list(pairs->bytes.size() / sizeof(long));
            std::memcpy(list.data(), pairs->bytes.data(), list.size() * sizeof(long));
            for (std::size_t i = 0; i + 1 < list.size(); i += 2) {
                const auto target = static_cast<Atom>(list[i]);
                const auto into = static_cast<Atom>(list[i + 1]);
                auto item = offer->second.items.find(target);
                if (item == offer->second.items.end() || into == None || item->second.data.size() > kIncrChunk) {
                    list[i] = static_cast<long>(None);
                    continue;
                }
                const OfferedItem& data = item->second;
                const int unit = data.format == 32 ? static_cast<int>(sizeof(long)) : data.format / 8;
                XChangeProperty(display_, request.requestor, into, data.type, data.format, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(data.data.data()),
                                static_cast<int>(data.data.size() / static_cast<std::size_t>(unit)));
            }
            XChangeProperty(display_, request.requestor, property, pairs->type, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(list.data()), static_cast<int>(list.size()));
        } else if (request.target == atom("TIMESTAMP")) {
            const long time = static_cast<long>(offer->second.time);
            XChangeProperty(display_, request.requestor, property, XA_INTEGER, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&time), 1);
        } else if (auto item = offer->second.items.find(request.target); item != offer->second.items.end()) {
            const OfferedItem& data = item->second;
            if (data.data.size() > kIncrChunk) {
                XSelectInput(display_, request.requestor, PropertyChangeMask);
                const long size = static_cast<long>(data.data.size());
                XChangeProperty(display_, request.requestor, property, atom("INCR"), 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(&size), 1);
                std::erase_if(outgoing_, [&](const OutgoingIncr& t) {
                    return t.requestor == request.requestor && t.property == property;
                });
                outgoing_.push_back(
                    OutgoingIncr{request.requestor, property, data, 0, Clock::now() + conversion_deadline_, request});
            } else {
                // Described while the requestor still waits for the answer: once answered, it may
                // be gone (xclip exits), and with it the process behind it.
                answered = describe_fetch(request);
                x11::clear_errors(display_);
                const int unit = data.format == 32 ? static_cast<int>(sizeof(long)) : data.format / 8;
                XChangeProperty(display_, request.requestor, property, data.type, data.format, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(data.data.data()),
                                static_cast<int>(data.data.size() / static_cast<std::size_t>(unit)));
            }
        } else {
            notify(request, None);
            return;
        }
        // The answer goes out with the data, and one wait for the server tells whether the data
        // landed: a requestor that went away meanwhile (the only window the data can miss) takes
        // neither, is not reported and gets no further INCR steps.
        notify(request, property);
        if (x11::take_errors(display_)) {
            std::erase_if(outgoing_, [&](const OutgoingIncr& t) { return t.requestor == request.requestor; });
            return;
        }
        // Reported once the server has passed our answer on: a listener that goes on to type into
        // the requestor (a paste's Enter) must not overtake it.
        if (answered) answered->listener(answered->fetch);
    }

    void continue_incr(Window requestor, Atom property) {
        for (auto it = outgoing_.begin(); it != outgoing_.end(); ++it) {
            if (it->requestor != requestor || it->property != property) continue;
            const std::size_t left = it->item.data.size() - it->offset;
            const std::size_t chunk = std::min(left, kIncrChunk);
            const int unit = it->item.format == 32 ? static_cast<int>(sizeof(long)) : it->item.format / 8;
            x11::clear_errors(display_);
            XChangeProperty(display_, requestor, property, it->item.type, it->item.format, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(it->item.data.data() + it->offset),
                            static_cast<int>(chunk / static_cast<std::size_t>(unit)));
            const bool failed = x11::take_errors(display_);
            it->offset += chunk;
            it->deadline = Clock::now() + conversion_deadline_;
            // The empty step that ends the transfer has just gone out.
            if (chunk == 0 || failed) {
                XSelectInput(display_, requestor, NoEventMask);
                const XSelectionRequestEvent request = it->request;
                outgoing_.erase(it);
                if (!failed) report(request);
            }
            XFlush(display_);
            return;
        }
    }

    struct PendingReport {
        FetchListener listener;
        ClipboardFetch fetch;
    };

    // The fetch as the listener hears of it; nothing when no one listens.
    std::optional<PendingReport> describe_fetch(const XSelectionRequestEvent& request) {
        FetchListener listener;
        {
            std::lock_guard lock(listener_mutex_);
            listener = listener_;
        }
        if (!listener) return std::nullopt;
        ClipboardFetch fetch;
        fetch.selection = request.selection == XA_PRIMARY ? Selection::Primary : Selection::Clipboard;
        fetch.requestor_window = request.requestor;
        fetch.requestor_pid = process_of(request.requestor);
        fetch.requestor_client_id = x11::client_id(display_, request.requestor);
        fetch.target = atom_name(request.target);
        fetch.time = request.time;
        return PendingReport{std::move(listener), std::move(fetch)};
    }

    void report(const XSelectionRequestEvent& request) {
        if (auto pending = describe_fetch(request)) pending->listener(pending->fetch);
    }

    // --- reading another owner's contents -------------------------------------------------------

    ReadOutcome convert(Atom selection, Atom target, std::size_t limit) {
        XDeleteProperty(display_, window_, property_);
        XConvertSelection(display_, selection, target, property_, window_, CurrentTime);
        XFlush(display_);
        auto notified = wait_for(Clock::now() + conversion_deadline_, [&](const XEvent& e) {
            return e.type == SelectionNotify && e.xselection.requestor == window_ &&
                   e.xselection.selection == selection && e.xselection.target == target;
        });
        if (!notified) return {ReadStatus::TimedOut, {}};
        if (notified->xselection.property == None) return {ReadStatus::Refused, {}};
        auto first = x11::read_property(display_, window_, notified->xselection.property, AnyPropertyType, true);
        XFlush(display_);
        if (!first) return {ReadStatus::Refused, {}};
        if (first->type != atom("INCR")) {
            if (first->bytes.size() > limit) return {ReadStatus::TooLarge, {}};
            return {ReadStatus::Ok, std::move(*first)};
        }
        // INCR: each step arrives as a new value of the property; an empty one ends it.
        x11::Property whole;
        const auto transfer_deadline = Clock::now() + kIncrTransferSteps * conversion_deadline_;
        for (;;) {
            const auto step_deadline = std::min(Clock::now() + conversion_deadline_, transfer_deadline);
            auto step = wait_for(step_deadline, [&](const XEvent& e) {
                return e.type == PropertyNotify && e.xproperty.window == window_ && e.xproperty.atom == property_ &&
                       e.xproperty.state == PropertyNewValue;
            });
            if (!step) return {ReadStatus::TimedOut, {}};
            auto chunk = x11::read_property(display_, window_, property_, AnyPropertyType, true);
            XFlush(display_);
            if (!chunk) continue;
            if (chunk->bytes.empty()) break;
            whole.type = chunk->type;
            whole.format = chunk->format;
            whole.count += chunk->count;
            whole.bytes += chunk->bytes;
            if (whole.bytes.size() > limit) {
                // Let the owner finish on its own deadline: we stop listening.
                XDeleteProperty(display_, window_, property_);
                return {ReadStatus::TooLarge, {}};
            }
        }
        return {ReadStatus::Ok, std::move(whole)};
    }

    std::optional<std::string> property_text(const x11::Property& property) {
        if (property.format != 8) return std::nullopt;
        if (property.type == XA_STRING) return latin1_to_utf8(property.bytes);
        if (property.type == atom("COMPOUND_TEXT")) {
            XTextProperty text{};
            text.value = reinterpret_cast<unsigned char*>(const_cast<char*>(property.bytes.data()));
            text.encoding = property.type;
            text.format = 8;
            text.nitems = property.bytes.size();
            char** list = nullptr;
            int count = 0;
            std::optional<std::string> out;
            if (Xutf8TextPropertyToTextList(display_, &text, &list, &count) >= Success && list) {
                out = std::string();
                for (int i = 0; i < count; ++i) *out += list[i];
                XFreeStringList(list);
            }
            return out;
        }
        return property.bytes;  // UTF8_STRING and text/plain;charset=utf-8
    }

    Result<std::optional<std::string>> read_text(Atom selection) {
        const Window owner = XGetSelectionOwner(display_, selection);
        if (x11::is_lost(display_)) return fail(std::string(kClipboardOpenFailed));
        if (owner == None) return std::optional<std::string>{};
        if (owner == window_) {
            auto offer = offers_.find(selection);
            if (offer == offers_.end()) return std::optional<std::string>{};
            auto item = offer->second.items.find(atom("UTF8_STRING"));
            if (item == offer->second.items.end()) return std::optional<std::string>{};
            return std::optional<std::string>{item->second.data};
        }
        for (const char* target : {"UTF8_STRING", "STRING", "TEXT"}) {
            auto outcome = convert(selection, atom(target), kForeignTextCap);
            if (outcome.status == ReadStatus::TimedOut) return fail(std::string(kClipboardOpenFailed));
            if (outcome.status != ReadStatus::Ok) continue;
            if (auto text = property_text(outcome.property)) return std::optional<std::string>{std::move(*text)};
        }
        return std::optional<std::string>{};
    }

    Result<ClipboardSnapshot> read_snapshot() {
        const Atom clipboard = atom("CLIPBOARD");
        ClipboardSnapshot snapshot;
        const Window owner = XGetSelectionOwner(display_, clipboard);
        if (x11::is_lost(display_)) return fail(std::string(kClipboardOpenFailed));
        if (owner == None) return snapshot;
        if (owner == window_) {
            if (auto offer = offers_.find(clipboard); offer != offers_.end()) {
                for (const auto& [target, item] : offer->second.items) {
                    snapshot.items.push_back({atom_name(target), atom_name(item.type), item.format,
                                              item.format == 32 ? longs_to_units(item.data) : item.data});
                }
            }
            return snapshot;
        }
        auto targets = convert(clipboard, atom("TARGETS"), kClipboardSnapshotCap);
        if (targets.status == ReadStatus::TimedOut) return fail(std::string(kClipboardOpenFailed));
        if (targets.status != ReadStatus::Ok || targets.property.format != 32) {
            // An owner without a target list still has its text.
            auto text = read_text(clipboard);
            if (!text) return std::unexpected(text.error());
            if (*text) snapshot.items.push_back({"UTF8_STRING", "UTF8_STRING", 8, **text});
            return snapshot;
        }
        std::vector<Atom> names(targets.property.count);
        std::memcpy(names.data(), targets.property.bytes.data(), names.size() * sizeof(long));
        // Text first: when the whole does not fit, the text is what is kept.
        std::stable_partition(names.begin(), names.end(), [&](Atom a) { return is_text_target(atom_name(a)); });
        std::size_t total = 0;
        for (Atom target : names) {
            const std::string name = atom_name(target);
            if (name.empty() || is_meta_target(name)) continue;
            if (snapshot.text_only && !is_text_target(name)) continue;
            const std::size_t room = total < kClipboardSnapshotCap ? kClipboardSnapshotCap - total : 0;
            auto item = convert(clipboard, target, is_text_target(name) ? kForeignTextCap : room);
            if (item.status == ReadStatus::TimedOut) return fail(std::string(kClipboardOpenFailed));
            if (item.status == ReadStatus::TooLarge) {
                snapshot.text_only = true;
                continue;
            }
            if (item.status != ReadStatus::Ok) continue;
            total += item.property.bytes.size();
            snapshot.items.push_back(
                {name, atom_name(item.property.type), item.property.format,
                 item.property.format == 32 ? longs_to_units(item.property.bytes) : std::move(item.property.bytes)});
        }
        if (snapshot.text_only || total > kClipboardSnapshotCap) {
            snapshot.text_only = true;
            std::erase_if(snapshot.items, [](const auto& item) { return !is_text_target(item.target); });
            log::write(log::Level::warn, "platform::clipboard",
                       "clipboard contents exceed " + std::to_string(kClipboardSnapshotCap / (1024 * 1024)) +
                           " MiB: only its text is kept for restoring");
        }
        return snapshot;
    }

    std::string display_name_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    PostedRequests requests_;
    std::mutex listener_mutex_;
    FetchListener listener_;

    // The backend thread's alone.
    Display* display_ = nullptr;
    Window window_ = None;
    Atom property_ = None;
    bool has_xres_ = false;
    std::map<std::string, Atom> atoms_;
    std::map<Atom, std::string> atom_names_;
    std::map<Atom, Offer> offers_;                      // by selection
    std::map<Atom, std::deque<EarlierOffer>> earlier_;  // by selection, the latest first
    const std::chrono::milliseconds conversion_deadline_;
    std::list<OutgoingIncr> outgoing_;
};

}  // namespace

std::unique_ptr<Clipboard> make_x11_clipboard(const std::string& display,
                                              std::chrono::milliseconds conversion_deadline) {
    return std::make_unique<X11Clipboard>(display, conversion_deadline);
}

}  // namespace orvane::platform

// The software key remap's hook on X11. The source keys are grabbed on the root window (with any
// modifiers, so a key the user presses with Ctrl held is still taken) through a connection of the
// hook's own, which only the thread in run() touches; what the remap answers goes out through
// XTest on the same connection.
//
// A grabbed press makes the grab active: every later key event would come here, the ones we send
// included. So the keyboard is given back at once, before the answer is sent, and the source key's
// release is then read off the key state. The release itself reaches the focused window, which
// never saw the press; applications ignore such a release.
//
// XTest events carry no mark of who sent them, and one we send on a grabbed key would come back
// here instead of reaching the application. So a source key we send is ungrabbed for the moment
// of its press, and a press of a key we hold down ourselves (its auto-repeat) is not a source key
// event: rules never chain.

#include <X11/XF86keysym.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <cstring>
#include <set>

#include "platform/key_remap.hpp"
#include "synthetic_key_watchdog.hpp"
#include "x11_connection.hpp"

namespace orvane::platform {
namespace {

// The keysym each virtual-key code of the remap sends and takes.
KeySym keysym_of_virtual_key(RemapVirtualKey key) {
    if (key >= 0x30 && key <= 0x39) return XK_0 + (key - 0x30);
    if (key >= 0x41 && key <= 0x5A) return XK_a + (key - 0x41);
    if (key >= 0x70 && key <= 0x87) return XK_F1 + (key - 0x70);
    static const std::map<RemapVirtualKey, KeySym> named = {
        {0x08, XK_BackSpace},    {0x09, XK_Tab},        {0x0D, XK_Return},      {0x10, XK_Shift_L},
        {0x11, XK_Control_L},    {0x12, XK_Alt_L},      {0x1B, XK_Escape},      {0x20, XK_space},
        {0x21, XK_Prior},        {0x22, XK_Next},       {0x23, XK_End},         {0x24, XK_Home},
        {0x25, XK_Left},         {0x26, XK_Up},         {0x27, XK_Right},       {0x28, XK_Down},
        {0x2D, XK_Insert},       {0x2E, XK_Delete},     {0x5B, XK_Super_L},     {0x5C, XK_Super_R},
        {0x5E, XF86XK_PowerOff}, {0xA0, XK_Shift_L},    {0xA1, XK_Shift_R},     {0xA2, XK_Control_L},
        {0xA3, XK_Control_R},    {0xA4, XK_Alt_L},      {0xA5, XK_Alt_R},       {0xBA, XK_semicolon},
        {0xBB, XK_equal},        {0xBC, XK_comma},      {0xBD, XK_minus},       {0xBE, XK_period},
        {0xBF, XK_slash},        {0xC0, XK_grave},      {0xDB, XK_bracketleft}, {0xDC, XK_backslash},
        {0xDD, XK_bracketright}, {0xDE, XK_apostrophe},
    };
    auto found = named.find(key);
    return found == named.end() ? NoSymbol : found->second;
}

std::string key_label(RemapVirtualKey key) {
    const KeySym sym = keysym_of_virtual_key(key);
    const char* name = sym == NoSymbol ? nullptr : XKeysymToString(sym);
    if (name) return name;
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", key);
    return std::string("virtual key ") + hex;
}

struct ModifierGroup {
    std::uint8_t bit;
    KeySym syms[3];
};
constexpr ModifierGroup kModifierGroups[] = {
    {remap_modifier::kShift, {XK_Shift_L, XK_Shift_R, NoSymbol}},
    {remap_modifier::kControl, {XK_Control_L, XK_Control_R, NoSymbol}},
    {remap_modifier::kAlt, {XK_Alt_L, XK_Alt_R, XK_Meta_L}},
    {remap_modifier::kSuper, {XK_Super_L, XK_Super_R, NoSymbol}},
};

constexpr int kFollowIntervalMs = 10;

bool key_down(const char (&keys)[32], KeyCode code) { return (keys[code / 8] & (1 << (code % 8))) != 0; }

class X11KeyRemapHook final : public KeyRemapHook {
public:
    X11KeyRemapHook(std::string display_name, Display* display, int wake, std::map<KeyCode, RemapVirtualKey> sources,
                    std::map<RemapVirtualKey, KeyCode> codes)
        : display_name_(std::move(display_name)),
          display_(display),
          wake_(wake),
          sources_(std::move(sources)),
          codes_(std::move(codes)) {
        for (const ModifierGroup& group : kModifierGroups) {
            for (KeySym sym : group.syms) {
                if (sym == NoSymbol) continue;
                if (const KeyCode code = XKeysymToKeycode(display_, sym); code != 0)
                    modifier_codes_.emplace_back(code, group.bit);
            }
        }
    }

    ~X11KeyRemapHook() override {
        // Closing a connection whose server went away can wait for ever inside Xlib; its few bytes
        // are left as they are instead (never freed, so its address is never another's).
        if (display_ && !x11::is_lost(display_)) x11::close_display(display_);
        ::close(wake_);
    }

    Result<void> run(KeyRemapListener& listener, const std::function<void(Result<void>)>& started) override {
        if (stop_) {
            started(fail("the software remap was stopped before it started"));
            return {};
        }
        if (auto grabbed = grab_sources(); !grabbed) {
            close_requests();
            started(grabbed);
            return grabbed;
        }
        // Repeats of a held key then come as presses alone, without a release between them.
        Bool supported = False;
        XkbSetDetectableAutoRepeat(display_, True, &supported);
        XFlush(display_);
        started({});

        Result<void> outcome;
        pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_, POLLIN, 0}};
        while (!stop_) {
            serve_requests();
            read_events(listener);
            if (!x11::is_lost(display_)) follow_releases(listener);
            if (x11::is_lost(display_)) {
                outcome = fail("the X display connection was lost");
                break;
            }
            if (stop_) break;
            const int timeout_ms = down_.empty() ? -1 : kFollowIntervalMs;
            if (::poll(fds, 2, timeout_ms) < 0 && errno != EINTR) {
                outcome = fail(std::string("the software remap's wait failed: ") + std::strerror(errno));
                break;
            }
            if (fds[1].revents & POLLIN) {
                std::uint64_t count = 0;
                (void)::read(wake_, &count, sizeof count);
            }
        }
        close_requests();
        finish(listener);
        return outcome;
    }

    void stop() override {
        stop_ = true;
        wake();
    }

    Result<void> send(std::span<const RemapKeyStroke> strokes) override {
        auto request = std::make_shared<Request>();
        request->strokes.assign(strokes.begin(), strokes.end());
        auto answer = request->done.get_future();
        {
            std::lock_guard lock(requests_mutex_);
            if (requests_closed_) return fail("the software remap has ended");
            requests_.push_back(request);
        }
        wake();
        return answer.get();
    }

private:
    struct Request {
        std::vector<RemapKeyStroke> strokes;
        std::promise<Result<void>> done;
    };

    void wake() {
        const std::uint64_t one = 1;
        while (::write(wake_, &one, sizeof one) < 0 && errno == EINTR) {
        }
    }

    Result<void> grab_sources() {
        const Window root = DefaultRootWindow(display_);
        for (const auto& [code, key] : sources_) {
            x11::clear_errors(display_);
            // Any modifiers: the user's held Ctrl combines with the rule's output, and neither
            // Caps Lock nor Num Lock hides the key.
            XGrabKey(display_, code, AnyModifier, root, False, GrabModeAsync, GrabModeAsync);
            if (x11::take_errors(display_)) {
                ungrab_sources();
                if (x11::is_lost(display_)) return fail("the X display connection was lost");
                return fail("Unable to take the key " + key_label(key) +
                            " for the software remap: another program holds it");
            }
            grabbed_.insert(code);
        }
        return {};
    }

    void ungrab_sources() {
        const Window root = DefaultRootWindow(display_);
        for (KeyCode code : grabbed_) XUngrabKey(display_, code, AnyModifier, root);
        grabbed_.clear();
        x11::take_errors(display_);
    }

    void serve_requests() {
        for (;;) {
            std::shared_ptr<Request> request;
            {
                std::lock_guard lock(requests_mutex_);
                if (requests_.empty()) return;
                request = std::move(requests_.front());
                requests_.pop_front();
            }
            request->done.set_value(send_strokes(request->strokes));
        }
    }

    void close_requests() {
        std::deque<std::shared_ptr<Request>> left;
        {
            std::lock_guard lock(requests_mutex_);
            requests_closed_ = true;
            left.swap(requests_);
        }
        for (auto& request : left) request->done.set_value(fail("the software remap has ended"));
    }

    std::uint8_t held_modifiers() {
        char keys[32] = {};
        XQueryKeymap(display_, keys);
        std::uint8_t held = 0;
        for (const auto& [code, bit] : modifier_codes_) {
            if (key_down(keys, code)) held |= bit;
        }
        return held;
    }

    void read_events(KeyRemapListener& listener) {
        while (!x11::is_lost(display_) && XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type == MappingNotify) {
                XRefreshKeyboardMapping(&event.xmapping);
                continue;
            }
            if (event.type != KeyPress && event.type != KeyRelease) continue;
            const auto code = static_cast<KeyCode>(event.xkey.keycode);
            auto source = sources_.find(code);
            if (source == sources_.end()) continue;
            if (event.type == KeyPress) {
                // The keyboard goes back to the focused window before anything is sent to it.
                XUngrabKeyboard(display_, CurrentTime);
                // Our own key's repeat is not a source key event.
                if (sent_down_.contains(code)) continue;
                down_.insert(code);
                report(listener, source->second, RemapKeyDirection::down, held_modifiers());
            } else {
                down_.erase(code);
                report(listener, source->second, RemapKeyDirection::up, 0);
            }
        }
    }

    // A held source key's release goes to the focused window once the keyboard was given back;
    // it is seen here in the key state.
    void follow_releases(KeyRemapListener& listener) {
        if (down_.empty()) return;
        char keys[32] = {};
        XQueryKeymap(display_, keys);
        std::vector<KeyCode> released;
        for (KeyCode code : down_) {
            if (!key_down(keys, code)) released.push_back(code);
        }
        for (KeyCode code : released) {
            down_.erase(code);
            report(listener, sources_.at(code), RemapKeyDirection::up, 0);
        }
    }

    void report(KeyRemapListener& listener, RemapVirtualKey key, RemapKeyDirection direction, std::uint8_t held) {
        send_buffer_.clear();
        listener.on_source_key(key, direction, held, send_buffer_);
        if (!send_buffer_.empty()) (void)send_strokes(send_buffer_);
    }

    Result<void> send_strokes(std::span<const RemapKeyStroke> strokes) {
        if (x11::is_lost(display_)) return fail("the X display connection was lost");
        const Window root = DefaultRootWindow(display_);
        // A press of a key that is itself a source would come back here; it goes to the
        // application with its grab lifted for that moment.
        std::set<KeyCode> lifted;
        for (const RemapKeyStroke& stroke : strokes) {
            auto code = codes_.find(stroke.key);
            if (code == codes_.end()) continue;
            if (stroke.direction == RemapKeyDirection::down && grabbed_.contains(code->second) &&
                lifted.insert(code->second).second) {
                XUngrabKey(display_, code->second, AnyModifier, root);
            }
        }
        bool all_known = true;
        for (const RemapKeyStroke& stroke : strokes) {
            auto code = codes_.find(stroke.key);
            if (code == codes_.end()) {
                all_known = false;
                continue;
            }
            const bool down = stroke.direction == RemapKeyDirection::down;
            // The server repeats a key held through XTest by itself; pressing it again as well
            // would repeat it twice as fast as the user's own keys.
            if (down && sent_down_.contains(code->second)) continue;
            // Noted before it goes down: the watchdog lets go of it if the program dies holding it.
            if (down) x11::note_synthetic_key(display_name_, code->second, true);
            XTestFakeKeyEvent(display_, code->second, down ? True : False, CurrentTime);
            if (down) {
                sent_down_.insert(code->second);
            } else {
                sent_down_.erase(code->second);
                released_.push_back(code->second);
            }
        }
        for (KeyCode code : lifted) XGrabKey(display_, code, AnyModifier, root, False, GrabModeAsync, GrabModeAsync);
        x11::take_errors(display_);
        if (x11::is_lost(display_)) return fail("the X display connection was lost");
        for (KeyCode code : released_) x11::note_synthetic_key(display_name_, code, false);
        released_.clear();
        if (!all_known) return fail("a key of the software remap has no key on this keyboard");
        return {};
    }

    // Lets go of everything the remap holds, and of any key sent down and not yet up, then gives
    // the source keys back. On a lost connection the keys are let go of through a new one, so a
    // server that is still there does not keep them down.
    void finish(KeyRemapListener& listener) {
        std::vector<RemapKeyStroke> releases = listener.on_hook_ending();
        std::set<KeyCode> released;
        for (const RemapKeyStroke& stroke : releases) {
            if (auto code = codes_.find(stroke.key); code != codes_.end()) released.insert(code->second);
        }
        std::map<KeyCode, RemapVirtualKey> by_code;
        for (const auto& [key, code] : codes_) by_code.emplace(code, key);
        for (KeyCode code : sent_down_) {
            if (!released.contains(code) && by_code.contains(code))
                releases.push_back({by_code.at(code), RemapKeyDirection::up});
        }
        if (!x11::is_lost(display_)) {
            if (!releases.empty()) (void)send_strokes(releases);
            ungrab_sources();
            XSync(display_, False);
            return;
        }
        if (releases.empty()) return;
        Display* fresh = x11::open_display(display_name_);
        if (!fresh) return;
        for (const RemapKeyStroke& stroke : releases) {
            if (auto code = codes_.find(stroke.key); code != codes_.end())
                XTestFakeKeyEvent(fresh, code->second, False, CurrentTime);
        }
        XSync(fresh, False);
        if (!x11::is_lost(fresh)) {
            for (const RemapKeyStroke& stroke : releases) {
                if (auto code = codes_.find(stroke.key); code != codes_.end())
                    x11::note_synthetic_key(display_name_, code->second, false);
            }
        }
        x11::close_display(fresh);
    }

    std::string display_name_;
    Display* display_;
    int wake_;
    std::atomic<bool> stop_{false};
    const std::map<KeyCode, RemapVirtualKey> sources_;
    const std::map<RemapVirtualKey, KeyCode> codes_;
    std::vector<std::pair<KeyCode, std::uint8_t>> modifier_codes_;
    // On the run thread only.
    std::set<KeyCode> grabbed_;
    std::set<KeyCode> down_;         // source keys held, followed until they go up
    std::set<KeyCode> sent_down_;    // keys we sent down and not yet up
    std::vector<KeyCode> released_;  // sent up, noted once the server has them
    std::vector<RemapKeyStroke> send_buffer_;

    std::mutex requests_mutex_;
    bool requests_closed_ = false;
    std::deque<std::shared_ptr<Request>> requests_;
};

}  // namespace

Result<std::unique_ptr<KeyRemapHook>> open_key_remap_hook(std::vector<RemapVirtualKey> source_keys,
                                                          std::vector<RemapVirtualKey> sent_keys,
                                                          const std::string& display_name) {
    Display* display = x11::open_display(display_name);
    if (!display) return fail(kSoftwareRemapUnavailable);
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
        x11::close_display(display);
        return fail(kSoftwareRemapUnavailable);
    }
    std::map<RemapVirtualKey, KeyCode> codes;
    auto code_of = [&](RemapVirtualKey key) -> Result<KeyCode> {
        const KeySym sym = keysym_of_virtual_key(key);
        const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(display, sym);
        if (code == 0) return fail("The key " + key_label(key) + " has no key on this keyboard");
        codes.emplace(key, code);
        return code;
    };
    std::map<KeyCode, RemapVirtualKey> sources;
    for (RemapVirtualKey key : source_keys) {
        auto code = code_of(key);
        if (!code) {
            x11::close_display(display);
            return std::unexpected(code.error());
        }
        sources.emplace(*code, key);
    }
    for (RemapVirtualKey key : sent_keys) {
        if (auto code = code_of(key); !code) {
            x11::close_display(display);
            return std::unexpected(code.error());
        }
    }
    // The stop wake-up exists before any thread runs the hook, so stop() always reaches it.
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        x11::close_display(display);
        return fail(std::string("Unable to create the software remap's wake-up: ") + std::strerror(errno));
    }
    return std::make_unique<X11KeyRemapHook>(display_name, display, wake, std::move(sources), std::move(codes));
}

}  // namespace orvane::platform

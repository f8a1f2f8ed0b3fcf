// Global hotkeys on X11: passive key grabs on the root window, through a display connection of
// our own that only the backend's thread touches. Grabs are asked for by message to that thread.

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/XF86keysym.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>
#include <xkbcommon/xkbcommon.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/log.hpp"
#include "platform/global_hotkeys.hpp"
#include "posted_requests.hpp"
#include "x11_connection.hpp"

namespace orvane::platform {
namespace {

// The UI Events KeyboardEvent codes a global shortcut may name, and the symbol each grabs.
KeySym keysym_of_code(const std::string& code) {
    static const std::map<std::string, KeySym, std::less<>> codes = [] {
        std::map<std::string, KeySym, std::less<>> m = {{"Backquote", XK_grave},
                                                        {"Backslash", XK_backslash},
                                                        {"BracketLeft", XK_bracketleft},
                                                        {"BracketRight", XK_bracketright},
                                                        {"Comma", XK_comma},
                                                        {"Equal", XK_equal},
                                                        {"Minus", XK_minus},
                                                        {"Period", XK_period},
                                                        {"Quote", XK_apostrophe},
                                                        {"Semicolon", XK_semicolon},
                                                        {"Slash", XK_slash},
                                                        {"Backspace", XK_BackSpace},
                                                        {"CapsLock", XK_Caps_Lock},
                                                        {"Enter", XK_Return},
                                                        {"Space", XK_space},
                                                        {"Tab", XK_Tab},
                                                        {"Delete", XK_Delete},
                                                        {"End", XK_End},
                                                        {"Home", XK_Home},
                                                        {"Insert", XK_Insert},
                                                        {"PageDown", XK_Next},
                                                        {"PageUp", XK_Prior},
                                                        {"ArrowDown", XK_Down},
                                                        {"ArrowLeft", XK_Left},
                                                        {"ArrowRight", XK_Right},
                                                        {"ArrowUp", XK_Up},
                                                        {"NumLock", XK_Num_Lock},
                                                        {"NumpadAdd", XK_KP_Add},
                                                        {"NumpadDecimal", XK_KP_Decimal},
                                                        {"NumpadDivide", XK_KP_Divide},
                                                        {"NumpadEnter", XK_KP_Enter},
                                                        {"NumpadEqual", XK_KP_Equal},
                                                        {"NumpadMultiply", XK_KP_Multiply},
                                                        {"NumpadSubtract", XK_KP_Subtract},
                                                        {"Escape", XK_Escape},
                                                        {"PrintScreen", XK_Print},
                                                        {"ScrollLock", XK_Scroll_Lock},
                                                        {"Pause", XK_Pause},
                                                        {"MediaPlayPause", XF86XK_AudioPlay},
                                                        {"MediaStop", XF86XK_AudioStop},
                                                        {"MediaTrackNext", XF86XK_AudioNext},
                                                        {"MediaTrackPrevious", XF86XK_AudioPrev},
                                                        {"MediaPlay", XF86XK_AudioPlay},
                                                        {"MediaPause", XF86XK_AudioPause},
                                                        {"AudioVolumeDown", XF86XK_AudioLowerVolume},
                                                        {"AudioVolumeMute", XF86XK_AudioMute},
                                                        {"AudioVolumeUp", XF86XK_AudioRaiseVolume}};
        for (char c = 'A'; c <= 'Z'; ++c) m[std::string("Key") + c] = XK_a + (c - 'A');
        for (char c = '0'; c <= '9'; ++c) {
            m[std::string("Digit") + c] = XK_0 + (c - '0');
            m[std::string("Numpad") + c] = XK_KP_0 + (c - '0');
        }
        for (int n = 1; n <= 30; ++n) m["F" + std::to_string(n)] = XK_F1 + (n - 1);
        return m;
    }();
    auto it = codes.find(code);
    return it == codes.end() ? NoSymbol : it->second;
}

KeySym keysym_of(const std::string& key) {
    if (const KeySym by_code = keysym_of_code(key); by_code != NoSymbol) return by_code;
    static const std::map<std::string, KeySym, std::less<>> named = {{"Enter", XK_Return},
                                                                     {"Escape", XK_Escape},
                                                                     {"Space", XK_space},
                                                                     {"Tab", XK_Tab},
                                                                     {"Backspace", XK_BackSpace},
                                                                     {"Delete", XK_Delete},
                                                                     {"Insert", XK_Insert},
                                                                     {"Home", XK_Home},
                                                                     {"End", XK_End},
                                                                     {"PageUp", XK_Prior},
                                                                     {"PageDown", XK_Next},
                                                                     {"Up", XK_Up},
                                                                     {"Down", XK_Down},
                                                                     {"Left", XK_Left},
                                                                     {"Right", XK_Right},
                                                                     {"-", XK_minus},
                                                                     {"=", XK_equal},
                                                                     {",", XK_comma},
                                                                     {".", XK_period},
                                                                     {"/", XK_slash},
                                                                     {";", XK_semicolon},
                                                                     {"'", XK_apostrophe},
                                                                     {"[", XK_bracketleft},
                                                                     {"]", XK_bracketright},
                                                                     {"\\", XK_backslash},
                                                                     {"`", XK_grave}};
    if (auto it = named.find(key); it != named.end()) return it->second;
    if (key.size() == 1 && key[0] >= 'A' && key[0] <= 'Z') return XK_a + (key[0] - 'A');
    if (key.size() == 1 && key[0] >= '0' && key[0] <= '9') return XK_0 + (key[0] - '0');
    if (key.size() >= 2 && key.size() <= 3 && key[0] == 'F') {
        int n = 0;
        for (char c : key.substr(1)) {
            if (c < '0' || c > '9') return NoSymbol;
            n = n * 10 + (c - '0');
        }
        if (n >= 1 && n <= 24) return XK_F1 + (n - 1);
    }
    return NoSymbol;
}

unsigned x_modifiers(std::uint32_t mods) {
    unsigned out = 0;
    if (mods & hotkey_mod::kShift) out |= ShiftMask;
    if (mods & hotkey_mod::kControl) out |= ControlMask;
    if (mods & hotkey_mod::kAlt) out |= Mod1Mask;
    if (mods & hotkey_mod::kSuper) out |= Mod4Mask;
    return out;
}

// Caps Lock and Num Lock must not hide a combination: each grab is made with every lock state.
constexpr unsigned kLockVariants[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
constexpr unsigned kMatchedModifiers = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;
constexpr int kFollowIntervalMs = 10;

class X11GlobalHotkeys final : public GlobalHotkeys {
public:
    X11GlobalHotkeys(Display* display, std::unique_ptr<PostedRequests> requests, Handler handler)
        : display_(display), handler_(std::move(handler)), requests_(std::move(requests)) {
        Bool supported = False;
        // A held key then repeats as presses only, with no release between them.
        XkbSetDetectableAutoRepeat(display_, True, &supported);
        int event_base = 0, error_base = 0, major = 0, minor = 0;
        synthetic_keys_ = XTestQueryExtension(display_, &event_base, &error_base, &major, &minor) != False;
        XSelectInput(display_, DefaultRootWindow(display_), KeyPressMask | KeyReleaseMask);
        XFlush(display_);
        thread_ = std::thread([this] {
            loop();
            close();
        });
    }

    ~X11GlobalHotkeys() override {
        stop_ = true;
        requests_->wake();
        thread_.join();
    }

    Result<void> grab(const Hotkey& hotkey) override {
        return requests_->call<Result<void>>([this, hotkey]() -> Result<void> {
            const KeyCode code = keycode_of(hotkey);
            if (code == 0) return fail("unknown key " + hotkey.key);
            const unsigned mods = x_modifiers(hotkey.modifiers);
            // Two names of one key (MediaPlay and MediaPlayPause grab the same symbol) are one
            // grab: the second is refused rather than answered as held, since its presses would
            // go to the first and releasing either would free both.
            if (auto held = grabs_.find({code, mods}); held != grabs_.end()) {
                if (held->second == hotkey) return {};
                return fail("the key combination is already registered as " + held->second.key);
            }
            x11::clear_errors(display_);
            const Window root = DefaultRootWindow(display_);
            for (unsigned lock_bits : kLockVariants) {
                XGrabKey(display_, code, mods | lock_bits, root, False, GrabModeAsync, GrabModeAsync);
            }
            if (x11::take_errors(display_)) {
                ungrab(code, mods);
                return fail("the key combination is taken by another program");
            }
            grabs_.emplace(std::pair{code, mods}, hotkey);
            if (hotkey.device_code != 0 || placed_keycode(hotkey) != 0) {
                // The layout's own name of the key, which is what the user reads on it and what
                // other programs see of it.
                const std::string label = x11::key_label_in_layout(display_, code);
                log::write(log::Level::info, "global_hotkeys",
                           "[GlobalHotkeys] " + hotkey.key + " grabbed by keycode " + std::to_string(code) +
                               " (layout symbol " + (label.empty() ? std::string("none") : label) + ")");
            }
            return {};
        });
    }

    // X keycodes are the Linux input codes plus 8. A key named by its place on the keyboard
    // ("KeyP", or the letter "P") is that place under every layout: the layout at start would
    // otherwise decide which key one setting grabs (Dvorak's P is another key than US's), and one
    // with no Latin letters none at all.
    KeyCode keycode_of(const Hotkey& hotkey) const {
        if (hotkey.device_code != 0) {
            const unsigned code = hotkey.device_code + 8u;
            return code <= 255 ? static_cast<KeyCode>(code) : 0;
        }
        if (const KeyCode placed = placed_keycode(hotkey)) return placed;
        const KeySym sym = keysym_of(hotkey.key);
        return sym == NoSymbol ? 0 : XKeysymToKeycode(display_, sym);
    }

    // The key at the place a code (or a letter or digit, the key that has it on a US keyboard)
    // names; 0 for every other key.
    KeyCode placed_keycode(const Hotkey& hotkey) const {
        const std::string& key = hotkey.key;
        if (key.size() == 1 && key[0] >= 'A' && key[0] <= 'Z') return x11::keycode_at(display_, "Key" + key);
        if (key.size() == 1 && key[0] >= '0' && key[0] <= '9') return x11::keycode_at(display_, "Digit" + key);
        return x11::keycode_at(display_, key);
    }

    void release(const Hotkey& hotkey) override { release_all(std::span<const Hotkey>(&hotkey, 1)); }

    // One request to the backend thread and one wait for the server, however many keys.
    void release_all(std::span<const Hotkey> hotkeys) override {
        if (hotkeys.empty()) return;
        requests_->call<bool>([this, hotkeys] {
            bool released = false;
            const Window root = DefaultRootWindow(display_);
            for (const Hotkey& hotkey : hotkeys) {
                const KeyCode code = keycode_of(hotkey);
                const unsigned mods = x_modifiers(hotkey.modifiers);
                // Only the name the grab was made under gives it up.
                auto held = code == 0 ? grabs_.end() : grabs_.find({code, mods});
                if (held == grabs_.end() || !(held->second == hotkey)) continue;
                grabs_.erase(held);
                for (unsigned lock_bits : kLockVariants) XUngrabKey(display_, code, mods | lock_bits, root);
                released = true;
            }
            if (released) x11::take_errors(display_);
            return true;
        });
    }

    void let_go_of_keyboard() override {
        requests_->call<bool>([this] {
            if (down_.empty()) return false;
            // A repeat of the held key would take the grab again, or type into the window once the
            // grab is gone: its repeat is off before the keyboard is given back, so no repeat can
            // fall between the two.
            XKeyboardState keyboard{};
            XGetKeyboardControl(display_, &keyboard);
            std::vector<std::pair<KeyCode, bool>> held;
            for (const auto& [code, hotkey] : down_) {
                if (followed_.contains(code)) continue;
                const bool repeats = (keyboard.auto_repeats[code / 8] & (1 << (code % 8))) != 0;
                if (repeats) set_repeat(code, false);
                held.emplace_back(code, repeats);
            }
            XSync(display_, False);
            // Turning a key's repeat off does not stop a repeat already running: the server
            // decided it at the press. A key pressed after it takes the repeat over and ends it
            // at its release, so a key without symbols is tapped while the grab still brings
            // its events here, where nothing reads them.
            tap_key_without_symbols();
            // Repeats that came before the tap are presses of keys still down: they are read now,
            // while the keys are not yet followed by their state, so none counts as a new press.
            read_queued_events();
            for (const auto& [code, repeats] : held) {
                if (down_.contains(code))
                    followed_.emplace(code, repeats);
                else if (repeats)
                    set_repeat(code, true);  // it went up meanwhile
            }
            // The press of a grabbed combination made the grab active: every key event, the ones
            // the program synthesizes included, comes to this connection until the key goes up.
            XUngrabKeyboard(display_, CurrentTime);
            XSync(display_, False);
            return true;
        });
    }

private:
    // Ends a repeat that runs on the synthetic keyboard (the one other programs and remote
    // desktops hold keys with); a physical keyboard's own repeat is out of a client's reach.
    void tap_key_without_symbols() {
        if (!synthetic_keys_) return;
        int min_code = 0, max_code = 0;
        XDisplayKeycodes(display_, &min_code, &max_code);
        int per = 0;
        const int count = max_code - min_code + 1;
        KeySym* map = XGetKeyboardMapping(display_, static_cast<KeyCode>(min_code), count, &per);
        if (!map) return;
        // The lowest free code: the typing side takes free codes from the top.
        int free_code = 0;
        for (int i = 0; i < count && free_code == 0; ++i) {
            bool empty = true;
            for (int k = 0; k < per; ++k) empty = empty && map[i * per + k] == NoSymbol;
            if (empty && !down_.contains(static_cast<KeyCode>(min_code + i))) free_code = min_code + i;
        }
        XFree(map);
        if (free_code == 0) return;
        XTestFakeKeyEvent(display_, static_cast<unsigned>(free_code), True, CurrentTime);
        XTestFakeKeyEvent(display_, static_cast<unsigned>(free_code), False, CurrentTime);
        XSync(display_, False);
    }

    void read_queued_events() {
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type == KeyPress || event.type == KeyRelease) on_key(event.xkey);
        }
    }

    void set_repeat(KeyCode code, bool on) {
        XKeyboardControl control{};
        control.key = code;
        control.auto_repeat_mode = on ? AutoRepeatModeOn : AutoRepeatModeOff;
        XChangeKeyboardControl(display_, KBKey | KBAutoRepeatMode, &control);
    }

    // A followed key is no longer held: its repeat comes back and its release is reported.
    void end_following(KeyCode code) {
        auto it = followed_.find(code);
        if (it == followed_.end()) return;
        if (it->second) set_repeat(code, true);
        followed_.erase(it);
        XFlush(display_);
    }

    // The releases of keys let go of while held go to the focused window, not here; they are read
    // off the key state instead.
    void check_followed() {
        if (followed_.empty()) return;
        char keys[32] = {};
        XQueryKeymap(display_, keys);
        std::vector<KeyCode> up;
        for (const auto& [code, repeats] : followed_) {
            if (!(keys[code / 8] & (1 << (code % 8)))) up.push_back(code);
        }
        for (KeyCode code : up) {
            end_following(code);
            report_release(code);
        }
        if (!up.empty()) break_up_held_modifiers();
    }

    // The shortcut's key went up before its modifiers: the focused window is about to see them go
    // up with no key between their press and release, which some take as a shortcut of their own
    // (Fcitx's Control+Shift switches the input method off in an XIM client; urxvt's opens its
    // keycap mode). A key without symbols, tapped while they are down, is that key between, and
    // types nothing.
    void break_up_held_modifiers() {
        XkbStateRec state{};
        if (XkbGetState(display_, XkbUseCoreKbd, &state) != Success) return;
        if ((state.mods & kMatchedModifiers) == 0) return;
        tap_key_without_symbols();
    }

    void report_release(KeyCode code) {
        auto it = down_.find(code);
        if (it == down_.end()) return;
        const Hotkey hotkey = it->second;
        down_.erase(it);
        if (handler_) handler_(hotkey, HotkeyState::Released);
    }

    void ungrab(KeyCode code, unsigned mods) {
        const Window root = DefaultRootWindow(display_);
        for (unsigned lock_bits : kLockVariants) XUngrabKey(display_, code, mods | lock_bits, root);
        x11::take_errors(display_);
    }

    void loop() {
        pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {requests_->wake_fd(), POLLIN, 0}};
        while (!stop_) {
            requests_->run_all();
            // After the requests: a grab's round trip may have queued events without a byte
            // left on the socket for poll to see.
            read_queued_events();
            if (!x11::is_lost(display_)) check_followed();
            if (stop_) break;
            // A lost display leaves the socket readable for ever; the requests still get answers.
            if (x11::is_lost(display_)) fds[0].fd = -1;
            // While a held key is followed by its state, it is looked at every few milliseconds.
            const int timeout_ms = followed_.empty() || fds[0].fd < 0 ? -1 : kFollowIntervalMs;
            if (::poll(fds, 2, timeout_ms) < 0 && errno != EINTR) break;
            if (fds[1].revents & POLLIN) {
                requests_->drain_wake();
            }
        }
        requests_->run_all();
    }

    // The connection's last work, on the thread that read it: libX11 may keep its reader state
    // with that thread, and a request from another thread after it ended was seen to wait for
    // ever.
    void close() {
        // A key let go of while held repeats again, even when the program ends before it goes up.
        for (const auto& [code, repeated] : followed_) {
            if (repeated) set_repeat(code, true);
        }
        XSync(display_, False);
        x11::close_display(display_);
    }

    void on_key(const XKeyEvent& key) {
        const auto code = static_cast<KeyCode>(key.keycode);
        if (key.type == KeyPress) {
            // A key let go of while held does not repeat: a press of it is a new one, whose
            // release came and went between two looks at the key state.
            if (followed_.contains(code)) {
                end_following(code);
                report_release(code);
            }
            auto it = grabs_.find({code, key.state & kMatchedModifiers});
            if (it == grabs_.end() || down_.contains(code)) return;  // unknown, or a repeat
            down_.emplace(code, it->second);
            if (handler_) handler_(it->second, HotkeyState::Pressed);
            return;
        }
        // The release belongs to the combination that was pressed, whatever is held now.
        end_following(code);
        const bool ours = down_.contains(code);
        report_release(code);
        // The grab ends with this release: the modifiers' releases go to the focused window.
        if (ours && (key.state & kMatchedModifiers) != 0) break_up_held_modifiers();
    }

    Display* display_;
    bool synthetic_keys_ = false;
    Handler handler_;
    std::atomic<bool> stop_{false};
    std::unique_ptr<PostedRequests> requests_;
    // Touched on the backend thread only.
    std::map<std::pair<KeyCode, unsigned>, Hotkey> grabs_;
    std::map<KeyCode, Hotkey> down_;
    // Held keys whose grab was given up, each with whether it repeated before.
    std::map<KeyCode, bool> followed_;
    std::thread thread_;
};

}  // namespace

std::optional<std::string> layout_label_of_key(const std::string& key, const std::string& display_name) {
    // The keys of the main block that print a character, each with the one a US keyboard prints
    // there: that is the key's own name, and the shortcut may be written with it ("Ctrl+/").
    static constexpr std::pair<std::string_view, std::string_view> kPrinting[] = {
        {"Backquote", "`"},    {"Minus", "-"},      {"Equal", "="},     {"BracketLeft", "["},
        {"BracketRight", "]"}, {"Backslash", "\\"}, {"Semicolon", ";"}, {"Quote", "'"},
        {"Comma", ","},        {"Period", "."},     {"Slash", "/"}};
    std::string place = key;
    if (key.size() == 1 && key[0] >= 'A' && key[0] <= 'Z') place = "Key" + key;
    if (key.size() == 1 && key[0] >= '0' && key[0] <= '9') place = "Digit" + key;
    // Only the keys that print a character: the others keep their names ("Space", "F5") under any
    // layout.
    std::string own;
    if (place.size() == 4 && place.starts_with("Key")) own = place.substr(3);
    if (place.size() == 6 && place.starts_with("Digit")) own = place.substr(5);
    for (const auto& [code, printed] : kPrinting) {
        if (key == code || key == printed) {
            place = code;
            own = printed;
        }
    }
    if (own.empty()) return std::nullopt;
    Display* display = x11::open_display(display_name);
    if (!display) return std::nullopt;
    KeySym sym = NoSymbol;
    if (const KeyCode code = x11::keycode_at(display, place)) {
        XkbStateRec state{};
        const int group = XkbGetState(display, XkbUseCoreKbd, &state) == Success ? state.group : 0;
        sym = XkbKeycodeToKeysym(display, code, group, 0);
    }
    x11::close_display(display);
    if (sym == NoSymbol) return std::nullopt;
    char text[16] = {};
    if (xkb_keysym_to_utf8(xkb_keysym_to_upper(static_cast<xkb_keysym_t>(sym)), text, sizeof text) <= 1)
        return std::nullopt;
    if (own == text) return std::nullopt;
    return std::string(text);
}

Result<std::unique_ptr<GlobalHotkeys>> make_global_hotkeys(GlobalHotkeys::Handler handler,
                                                           const std::string& display_name) {
    Display* display = x11::open_display(display_name);
    if (!display) return fail("cannot open the X display for global shortcuts");
    auto requests = std::make_unique<PostedRequests>();
    if (!requests->ok()) {
        x11::close_display(display);
        return fail("cannot create the hotkey wake pipe");
    }
    return std::make_unique<X11GlobalHotkeys>(display, std::move(requests), std::move(handler));
}

}  // namespace orvane::platform

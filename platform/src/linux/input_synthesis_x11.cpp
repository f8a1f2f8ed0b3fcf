// Synthesized keys on X11 through XTest, on a display connection that one handle at a time uses.
//
// A character the current layout lacks is typed through a spare key code (one with no symbols)
// that is given the character's symbol for the moment. The symbols are taken back off after a
// short settle, so that the receiving client has read the remapped key before it disappears.

#include <X11/XKBlib.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "platform/input_synthesis.hpp"
#include "synthetic_key_watchdog.hpp"
#include "platform/session_lock.hpp"
#include "x11_connection.hpp"

namespace orvane::platform {
namespace {

using namespace std::chrono_literals;

// Long enough for a client on a loaded machine to have fetched the remapped symbols.
constexpr auto kRemapSettle = 300ms;

KeySym named_keysym(SyntheticKeyName name) {
    using N = SyntheticKeyName;
    switch (name) {
        case N::SuperLeft: return XK_Super_L;
        case N::SuperRight: return XK_Super_R;
        case N::ControlLeft: return XK_Control_L;
        case N::ControlRight: return XK_Control_R;
        case N::AltLeft: return XK_Alt_L;
        case N::AltRight: return XK_Alt_R;
        case N::ShiftLeft: return XK_Shift_L;
        case N::ShiftRight: return XK_Shift_R;
        case N::Up: return XK_Up;
        case N::Down: return XK_Down;
        case N::Left: return XK_Left;
        case N::Right: return XK_Right;
        case N::Tab: return XK_Tab;
        case N::End: return XK_End;
        case N::Home: return XK_Home;
        case N::Escape: return XK_Escape;
        case N::Space: return XK_space;
        case N::Return: return XK_Return;
        case N::Delete: return XK_Delete;
        case N::Backspace: return XK_BackSpace;
        case N::PageUp: return XK_Prior;
        case N::PageDown: return XK_Next;
        case N::Insert: return XK_Insert;
        default: break;
    }
    const int f = static_cast<int>(name) - static_cast<int>(N::F1);
    return static_cast<KeySym>(XK_F1 + f);
}

KeySym character_keysym(char32_t c) {
    if (c == U'\n' || c == U'\r') return XK_Return;
    if (c == U'\t') return XK_Tab;
    if (c == U'\b') return XK_BackSpace;
    if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) return c;
    return 0x01000000 | c;
}

// Decodes well-formed UTF-8; a malformed byte becomes U+FFFD.
std::vector<char32_t> decode(std::string_view text) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        if (len == 0 || i + static_cast<std::size_t>(len) > text.size()) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        char32_t cp = len == 1 ? b : b & (0x7F >> len);
        for (int k = 1; k < len; ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]) & 0x3F);
        out.push_back(cp);
        i += static_cast<std::size_t>(len);
    }
    return out;
}

struct Resolved {
    KeyCode code = 0;
    bool shifted = false;
};

// A paste or a key tap takes a handle of its own, and opening a display connection costs a dozen
// round trips to the server (the set-up, the extensions Xlib asks for, the keyboard maps): more
// than the keys themselves, and on a busy desktop each round trip waits for the server's turn.
// The connection of the last handle let go is kept for the next one on the same display; one the
// server dropped meanwhile is closed and a new one opened.
class IdleInputConnection {
public:
    static IdleInputConnection& instance() {
        static auto* kept = new IdleInputConnection;  // never destroyed: handles may outlive statics
        return *kept;
    }

    struct Taken {
        Display* display = nullptr;  // nullptr: no display
        bool kept = false;           // the kept connection, already checked for XTest
    };

    // The kept connection to `name` when it is still alive, else a new one.
    Taken take(const std::string& name) {
        const std::string key = display_key(name);
        Display* kept = nullptr;
        {
            std::lock_guard lock(mutex_);
            if (display_ && key_ == key) std::swap(kept, display_);
        }
        if (kept) {
            // Reads what came meanwhile (among it the keyboard map's changes, which Xlib applies
            // as it reads them) and drops it; a connection the server closed shows its end in the
            // same read. Nothing is asked of the server: a round trip here would wait for the
            // server's turn on the way of every paste. A change the server has made but not yet
            // sent is missed, as one made a moment after a round trip would be.
            // The events already queued go first: while any is queued, Xlib answers a "read"
            // from its queue without reading the socket, and a connection whose server has gone
            // would be handed on as alive. After a paste one usually is: synthesized keys leave a
            // MappingNotify on the connection that sent them.
            drop_queued(kept);
            if (!x11::is_lost(kept)) (void)XEventsQueued(kept, QueuedAfterReading);
            drop_queued(kept);
            if (!x11::is_lost(kept)) return {kept, true};
            x11::close_display(kept);
        }
        return {x11::open_display(name), false};
    }

    void give_back(const std::string& name, Display* display) {
        if (x11::is_lost(display)) {
            x11::close_display(display);
            return;
        }
        Display* replaced = display;
        {
            std::lock_guard lock(mutex_);
            std::swap(replaced, display_);
            key_ = display_key(name);
        }
        if (replaced) x11::close_display(replaced);
    }

private:
    static void drop_queued(Display* display) {
        while (!x11::is_lost(display) && XEventsQueued(display, QueuedAlready) > 0) {
            XEvent event;
            XNextEvent(display, &event);
        }
    }

    static std::string display_key(const std::string& name) {
        if (!name.empty()) return name;
        const char* from_environment = std::getenv("DISPLAY");
        return from_environment ? from_environment : "";
    }

    std::mutex mutex_;
    Display* display_ = nullptr;
    std::string key_;
};

class X11InputSynthesis final : public InputSynthesis {
public:
    X11InputSynthesis(Display* display, std::string name) : display_(display), name_(std::move(name)) {
        XDisplayKeycodes(display_, &min_code_, &max_code_);
    }

    ~X11InputSynthesis() override {
        // Every key has reached the server before the handle is gone; after a checked release
        // nothing is left waiting.
        bool waiting = unchecked_;
        std::vector<KeyCode> released;
        for (auto it = held_.rbegin(); it != held_.rend(); ++it) {
            if (kept_.contains(*it)) continue;
            XTestFakeKeyEvent(display_, *it, False, CurrentTime);
            released.push_back(*it);
            waiting = true;
        }
        if (waiting) XSync(display_, False);
        if (!x11::is_lost(display_)) {
            for (KeyCode code : released) x11::note_synthetic_key(name_, code, false);
        }
        restore_spares();
        IdleInputConnection::instance().give_back(name_, display_);
    }

    Result<void> press(const SyntheticKey& key) override {
        const Resolved r = ORVANE_TRY(resolve(key));
        if (r.shifted) ORVANE_TRY(send(shift_code(), true));
        return send(r.code, true);
    }

    Result<void> release(const SyntheticKey& key) override {
        const Resolved r = ORVANE_TRY(resolve(key));
        ORVANE_TRY(send(r.code, false));
        if (r.shifted) return send(shift_code(), false);
        return {};
    }

    Result<void> click(const SyntheticKey& key) override {
        ORVANE_TRY(press(key));
        return release(key);
    }

    Result<void> type(std::string_view text) override {
        ORVANE_TRY(let_go_of_held_modifiers());
        for (char32_t c : decode(text)) ORVANE_TRY(click(SyntheticKey{c}));
        return {};
    }

    Result<void> let_go_of_held_modifiers() override {
        // Both asked for before either answer is read: one round trip to the server, not two.
        xcb_connection_t* connection = XGetXCBConnection(display_);
        const auto keymap_cookie = xcb_query_keymap(connection);
        const auto modifiers_cookie = xcb_get_modifier_mapping(connection);
        const std::unique_ptr<xcb_query_keymap_reply_t, decltype(&std::free)> keymap(
            xcb_query_keymap_reply(connection, keymap_cookie, nullptr), &std::free);
        const std::unique_ptr<xcb_get_modifier_mapping_reply_t, decltype(&std::free)> modifiers(
            xcb_get_modifier_mapping_reply(connection, modifiers_cookie, nullptr), &std::free);
        if (!modifiers) return fail("read the modifier mapping");
        std::uint8_t keys[32] = {};
        if (keymap) std::copy(std::begin(keymap->keys), std::end(keymap->keys), keys);
        const int per_modifier = modifiers->keycodes_per_modifier;
        const xcb_keycode_t* map = xcb_get_modifier_mapping_keycodes(modifiers.get());
        std::vector<KeyCode> down;
        for (int row = 0; row < 8; ++row) {
            if (row == LockMapIndex) continue;  // Caps Lock is a state, not a held key
            for (int i = 0; i < per_modifier; ++i) {
                const KeyCode code = map[row * per_modifier + i];
                if (code == 0 || !(keys[code / 8] & (1 << (code % 8)))) continue;
                if (std::find(held_.begin(), held_.end(), code) != held_.end()) continue;
                const KeySym sym = XkbKeycodeToKeysym(display_, code, 0, 0);
                if (sym == XK_Num_Lock || sym == XK_Caps_Lock || sym == XK_Scroll_Lock) continue;
                if (std::find(down.begin(), down.end(), code) == down.end()) down.push_back(code);
            }
        }
        if (down.empty()) return {};
        begin_checked();
        for (KeyCode code : down) XTestFakeKeyEvent(display_, code, False, CurrentTime);
        if (end_checked()) {
            return fail(x11::is_lost(display_) ? "X11 display connection lost" : "XTest refused the key event");
        }
        for (KeyCode code : down) x11::note_synthetic_key(name_, code, false);
        return {};
    }

    void keep_pressed(const SyntheticKey& key) override {
        if (auto r = resolve(key)) kept_.insert(r->code);
    }

    Result<void> click_pointer_button(PointerButton button) override {
        // Both halves are checked together: a button is never left down by a refused release.
        begin_checked();
        XTestFakeButtonEvent(display_, static_cast<unsigned int>(button), True, CurrentTime);
        XTestFakeButtonEvent(display_, static_cast<unsigned int>(button), False, CurrentTime);
        if (end_checked()) {
            return fail(x11::is_lost(display_) ? "X11 display connection lost" : "XTest refused the button event");
        }
        return {};
    }

private:
    // A press goes out at once without waiting for the server; a release waits until the server
    // has handled it and every key before it, and answers for them all. The server refuses a key
    // event only for a code outside the keyboard's range, which is refused here before it is
    // sent, or when the connection is gone, which the flush shows: so a chord (modifiers, key,
    // releases) costs one round trip instead of one a key, and a press that fails is still known
    // before the next key goes out.
    Result<void> send(KeyCode code, bool down) {
        if (code < min_code_ || code > max_code_) return fail("XTest refused the key event");
        // Noted before the press goes out and after the release went: the watchdog that lets go
        // of the program's keys when it dies never misses one that is down.
        if (down) x11::note_synthetic_key(name_, code, true);
        begin_checked();
        XTestFakeKeyEvent(display_, code, down ? True : False, CurrentTime);
        if (down) {
            XFlush(display_);
            if (x11::is_lost(display_)) return fail("X11 display connection lost");
        } else if (end_checked()) {
            return fail(x11::is_lost(display_) ? "X11 display connection lost" : "XTest refused the key event");
        }
        if (down) {
            held_.push_back(code);
        } else {
            x11::note_synthetic_key(name_, code, false);
            std::erase(held_, code);
            kept_.erase(code);
        }
        return {};
    }

    // Requests whose errors are answered for together: the first of them forgets older errors
    // (and puts the error handler back in place), end_checked waits for the server and tells.
    void begin_checked() {
        if (unchecked_) return;
        x11::clear_errors(display_);
        unchecked_ = true;
    }
    bool end_checked() {
        begin_checked();
        unchecked_ = false;
        return x11::take_errors(display_);
    }

    KeyCode shift_code() { return XKeysymToKeycode(display_, XK_Shift_L); }

    Result<Resolved> resolve(const SyntheticKey& key) {
        if (auto* raw = std::get_if<RawKey>(&key)) return Resolved{static_cast<KeyCode>(raw->code), false};
        if (auto* name = std::get_if<SyntheticKeyName>(&key)) {
            if (*name == SyntheticKeyName::Unassigned) return unassigned();
            const KeyCode code = XKeysymToKeycode(display_, named_keysym(*name));
            if (code == 0) return fail("no key for the named key in the keyboard layout");
            return Resolved{code, false};
        }
        const KeySym sym = character_keysym(std::get<char32_t>(key));
        if (auto found = in_layout(sym)) return *found;
        return spare_for(sym);
    }

    // The key and level (plain or shifted) of the current group that types `sym`.
    std::optional<Resolved> in_layout(KeySym sym) {
        if (auto it = spares_.find(sym); it != spares_.end()) return Resolved{it->second, false};
        XkbStateRec state{};
        XkbGetState(display_, XkbUseCoreKbd, &state);
        for (int level = 0; level < 2; ++level) {
            for (int code = min_code_; code <= max_code_; ++code) {
                if (XkbKeycodeToKeysym(display_, static_cast<KeyCode>(code), state.group, level) == sym) {
                    return Resolved{static_cast<KeyCode>(code), level == 1};
                }
            }
        }
        return std::nullopt;
    }

    // A spare key code left without symbols (the one spare_for hands out last).
    Result<Resolved> unassigned() {
        if (free_spares_.empty() && spares_.empty()) find_spares();
        if (free_spares_.empty()) return fail("no key code without symbols on this keyboard");
        return Resolved{free_spares_.front(), false};
    }

    Result<Resolved> spare_for(KeySym sym) {
        if (free_spares_.empty() && spares_.empty()) find_spares();
        if (free_spares_.empty()) {
            restore_spares();
            find_spares();
        }
        if (free_spares_.empty()) return fail("no spare key code to type the character");
        const KeyCode code = free_spares_.back();
        free_spares_.pop_back();
        KeySym syms[2] = {sym, sym};
        begin_checked();
        XChangeKeyboardMapping(display_, code, 2, syms, 1);
        if (end_checked()) return fail("remap a spare key code");
        spares_[sym] = code;
        return Resolved{code, false};
    }

    void find_spares() {
        int per = 0;
        const int count = max_code_ - min_code_ + 1;
        KeySym* map = XGetKeyboardMapping(display_, static_cast<KeyCode>(min_code_), count, &per);
        if (!map) return;
        for (int i = count - 1; i >= 0; --i) {
            bool empty = true;
            for (int k = 0; k < per; ++k) empty = empty && map[i * per + k] == NoSymbol;
            if (empty) free_spares_.push_back(static_cast<KeyCode>(min_code_ + i));
        }
        XFree(map);
    }

    void restore_spares() {
        if (spares_.empty()) return;
        XSync(display_, False);
        std::this_thread::sleep_for(kRemapSettle);
        for (const auto& [sym, code] : spares_) {
            KeySym none[2] = {NoSymbol, NoSymbol};
            XChangeKeyboardMapping(display_, code, 2, none, 1);
        }
        XSync(display_, False);
        spares_.clear();
        free_spares_.clear();
    }

    Display* display_;
    std::string name_;
    int min_code_ = 8;
    int max_code_ = 255;
    bool unchecked_ = false;     // requests went out since the last end_checked
    std::vector<KeyCode> held_;  // in press order
    std::multiset<KeyCode> kept_;
    std::map<KeySym, KeyCode> spares_;
    std::vector<KeyCode> free_spares_;
};

// The keys the display's XTest keyboard holds down, whoever sent them: the slave device's own state,
// not the core keyboard's (which holds the user's keys as well).
Result<std::vector<KeyCode>> keys_down_on_xtest_keyboard(Display* display) {
    int opcode = 0, event_base = 0, error_base = 0;
    if (!XQueryExtension(display, "XInputExtension", &opcode, &event_base, &error_base))
        return fail("the X server has no XInput extension");
    int count = 0;
    XDeviceInfo* devices = XListInputDevices(display, &count);
    std::optional<XID> xtest;
    for (int i = 0; i < count; ++i) {
        if (devices[i].use == IsXExtensionKeyboard && devices[i].name &&
            std::string_view(devices[i].name) == "Virtual core XTEST keyboard")
            xtest = devices[i].id;
    }
    if (devices) XFreeDeviceList(devices);
    if (!xtest) return fail("the X server has no XTest keyboard");
    x11::clear_errors(display);
    XDevice* device = XOpenDevice(display, *xtest);
    if (!device || x11::take_errors(display)) return fail("open the XTest keyboard");
    std::vector<KeyCode> down;
    if (XDeviceState* state = XQueryDeviceState(display, device)) {
        auto* entry = state->data;
        for (int i = 0; i < state->num_classes; ++i) {
            if (entry->c_class == KeyClass) {
                const auto* keys = reinterpret_cast<XKeyState*>(entry);
                for (int code = 8; code < 256 && code < keys->num_keys; ++code) {
                    if (keys->keys[code / 8] & (1 << (code % 8))) down.push_back(static_cast<KeyCode>(code));
                }
            }
            entry = reinterpret_cast<XInputClass*>(reinterpret_cast<char*>(entry) + entry->length);
        }
        XFreeDeviceState(state);
    }
    XCloseDevice(display, device);
    return down;
}

}  // namespace

Result<std::size_t> release_synthetic_keys_left_down(const std::string& display_name) {
    Display* display = x11::open_display(display_name);
    if (!display) return fail(x11::kNoDisplay);
    auto down = keys_down_on_xtest_keyboard(display);
    if (down && !down->empty()) {
        for (KeyCode code : *down) XTestFakeKeyEvent(display, code, False, CurrentTime);
        XSync(display, False);
        for (KeyCode code : *down) x11::note_synthetic_key(display_name, code, false);
    }
    x11::close_display(display);
    if (!down) return fail(down.error().message());
    return down->size();
}

Result<std::unique_ptr<InputSynthesis>> make_input_synthesis(const std::string& display) {
    return make_input_synthesis(display, desktop_session_lock());
}

Result<std::unique_ptr<InputSynthesis>> make_input_synthesis(const std::string& display, SessionLock& lock) {
    if (auto refused = refuse_when_locked(lock, "synthetic input"); !refused) return std::unexpected(refused.error());
    const auto taken = IdleInputConnection::instance().take(display);
    Display* d = taken.display;
    if (!d) return fail(x11::kNoDisplay);
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    // A kept connection passed this when it was opened; asking again costs a round trip a paste.
    if (!taken.kept && !XTestQueryExtension(d, &event_base, &error_base, &major, &minor)) {
        x11::close_display(d);
        return fail("the X server has no XTest extension");
    }
    return std::unique_ptr<InputSynthesis>(std::make_unique<X11InputSynthesis>(d, display));
}

}  // namespace orvane::platform

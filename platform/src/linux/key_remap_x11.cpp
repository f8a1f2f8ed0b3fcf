// The software key remap's hook on X11. The source keys are grabbed on the root window (with any
// modifiers, so a key the user presses with Ctrl held is still taken) through a connection of the
// hook's own, which only the thread in run() touches; what the remap answers goes out through
// XTest on the same connection.
//
// Order. The answer to a source key must reach the application before any key the user pressed
// after it, and a key typed a millisecond later is in the server before the answer is. So the
// grabs freeze the keyboard (GrabModeSync) at a source key's press, and the hook at once turns the
// passive grab into an active grab of the whole keyboard that it holds while any source key is
// down: every key event, the source keys' releases among them, then comes to the hook as an
// event, in the server's order. Keys that are not the remap's are passed on as they came; each
// batch of what the hook sends lets go of the keyboard, sends through XTest (which the server
// handles within the request) and grabs the keyboard again, all in one flush, so nothing the user
// types can come in between. Once no source key is down the keyboard is given back.
//
// XTest events carry no mark of who sent them, and one we send on a grabbed key would come back
// here instead of reaching the application. So a source key we send is ungrabbed for the moment
// of its press, and a press of a key we hold down ourselves (its auto-repeat) is passed on, not
// taken as a source key event: rules never chain.

#include <X11/XF86keysym.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <cstring>
#include <set>

#include "base/log.hpp"
#include "platform/key_remap.hpp"
#include "platform/session_lock.hpp"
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

// The place on the keyboard (as a UI Events code) of a virtual key whose symbol the layout
// decides: a letter, a digit or a punctuation key of the main block. Empty for the others, whose
// symbol (Enter, F5, Shift) is the same under every layout.
std::string place_of_virtual_key(RemapVirtualKey key) {
    if (key >= 0x30 && key <= 0x39) return "Digit" + std::string(1, static_cast<char>(key));
    if (key >= 0x41 && key <= 0x5A) return "Key" + std::string(1, static_cast<char>(key));
    static const std::map<RemapVirtualKey, std::string> named = {
        {0xBA, "Semicolon"}, {0xBB, "Equal"},        {0xBC, "Comma"},     {0xBD, "Minus"},
        {0xBE, "Period"},    {0xBF, "Slash"},        {0xC0, "Backquote"}, {0xDB, "BracketLeft"},
        {0xDC, "Backslash"}, {0xDD, "BracketRight"}, {0xDE, "Quote"},
    };
    auto found = named.find(key);
    return found == named.end() ? std::string() : found->second;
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

// One key event to send: a key code of this keyboard and its direction.
struct OutgoingKey {
    KeyCode code;
    bool down;
    // A press passed on after the keyboard was given back: its release may have reached the
    // application already, and then the press goes as a tap instead.
    bool may_be_released = false;
};

class X11KeyRemapHook final : public KeyRemapHook {
public:
    X11KeyRemapHook(std::string display_name, Display* display, int wake, std::map<KeyCode, RemapVirtualKey> sources,
                    std::map<RemapVirtualKey, KeyCode> codes)
        : display_name_(std::move(display_name)),
          display_(display),
          wake_(wake),
          sources_(std::move(sources)),
          codes_(std::move(codes)) {
        read_modifier_masks();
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
        listener_for_lost_hold_ = &listener;

        Result<void> outcome;
        pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_, POLLIN, 0}};
        while (!stop_) {
            serve_requests();
            read_events(listener);
            if (x11::is_lost(display_)) {
                outcome = fail("the X display connection was lost");
                break;
            }
            if (stop_) break;
            if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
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
        // A macro's steps are the remap's typing for the user; none goes into a locked session.
        if (auto refused = refuse_when_locked(desktop_session_lock(), "a software macro step"); !refused)
            return refused;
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
            grab_source(root, code);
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

    // Any modifiers: the user's held Ctrl combines with the rule's output, and neither Caps Lock
    // nor Num Lock hides the key. The keyboard freezes at the press, until the hook has it.
    void grab_source(Window root, KeyCode code) {
        XGrabKey(display_, code, AnyModifier, root, False, GrabModeAsync, GrabModeSync);
    }

    void ungrab_sources() {
        const Window root = DefaultRootWindow(display_);
        for (KeyCode code : grabbed_) XUngrabKey(display_, code, AnyModifier, root);
        grabbed_.clear();
        x11::take_errors(display_);
    }

    // The whole keyboard, for as long as a source key is down. With a passive grab active (the
    // keyboard frozen at a source key's press) it becomes this grab, the keyboard thaws, and what
    // the user typed meanwhile comes here.
    bool grab_keyboard() {
        return XGrabKeyboard(display_, DefaultRootWindow(display_), False, GrabModeAsync, GrabModeAsync, CurrentTime) ==
               GrabSuccess;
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
            Result<void> queued = queue_strokes(request->strokes);
            Result<void> sent = flush_outgoing();
            request->done.set_value(!queued ? queued : sent);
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

    // Which modifier bits of an event's state belong to each group the listener is told of.
    void read_modifier_masks() {
        masks_.clear();
        modifier_codes_.clear();
        XModifierKeymap* map = XGetModifierMapping(display_);
        if (!map) return;
        for (const ModifierGroup& group : kModifierGroups) {
            unsigned mask = 0;
            for (KeySym sym : group.syms) {
                const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(display_, sym);
                if (code == 0) continue;
                modifier_codes_[group.bit].insert(code);
                for (int index = 0; index < 8; ++index) {
                    for (int k = 0; k < map->max_keypermod; ++k) {
                        if (map->modifiermap[index * map->max_keypermod + k] == code) mask |= 1u << index;
                    }
                }
            }
            masks_.emplace_back(mask, group.bit);
        }
        XFreeModifiermap(map);
    }

    // The groups held when the event happened, as its own state says: the state at reading
    // time may already hold the keys the user pressed after it.
    std::uint8_t held_modifiers(unsigned state) const {
        std::uint8_t held = 0;
        for (const auto& [mask, bit] : masks_) {
            if (state & mask) held |= bit;
        }
        return held;
    }

    void read_events(KeyRemapListener& listener) {
        for (;;) {
            while (!x11::is_lost(display_) && XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
                const bool before_release = stale_events_ > 0;
                if (before_release) --stale_events_;
                if (event.type == MappingNotify) {
                    XRefreshKeyboardMapping(&event.xmapping);
                    if (event.xmapping.request == MappingModifier || event.xmapping.request == MappingKeyboard)
                        read_modifier_masks();
                    if (event.xmapping.request == MappingKeyboard) forget_lost_spares();
                    continue;
                }
                if (event.type != KeyPress && event.type != KeyRelease) continue;
                // The server's repeat of a key we held, made before our release of it reached the
                // server: passed on, it would press the key again after its release.
                if (event.type == KeyPress && before_release &&
                    just_released_.contains(static_cast<KeyCode>(event.xkey.keycode)))
                    continue;
                take_key_event(listener, event.xkey, before_release);
            }
            if (x11::is_lost(display_)) return;
            (void)flush_outgoing();
            // What the user typed while the batch went out came here as well; it goes out behind it.
            if (XPending(display_) == 0) return;
        }
    }

    // `stale`: the server made the event before the remap's last releases reached it.
    void take_key_event(KeyRemapListener& listener, const XKeyEvent& key, bool stale) {
        const auto code = static_cast<KeyCode>(key.keycode);
        const bool press = key.type == KeyPress;
        auto source = sources_.find(code);
        // The server's repeat of a key we hold down ourselves reached the hook only because it
        // holds the keyboard. Sent on as another press it would be dropped (the server takes a
        // press of the key it is repeating for nothing), so it goes on as the release and press
        // that applications get for a repeat anyway; the server then repeats it after its delay.
        if (press && sent_down_.contains(code)) {
            outgoing_.push_back({code, false});
            outgoing_.push_back({code, true});
            return;
        }
        // A key that is not the remap's goes on to the application as it came. A press goes as a
        // release and a press: when the program's own typing sent it, the press already holds the
        // key down on the XTest keyboard (the hook's grab took its event), and the server would
        // drop a second press of it. The release reaches the application only then; for a key of
        // another keyboard the server drops it, the XTest keyboard not holding that key.
        if (source == sources_.end()) {
            if (press) outgoing_.push_back({code, false});
            outgoing_.push_back({code, press, press && !holding_});
            return;
        }
        if (!press) {
            // A release of a source key pressed before the hook began is swallowed without output.
            if (down_.erase(code) > 0) report(listener, source->second, RemapKeyDirection::up, 0);
            return;
        }
        if (!holding_) {
            holding_ = grab_keyboard();
            if (!holding_) {
                // Another program holds the keyboard: the release would not come here, so the
                // press is answered as a tap and nothing stays down.
                XAllowEvents(display_, AsyncKeyboard, CurrentTime);
                XUngrabKeyboard(display_, CurrentTime);
                if (!lost_hold_logged_) {
                    lost_hold_logged_ = true;
                    log::write(log::Level::warn, "platform::key_remap",
                               "the keyboard is held by another program; the software remap's source keys act as "
                               "taps until it lets go");
                }
                report(listener, source->second, RemapKeyDirection::down, users_modifiers(key.state, stale));
                report(listener, source->second, RemapKeyDirection::up, 0);
                return;
            }
            // The press may have come through the grab the last batch let go of, and its release
            // gone to the application after it. Every release from here on comes here, so a key
            // that is up now was let go of already: its press is answered as a tap.
            if (!key_is_down(code)) {
                report(listener, source->second, RemapKeyDirection::down, users_modifiers(key.state, stale));
                report(listener, source->second, RemapKeyDirection::up, 0);
                return;
            }
        }
        down_.insert(code);
        report(listener, source->second, RemapKeyDirection::down, users_modifiers(key.state, stale));
    }

    // The modifier groups the user held at the event. Its state also holds the modifiers the remap
    // itself holds or is letting go of (a key the program types right after its own source key
    // meets the target's Shift still down): those are the remap's, and taken for the user's they
    // would keep the next target from pressing them.
    std::uint8_t users_modifiers(unsigned state, bool stale) const {
        std::uint8_t held = held_modifiers(state);
        for (const auto& [group, codes] : modifier_codes_) {
            for (KeyCode code : codes) {
                if (sent_down_.contains(code) || releasing_.contains(code) || (stale && just_released_.contains(code)))
                    held &= static_cast<std::uint8_t>(~group);
            }
        }
        return held;
    }

    void report(KeyRemapListener& listener, RemapVirtualKey key, RemapKeyDirection direction, std::uint8_t held) {
        send_buffer_.clear();
        listener.on_source_key(key, direction, held, send_buffer_);
        if (!send_buffer_.empty()) (void)queue_strokes(send_buffer_);
    }

    // The key code that sends `key` now. A letter, digit or punctuation target is the key that
    // types its symbol in the layout and group in force (read again at each press: the user may
    // have switched since), or, where the layout has none (Russian has no "b"), a spare key code
    // given that symbol for as long as the remap runs and the keymap keeps it. A key goes up on the
    // code it went down on.
    KeyCode sent_code(RemapVirtualKey key, bool down) {
        if (!down) {
            if (auto held = held_codes_.find(key); held != held_codes_.end()) {
                const KeyCode code = held->second;
                held_codes_.erase(held);
                return code;
            }
        }
        KeyCode code = 0;
        const KeySym sym = place_of_virtual_key(key).empty() ? NoSymbol : keysym_of_virtual_key(key);
        if (sym != NoSymbol) {
            code = typing_code(sym);
        } else if (auto fixed = codes_.find(key); fixed != codes_.end()) {
            code = fixed->second;
        }
        if (down && code != 0) held_codes_[key] = code;
        return code;
    }

    KeyCode typing_code(KeySym sym) {
        XkbStateRec state{};
        const int group = XkbGetState(display_, XkbUseCoreKbd, &state) == Success ? state.group : 0;
        int min_code = 0, max_code = 0;
        XDisplayKeycodes(display_, &min_code, &max_code);
        for (int code = min_code; code <= max_code; ++code) {
            if (XkbKeycodeToKeysym(display_, static_cast<KeyCode>(code), group, 0) == sym)
                return static_cast<KeyCode>(code);
        }
        if (auto spare = spares_.find(sym); spare != spares_.end()) return spare->second;
        int per = 0;
        const int count = max_code - min_code + 1;
        KeySym* map = XGetKeyboardMapping(display_, static_cast<KeyCode>(min_code), count, &per);
        if (!map) return 0;
        KeyCode free_code = 0;
        // From the top, as the program's own typing takes its spares; one that it holds now has
        // symbols and is passed over.
        for (int i = count - 1; i >= 0 && free_code == 0; --i) {
            bool empty = true;
            for (int k = 0; k < per; ++k) empty = empty && map[i * per + k] == NoSymbol;
            const auto candidate = static_cast<KeyCode>(min_code + i);
            if (empty && !spare_codes_.contains(candidate)) free_code = candidate;
        }
        XFree(map);
        if (free_code == 0) return 0;
        KeySym lower = NoSymbol, upper = NoSymbol;
        XConvertCase(sym, &lower, &upper);
        KeySym syms[2] = {lower, upper};
        XChangeKeyboardMapping(display_, free_code, 2, syms, 1);
        spares_.emplace(sym, free_code);
        spare_codes_.insert(free_code);
        return free_code;
    }

    // A new keymap (setxkbmap, an input method loading its own) is made without the remap's
    // spares: a spare it dropped types nothing any more, and another key may be put there later.
    // Such a spare is the remap's no longer, neither to type on (the symbol gets a spare again at
    // its next press) nor to clear at the end.
    void forget_lost_spares() {
        for (auto spare = spares_.begin(); spare != spares_.end();) {
            int per = 0;
            KeySym* map = XGetKeyboardMapping(display_, spare->second, 1, &per);
            const bool kept = map && std::find(map, map + per, spare->first) != map + per;
            if (map) XFree(map);
            if (kept) {
                ++spare;
                continue;
            }
            spare_codes_.erase(spare->second);
            spare = spares_.erase(spare);
        }
    }

    void give_back_spares() {
        for (KeyCode code : spare_codes_) {
            KeySym none[2] = {NoSymbol, NoSymbol};
            XChangeKeyboardMapping(display_, code, 2, none, 1);
        }
        spares_.clear();
        spare_codes_.clear();
    }

    // The remap's own strokes, behind whatever is waiting to go out.
    Result<void> queue_strokes(std::span<const RemapKeyStroke> strokes) {
        bool all_known = true;
        for (const RemapKeyStroke& stroke : strokes) {
            const bool down = stroke.direction == RemapKeyDirection::down;
            const KeyCode code = sent_code(stroke.key, down);
            if (code == 0) {
                all_known = false;
                continue;
            }
            // The server repeats a key held through XTest by itself; pressing it again as well
            // would repeat it twice as fast as the user's own keys.
            if (down && sent_down_.contains(code)) continue;
            outgoing_.push_back({code, down});
            if (down) {
                sent_down_.insert(code);
                releasing_.erase(code);
            } else if (sent_down_.erase(code) > 0) {
                releasing_.insert(code);
            }
        }
        if (!all_known) return fail("a key of the software remap has no key on this keyboard");
        return {};
    }

    // Sends what waits, in order, in one flush: the keyboard let go of, the keys sent, and the
    // keyboard taken again while a source key is still down, or while key events the server made
    // under the hold wait unread (`ending` gives it back regardless).
    Result<void> flush_outgoing(bool ending = false) {
        if (outgoing_.empty() && (!holding_ || !down_.empty())) return {};
        if (x11::is_lost(display_)) {
            outgoing_.clear();
            return fail("the X display connection was lost");
        }
        const Window root = DefaultRootWindow(display_);
        // Each key is noted before it goes down, so the watchdog lets go of it if the program dies
        // holding it. Noted before the server is held: the first note starts the watchdog, whose
        // own connection to the server could not be made while this one holds it. Its release is
        // noted after the batch only when the batch leaves it up (send_fake_keys).
        for (const OutgoingKey& key : outgoing_) {
            if (key.down) x11::note_synthetic_key(display_name_, key.code, true);
        }
        // The batch is one run of requests only while the server serves no other client in the
        // middle of it: a busy server ends a client's turn when its time slice is up, and the
        // program's own typing, let in between the keyboard's release and the keys sent, would
        // reach the application ahead of them (or with the target's Shift still down). So the
        // server is held for the batch; it is a few requests long.
        XGrabServer(display_);
        // Keys the user typed while the hook held the keyboard came here and wait to be read. Given
        // back now, the keyboard would let the keys typed after them reach the application first
        // (a source key's press among them is answered only when it is read), so it is held on
        // until they are read. With the server held, one round trip brings in every event made.
        bool events_unread = false;
        if (holding_ && down_.empty() && !ending) {
            XSync(display_, False);
            events_unread = XEventsQueued(display_, QueuedAlready) > 0;
        }
        if (holding_) XUngrabKeyboard(display_, CurrentTime);
        // A press of a key that is itself a source would come back here; it goes to the
        // application with its grab lifted for that moment.
        std::set<KeyCode> lifted;
        for (const OutgoingKey& key : outgoing_) {
            if (key.down && grabbed_.contains(key.code) && lifted.insert(key.code).second)
                XUngrabKey(display_, key.code, AnyModifier, root);
        }
        tap_presses_already_released();
        send_fake_keys(outgoing_);
        outgoing_.clear();
        for (KeyCode code : lifted) grab_source(root, code);
        if (holding_ && (!down_.empty() || events_unread)) {
            if (!grab_keyboard()) {
                holding_ = false;
                let_go_of_sources_after_lost_hold();
            }
        } else {
            holding_ = false;
        }
        XUngrabServer(display_);
        // take_errors waits for the server: every event it made before this batch is read by now.
        x11::take_errors(display_);
        if (x11::is_lost(display_)) return fail("the X display connection was lost");
        for (KeyCode code : released_) x11::note_synthetic_key(display_name_, code, false);
        released_.clear();
        just_released_ = std::move(releasing_);
        releasing_.clear();
        stale_events_ = just_released_.empty() ? 0 : XEventsQueued(display_, QueuedAlready);
        // A hold lost in this batch let go of the held source keys; their answers go out now.
        if (!outgoing_.empty()) return flush_outgoing(ending);
        return {};
    }

    // A key event the server gave the hook just before the batch that let go of the keyboard is
    // read after it, and the key's release, made a moment later, went to the application then.
    // With the server held, the keyboard's state says which of those keys are up already: their
    // press goes as a press and a release, so the text keeps the key and no key is left down.
    void tap_presses_already_released() {
        const bool any =
            std::any_of(outgoing_.begin(), outgoing_.end(), [](const OutgoingKey& key) { return key.may_be_released; });
        if (!any) return;
        std::vector<OutgoingKey> going;
        going.reserve(outgoing_.size() + 1);
        for (const OutgoingKey& key : outgoing_) {
            going.push_back(key);
            if (key.may_be_released && !key_is_down(key.code)) going.push_back({key.code, false});
        }
        outgoing_ = std::move(going);
    }

    bool key_is_down(KeyCode code) {
        char keys[32] = {};
        XQueryKeymap(display_, keys);
        return (keys[code / 8] & (1 << (code % 8))) != 0;
    }

    // Another program took the keyboard between two batches: the held source keys' releases will
    // not come here, so they are let go of now.
    void let_go_of_sources_after_lost_hold() {
        if (!listener_for_lost_hold_) return;
        std::vector<KeyCode> held(down_.begin(), down_.end());
        down_.clear();
        for (KeyCode code : held) report(*listener_for_lost_hold_, sources_.at(code), RemapKeyDirection::up, 0);
    }

    // A release is noted once the server has it (after the batch's round trip), and only for a key
    // the batch leaves up: the release and press that pass on a held key's repeat leave it down,
    // and noted up it would stay down, repeating, after the program died.
    void send_fake_keys(const std::vector<OutgoingKey>& keys) {
        for (const OutgoingKey& key : keys) {
            XTestFakeKeyEvent(display_, key.code, key.down ? True : False, CurrentTime);
            std::erase(released_, key.code);
            if (!key.down) released_.push_back(key.code);
        }
    }

    // Lets go of everything the remap holds, and of any key sent down and not yet up, then gives
    // the source keys back. On a lost connection the keys are let go of through a new one, so a
    // server that is still there does not keep them down.
    void finish(KeyRemapListener& listener) {
        std::vector<RemapKeyStroke> releases = listener.on_hook_ending();
        std::set<KeyCode> released;
        for (const RemapKeyStroke& stroke : releases) {
            if (auto code = held_codes_.find(stroke.key); code != held_codes_.end()) released.insert(code->second);
        }
        std::map<KeyCode, RemapVirtualKey> by_code;
        for (const auto& [key, code] : codes_) by_code.emplace(code, key);
        for (const auto& [key, code] : held_codes_) by_code[code] = key;
        for (KeyCode code : sent_down_) {
            if (!released.contains(code) && by_code.contains(code))
                releases.push_back({by_code.at(code), RemapKeyDirection::up});
        }
        down_.clear();
        if (!x11::is_lost(display_)) {
            if (!releases.empty()) (void)queue_strokes(releases);
            // Given back even with nothing to send: the keyboard may be held or frozen.
            if (!holding_) XUngrabKeyboard(display_, CurrentTime);
            (void)flush_outgoing(/*ending=*/true);
            ungrab_sources();
            give_back_spares();
            XSync(display_, False);
            for (KeyCode code : released_) x11::note_synthetic_key(display_name_, code, false);
            released_.clear();
            return;
        }
        if (releases.empty()) return;
        Display* fresh = x11::open_display(display_name_);
        if (!fresh) return;
        for (KeyCode code : sent_down_) XTestFakeKeyEvent(fresh, code, False, CurrentTime);
        XSync(fresh, False);
        x11::close_display(fresh);
        for (KeyCode code : sent_down_) x11::note_synthetic_key(display_name_, code, false);
    }

    std::string display_name_;
    Display* display_;
    int wake_;
    std::atomic<bool> stop_{false};
    const std::map<KeyCode, RemapVirtualKey> sources_;
    const std::map<RemapVirtualKey, KeyCode> codes_;
    // On the run thread only.
    std::vector<std::pair<unsigned, std::uint8_t>> masks_;      // state bits of each modifier group
    std::map<std::uint8_t, std::set<KeyCode>> modifier_codes_;  // each group's keys
    std::set<KeyCode> grabbed_;
    bool holding_ = false;  // the keyboard is grabbed while a source key is down
    bool lost_hold_logged_ = false;
    KeyRemapListener* listener_for_lost_hold_ = nullptr;
    std::set<KeyCode> down_;       // source keys held
    std::set<KeyCode> sent_down_;  // keys we sent down and not yet up
    // Keys we let go of in the last batch, and how many of the events read next the server made
    // before that batch.
    std::set<KeyCode> just_released_;
    int stale_events_ = 0;
    std::set<KeyCode> releasing_;  // let go of in the batch being made
    std::vector<OutgoingKey> outgoing_;
    std::vector<KeyCode> released_;  // left up by the batch sent, noted once the server has them
    std::vector<RemapKeyStroke> send_buffer_;
    std::map<RemapVirtualKey, KeyCode> held_codes_;  // the code each target key sent down went on
    std::map<KeySym, KeyCode> spares_;               // symbols the layout lacks, on spare codes
    std::set<KeyCode> spare_codes_;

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
    // A source is the one physical key a rule takes over: the key at the letter's place on a US
    // keyboard, whatever the layout prints on it, under every layout and group.
    std::map<KeyCode, RemapVirtualKey> sources;
    for (RemapVirtualKey key : source_keys) {
        if (const std::string place = place_of_virtual_key(key); !place.empty()) {
            if (const KeyCode code = x11::keycode_at(display, place)) {
                sources.emplace(code, key);
                continue;
            }
        }
        auto code = code_of(key);
        if (!code) {
            x11::close_display(display);
            return std::unexpected(code.error());
        }
        sources.emplace(*code, key);
    }
    // A target letter is found in the layout in force at each press, or typed on a spare code.
    for (RemapVirtualKey key : sent_keys) {
        if (!place_of_virtual_key(key).empty()) continue;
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

#include "x11_connection.hpp"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlibint.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <map>
#include <set>

#include "base/utf8.hpp"

namespace orvane::platform::x11 {
namespace {

std::mutex g_mutex;
std::set<Display*> g_ours;
std::set<Display*> g_failed;
std::set<Display*> g_lost;
XErrorHandler g_previous_error_handler = nullptr;
XIOErrorHandler g_previous_io_handler = nullptr;
bool g_installed = false;

int on_error(Display* display, XErrorEvent* event) {
    {
        std::lock_guard lock(g_mutex);
        if (g_ours.contains(display)) {
            g_failed.insert(display);
            return 0;
        }
    }
    return g_previous_error_handler ? g_previous_error_handler(display, event) : 0;
}

// Called first when any connection is lost. For ours it returns, so that Xlib goes on to the
// connection's exit handler below, which returns as well: the call that found the loss then fails.
int on_io_error(Display* display) {
    {
        std::lock_guard lock(g_mutex);
        if (g_ours.contains(display)) {
            g_lost.insert(display);
            return 0;
        }
    }
    return g_previous_io_handler ? g_previous_io_handler(display) : 0;
}

void on_io_exit(Display* display, void*) {
    std::lock_guard lock(g_mutex);
    g_lost.insert(display);
}

}  // namespace

Display* open_display(const std::string& name) {
    Display* display = XOpenDisplay(name.empty() ? nullptr : name.c_str());
    if (!display) return nullptr;
    std::lock_guard lock(g_mutex);
    if (!g_installed) {
        g_installed = true;
        g_previous_error_handler = XSetErrorHandler(&on_error);
        g_previous_io_handler = XSetIOErrorHandler(&on_io_error);
    }
    XSetIOErrorExitHandler(display, &on_io_exit, nullptr);
    g_ours.insert(display);
    return display;
}

void close_display(Display* display) {
    if (!display) return;
    {
        std::lock_guard lock(g_mutex);
        g_failed.erase(display);
    }
    XCloseDisplay(display);
    // Only now: closing a lost connection may report the loss once more.
    std::lock_guard lock(g_mutex);
    g_ours.erase(display);
    g_lost.erase(display);
}

void clear_errors(Display* display) {
    std::lock_guard lock(g_mutex);
    g_failed.erase(display);
    // The error handler is one for the whole process, and a toolkit that opens its own display
    // later (GTK in the window) puts in its own: ours would never hear of a refused request
    // again. It takes its place back before each checked request, passing the other displays'
    // errors on to the handler it replaced.
    if (g_installed) {
        const XErrorHandler current = XSetErrorHandler(&on_error);
        if (current != &on_error) g_previous_error_handler = current;
    }
}

bool take_errors(Display* display) {
    XSync(display, False);
    std::lock_guard lock(g_mutex);
    const bool lost = g_lost.contains(display);
    return g_failed.erase(display) > 0 || lost;
}

bool is_lost(Display* display) {
    std::lock_guard lock(g_mutex);
    return g_lost.contains(display);
}

Atom atom(Display* display, const char* name) { return XInternAtom(display, name, False); }

std::optional<Property> read_property(Display* display, Window window, Atom property, Atom type, bool remove) {
    Property out;
    long offset = 0;  // in 32-bit units
    for (;;) {
        Atom actual_type = None;
        int actual_format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        const int status = XGetWindowProperty(display, window, property, offset, LONG_MAX / 4, False, type,
                                              &actual_type, &actual_format, &count, &after, &data);
        if (status != Success || actual_type == None) {
            if (data) XFree(data);
            return std::nullopt;
        }
        const std::size_t unit = actual_format == 32 ? sizeof(long) : static_cast<std::size_t>(actual_format / 8);
        if (data) {
            out.bytes.append(reinterpret_cast<const char*>(data), count * unit);
            XFree(data);
        }
        out.type = actual_type;
        out.format = actual_format;
        out.count += count;
        if (after == 0 || actual_format == 0) break;
        offset += static_cast<long>(count * static_cast<unsigned long>(actual_format / 8) / 4);
    }
    if (remove) XDeleteProperty(display, window, property);
    return out;
}

std::vector<unsigned long> read_longs(Display* display, Window window, Atom property, Atom type) {
    std::vector<unsigned long> out;
    auto value = read_property(display, window, property, type);
    if (!value || value->format != 32) return out;
    out.resize(value->count);
    std::memcpy(out.data(), value->bytes.data(), out.size() * sizeof(long));
    return out;
}

std::uint32_t window_pid(Display* display, Window window) {
    const auto pid = read_longs(display, window, atom(display, "_NET_WM_PID"), XA_CARDINAL);
    if (pid.empty()) return 0;
    if (auto machine = read_property(display, window, XA_WM_CLIENT_MACHINE, XA_STRING);
        machine && machine->format == 8) {
        std::string named = machine->bytes;
        if (const auto nul = named.find('\0'); nul != std::string::npos) named.resize(nul);
        if (named != local_host_name()) return 0;
    }
    return static_cast<std::uint32_t>(pid[0]);
}

const std::string& local_host_name() {
    static const std::string name = [] {
        char host[HOST_NAME_MAX + 1] = {};
        if (::gethostname(host, sizeof host - 1) != 0) return std::string();
        return std::string(host);
    }();
    return name;
}

std::uint64_t client_id(Display* display, Window window) {
    return window & ~static_cast<std::uint64_t>(display->resource_mask);
}

std::uint32_t client_process(Display* display, Window window) {
    int event_base = 0;
    int error_base = 0;
    if (!XResQueryExtension(display, &event_base, &error_base)) return 0;
    XResClientIdSpec spec{window, XRES_CLIENT_ID_PID_MASK};
    long count = 0;
    XResClientIdValue* values = nullptr;
    clear_errors(display);
    std::uint32_t pid = 0;
    if (XResQueryClientIds(display, 1, &spec, &count, &values) == Success) {
        for (long i = 0; i < count && pid == 0; ++i) {
            const pid_t found = XResGetClientPid(&values[i]);
            if (found > 0) pid = static_cast<std::uint32_t>(found);
        }
        XResClientIdsDestroy(count, values);
    }
    (void)take_errors(display);
    return pid;
}

namespace {
// The keyboard's names of the keys (XKB's, as keycodes files give them) at each place a UI Events
// code names.
std::string_view xkb_name_of_code(std::string_view code) {
    static const std::map<std::string, std::string, std::less<>> names = [] {
        std::map<std::string, std::string, std::less<>> m = {{"Backquote", "TLDE"},
                                                             {"Minus", "AE11"},
                                                             {"Equal", "AE12"},
                                                             {"Backspace", "BKSP"},
                                                             {"Tab", "TAB"},
                                                             {"BracketLeft", "AD11"},
                                                             {"BracketRight", "AD12"},
                                                             {"Backslash", "BKSL"},
                                                             {"CapsLock", "CAPS"},
                                                             {"Semicolon", "AC10"},
                                                             {"Quote", "AC11"},
                                                             {"Enter", "RTRN"},
                                                             {"Comma", "AB08"},
                                                             {"Period", "AB09"},
                                                             {"Slash", "AB10"},
                                                             {"Space", "SPCE"},
                                                             {"IntlBackslash", "LSGT"},
                                                             {"Escape", "ESC"},
                                                             {"Insert", "INS"},
                                                             {"Delete", "DELE"},
                                                             {"Home", "HOME"},
                                                             {"End", "END"},
                                                             {"PageUp", "PGUP"},
                                                             {"PageDown", "PGDN"},
                                                             {"ArrowUp", "UP"},
                                                             {"ArrowDown", "DOWN"},
                                                             {"ArrowLeft", "LEFT"},
                                                             {"ArrowRight", "RGHT"},
                                                             {"PrintScreen", "PRSC"},
                                                             {"ScrollLock", "SCLK"},
                                                             {"Pause", "PAUS"},
                                                             {"NumLock", "NMLK"},
                                                             {"NumpadAdd", "KPAD"},
                                                             {"NumpadSubtract", "KPSU"},
                                                             {"NumpadMultiply", "KPMU"},
                                                             {"NumpadDivide", "KPDV"},
                                                             {"NumpadDecimal", "KPDL"},
                                                             {"NumpadEnter", "KPEN"},
                                                             {"NumpadEqual", "KPEQ"}};
        // The letters row by row, as a US keyboard has them; places are numbered from 01.
        const auto place = [](const char* row, int n) {
            return std::string(row) + static_cast<char>('0' + n / 10) + static_cast<char>('0' + n % 10);
        };
        const std::pair<const char*, const char*> rows[] = {
            {"QWERTYUIOP", "AD"}, {"ASDFGHJKL", "AC"}, {"ZXCVBNM", "AB"}};
        for (const auto& [letters, row] : rows) {
            for (int i = 0; letters[i]; ++i) m[std::string("Key") + letters[i]] = place(row, i + 1);
        }
        for (int d = 0; d <= 9; ++d) {
            m["Digit" + std::to_string(d)] = place("AE", d == 0 ? 10 : d);
            m["Numpad" + std::to_string(d)] = "KP" + std::to_string(d);
        }
        for (int n = 1; n <= 24; ++n) m["F" + std::to_string(n)] = place("FK", n);
        return m;
    }();
    auto it = names.find(code);
    return it == names.end() ? std::string_view() : std::string_view(it->second);
}
}  // namespace

KeyCode keycode_at(Display* display, std::string_view code) {
    const std::string_view wanted = xkb_name_of_code(code);
    if (wanted.empty()) return 0;
    XkbDescPtr keyboard = XkbGetMap(display, 0, XkbUseCoreKbd);
    if (!keyboard) return 0;
    KeyCode found = 0;
    if (XkbGetNames(display, XkbKeyNamesMask, keyboard) == Success && keyboard->names && keyboard->names->keys) {
        for (int key = keyboard->min_key_code; key <= keyboard->max_key_code && found == 0; ++key) {
            const char* name = keyboard->names->keys[key].name;
            const std::string_view named(name, strnlen(name, XkbKeyNameLength));
            if (named == wanted) found = static_cast<KeyCode>(key);
        }
    }
    XkbFreeKeyboard(keyboard, 0, True);
    return found;
}

std::string key_label_in_layout(Display* display, KeyCode code) {
    XkbStateRec state{};
    const int group = XkbGetState(display, XkbUseCoreKbd, &state) == Success ? state.group : 0;
    const KeySym sym = XkbKeycodeToKeysym(display, code, group, 0);
    const char* name = sym == NoSymbol ? nullptr : XKeysymToString(sym);
    return name ? std::string(name) : std::string();
}

std::optional<std::string> text_property_utf8(Display* display, XTextProperty& text) {
    std::optional<std::string> out;
    char** list = nullptr;
    int count = 0;
    if (Xutf8TextPropertyToTextList(display, &text, &list, &count) >= Success && list) {
        if (count > 0 && list[0]) out = list[0];
        XFreeStringList(list);
    }
    return out;
}

std::optional<std::string> usable_title(std::optional<std::string> title) {
    if (title && (!utf8::is_valid(*title) || utf8::trim_white_space(*title).empty())) return std::nullopt;
    return title;
}

}  // namespace orvane::platform::x11

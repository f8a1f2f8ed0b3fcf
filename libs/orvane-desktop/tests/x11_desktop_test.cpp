// Windows, activation and launches on a private X display with openbox and xterms, checked
// against xdotool, wmctrl and xprop.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "orvane_desktop/app_focus.hpp"
#include "orvane_desktop/desktop_primitives.hpp"
#include "platform/desktop_backends.hpp"
#include "platform/testing/fakes.hpp"
#include "x11_fixture.hpp"

// After the test headers: Xlib's macros (None, Bool, Status) would otherwise change them.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {
namespace fs = std::filesystem;
using namespace orvane::desktop;
using namespace orvane::desktop::testing;
using orvane::platform::make_gio_app_launcher;
using orvane::platform::make_x11_desktop_windows;

// GIO reads the data directories once per process: give this test program its own before that,
// removed when the program ends.
struct DataHome {
    // The process id keeps the directories of test programs running at the same time apart.
    fs::path path = fs::temp_directory_path() / ("orvane-desktop-test-" + std::to_string(::getpid()));
    // Creating the two subdirectories also creates the root above them. The configuration
    // directory lies inside the data directory, so removing the root clears both.
    DataHome() {
        fs::create_directories(path / "applications");
        fs::create_directories(path / "config");
        ::setenv("XDG_DATA_HOME", path.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (path / "config").c_str(), 1);
    }
    // The error_code overload reports a failed removal through its argument instead of a
    // filesystem_error, which would end the program if it left a destructor.
    ~DataHome() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};
// The function-local static is built on the first call and destroyed at normal program exit, which
// is when the directory is removed.
const fs::path& data_home() {
    static const DataHome home;
    return home.path;
}
// Initialising this reference at namespace scope runs data_home() before main, so both variables
// are set before a test can make a launcher. If the call were first made inside a test, GIO might
// already have read the user's own directories.
const fs::path& g_data_home = data_home();

// Windows this test makes itself, claiming to belong to another process.
class OwnWindows {
public:
    // This is a connection of its own, so the backend under test sees these windows as those of
    // another client. Tests keep the object as a local, so it closes before TearDown stops the
    // server.
    explicit OwnWindows(const std::string& display) : display_(XOpenDisplay(display.c_str())) {}
    // Closing the connection also makes the server destroy the windows created over it, so they
    // are not destroyed one by one.
    ~OwnWindows() {
        if (display_) XCloseDisplay(display_);
    }
    // Sets the properties before mapping, so that the window manager finds them when it takes the
    // window over. A `pid` other than our own makes the window look like part of that process, and
    // `transient_for` makes it a dialog of another window.
    Window make(const std::string& title, unsigned width, unsigned height, long pid, Window transient_for = None,
                const char* machine = nullptr) {
        Window w = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, width, height, 0, 0, 0);
        XStoreName(display_, w, title.c_str());
        // Xlib takes format 32 data as C longs, even where a long has 64 bits. That is why `pid`
        // is a long and its address can be passed directly.
        XChangeProperty(display_, w, XInternAtom(display_, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&pid), 1);
        if (transient_for != None) XSetTransientForHint(display_, w, transient_for);
        // Without a machine name the property stays unset, which is a different case from naming
        // another host.
        if (machine) {
            XChangeProperty(display_, w, XA_WM_CLIENT_MACHINE, XA_STRING, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(machine), static_cast<int>(std::strlen(machine)));
        }
        // The minimum equals the requested size, so a window manager that honours the hints does
        // not shrink the window. The tests depend on exact sizes such as 24 by 24.
        XSizeHints hints{};
        hints.flags = PMinSize | PSize;
        hints.min_width = hints.width = static_cast<int>(width);
        hints.min_height = hints.height = static_cast<int>(height);
        XSetWMNormalHints(display_, w, &hints);
        XMapWindow(display_, w);
        // Waits until the server has handled the requests. The window manager may still be working
        // on the new window afterwards, so callers poll with listed() or active() before relying
        // on it.
        XSync(display_, False);
        return w;
    }
    Display* display() { return display_; }

private:
    Display* display_;
};

// Runs the real window and launcher backends against a private display with a window manager.
// Tests reach the backends directly or through the primitives built on them, and use the helper
// tools as an independent second opinion.
class X11Desktop : public X11Session {
protected:
    void SetUp() override {
        // A fatal assertion inside start_display() returns from that function alone. The macro
        // makes SetUp stop as well, so no backend is made for a display that did not start.
        ASSERT_NO_FATAL_FAILURE(start_display());
        windows_ = make_x11_desktop_windows(display_);
        launcher_ = make_gio_app_launcher();
        primitives_ = std::make_unique<DesktopPrimitives>(*windows_, *launcher_);
    }

    // Asks the unfiltered list of the backend, not DesktopPrimitives::list_windows(), which leaves
    // some windows out. A failed query counts as not listed, so a polling caller simply tries
    // again.
    bool listed(std::uint64_t window) {
        auto all = windows_->windows_top_first();
        return all && std::any_of(all->begin(), all->end(), [&](const auto& w) { return w.id == window; });
    }

    // Folds a failed query and the absence of an active window into 0, which is no valid window
    // id. Comparing the result with a real window is then false in both cases.
    std::uint64_t active() {
        auto a = windows_->active_window();
        return a && *a ? **a : 0;
    }

    // The primitives are built from the two backends and declared after them, so they are
    // destroyed first. All three outlive the server, because TearDown stops it before the
    // fixture's members are destroyed.
    std::unique_ptr<orvane::platform::DesktopWindows> windows_;
    std::unique_ptr<orvane::platform::AppLauncher> launcher_;
    std::unique_ptr<DesktopPrimitives> primitives_;
};

TEST_F(X11Desktop, FrontmostWithAndWithoutOurOwnWindowInFront) {
    const auto first = start_xterm("first");
    const auto second = start_xterm("second");
    run("xdotool", {"windowactivate", std::to_string(second)});
    // xdotool sends a request that the window manager carries out later, so the state is polled
    // before anything is compared with it.
    ASSERT_TRUE(eventually([&] { return active() == second; }));
    EXPECT_EQ(active_by_xdotool(), second);

    auto front = primitives_->frontmost_app();
    ASSERT_TRUE(front) << front.error().display_text();
    // The expected pid comes from xdotool, so the backend is not checked against itself.
    // std::stoul stops at the newline that ends the output.
    EXPECT_EQ(front->process_id, std::stoul(run("xdotool", {"getwindowpid", std::to_string(second)})));
    // The identity is the file name of the executable without its directory. The next check
    // compares it in key form, the form used for matching names.
    EXPECT_EQ(front->platform_identity, fs::path(*front->executable_path).filename().string());
    EXPECT_EQ(windows_exe_name_key(*front->platform_identity), "xterm");
    EXPECT_EQ(front->platform, "Linux");

    // Our own window in front.
    OwnWindows own(display_);
    // Carries the pid of the test program, which is what marks it as our own. Once it is
    // activated, the order from the top is this window, `second`, `first`.
    const Window mine = own.make("ours", 200, 100, static_cast<long>(::getpid()));
    run("xdotool", {"windowactivate", std::to_string(mine)});
    ASSERT_TRUE(eventually([&] { return active() == mine; }));
    auto self = primitives_->frontmost_app();
    ASSERT_TRUE(self);
    EXPECT_EQ(self->process_id, static_cast<std::uint32_t>(::getpid()));
    // Must pass over our own window and answer the next one down, `second`, rather than report
    // that nothing else is in front.
    auto external = primitives_->frontmost_app_excluding_self();
    ASSERT_TRUE(external) << external.error().display_text();
    EXPECT_EQ(external->process_id, std::stoul(run("xdotool", {"getwindowpid", std::to_string(second)})));
    (void)first;
}

TEST_F(X11Desktop, WindowListMatchesWmctrlAndLeavesOutSmallTransientAndForeignWindows) {
    const auto a = start_xterm("alpha");
    const auto b = start_xterm("beta");
    // The four windows below claim this pid, so they share a real process and differ in size,
    // transience or host, the properties under test.
    const long xterm_pid = std::stol(run("xdotool", {"getwindowpid", std::to_string(a)}));
    OwnWindows own(display_);
    // At 20 by 30 this window is left out, while the 24 by 24 one below is kept. The pair encloses
    // the size limit from both sides.
    const Window small = own.make("small", 20, 30, xterm_pid);
    const Window square = own.make("square", 24, 24, xterm_pid);
    // Large enough to be listed, so its absence from the result must come from being transient for
    // `a`.
    const Window dialog = own.make("dialog", 200, 100, xterm_pid, static_cast<Window>(a));
    const Window foreign = own.make("foreign", 200, 100, xterm_pid, None, "elsewhere.example");
    // The backend has to list all four first. Otherwise a window could be absent from the filtered
    // list merely because the window manager had not handled it yet.
    for (Window w : {small, square, dialog, foreign}) ASSERT_TRUE(eventually([&] { return listed(w); }));

    auto facts = windows_->describe(foreign);
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->pid, 0u);  // the pid of another machine names nothing here
    EXPECT_TRUE(windows_->describe(dialog)->owned);

    const auto list = primitives_->list_windows();
    std::vector<std::uint64_t> ids;
    // The ids are decimal strings here. Both sides are sorted because this step compares
    // membership, and the stacking order is checked at the end.
    for (const auto& w : list) ids.push_back(std::stoull(w.id));
    std::sort(ids.begin(), ids.end());
    std::vector<std::uint64_t> want = {a, b, square};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(ids, want);

    // wmctrl -lpG: id, desktop, pid, x, y, width, height, host, title.
    std::istringstream lines(run("wmctrl", {"-lpG"}));
    std::string line;
    // Counts the windows found in both listings, since the comparisons below are skipped for a
    // line without a counterpart.
    int checked = 0;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string id, desktop, host;
        long pid = 0, x = 0, y = 0, width = 0, height = 0;
        // Extraction with >> skips the padding between columns. The title may contain spaces, so
        // the rest of the line is read whole and its leading blank trimmed.
        fields >> id >> desktop >> pid >> x >> y >> width >> height >> host;
        std::string title;
        std::getline(fields, title);
        title = std::string(trim_ascii(title));
        for (const auto& w : list) {
            // wmctrl prints ids in hexadecimal with a 0x prefix, which base 16 accepts, while the
            // list holds them in decimal. Comparing numbers also ignores leading zeros.
            if (std::stoull(w.id) != std::stoull(id, nullptr, 16)) continue;
            ++checked;
            EXPECT_EQ(w.handleText, "XID:" + hex(std::stoull(w.id)));
            EXPECT_EQ(w.app.process_id, static_cast<std::uint32_t>(pid));
            EXPECT_EQ(w.width, static_cast<std::uint32_t>(width)) << title;
            EXPECT_EQ(w.height, static_cast<std::uint32_t>(height)) << title;
            EXPECT_EQ(w.title, title);
        }
    }
    // The three are alpha, beta and square. Without this count the test would pass even if wmctrl
    // printed nothing and no comparison ran.
    EXPECT_EQ(checked, 3);
    // Topmost first, as the stacking list read from its top.
    run("xdotool", {"windowactivate", std::to_string(a)});
    // Raising the window is asynchronous as well, so the whole list is fetched again on each
    // attempt until `a` leads it.
    ASSERT_TRUE(eventually([&] {
        auto all = primitives_->list_windows();
        return !all.empty() && all.front().id == std::to_string(a);
    }));
}

// Each property a description reads, on unmapped windows of our own (no window manager changes
// them), and a window that is gone.
TEST_F(X11Desktop, ADescriptionReadsEachPropertyAsStored) {
    OwnWindows own(display_);
    Display* d = own.display();
    const auto set = [d](Window w, const char* name, const char* type, int format, const std::string& bytes) {
        XChangeProperty(d, w, XInternAtom(d, name, False), XInternAtom(d, type, False), format, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(bytes.data()),
                        static_cast<int>(bytes.size() / static_cast<std::size_t>(format / 8)));
    };
    const auto longs = [](std::initializer_list<long> values) {
        std::string out;
        for (long v : values) out.append(reinterpret_cast<const char*>(&v), sizeof v);
        return out;
    };
    // One row of the table: `setup` puts properties on a fresh window, and `check` looks at the
    // part of the description they should affect. The label names the row in failure messages.
    struct Case {
        std::string label;
        std::function<void(Window)> setup;
        std::function<void(const orvane::platform::WindowFacts&)> check;
    };
    using Facts = orvane::platform::WindowFacts;
    // Never mapped; it serves as the target of the transient hint in one row.
    const Window parent = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
    // The rows pair a property with its absence or with a competing one. The class row passes a
    // length of 11 (4 + 1 + 5 + 1) because WM_CLASS holds two NUL-terminated strings, and a plain
    // literal would be cut at the first NUL.
    const std::vector<Case> cases = {
        {"Latin-1 WM_NAME only", [&](Window w) { set(w, "WM_NAME", "STRING", 8, "caf\xe9"); },
         [](const Facts& f) { EXPECT_EQ(f.title, "café"); }},
        {"UTF-8 name before WM_NAME",
         [&](Window w) {
             set(w, "WM_NAME", "STRING", 8, "plain");
             set(w, "_NET_WM_NAME", "UTF8_STRING", 8, "文本 title");
         },
         [](const Facts& f) { EXPECT_EQ(f.title, "文本 title"); }},
        {"blank name", [&](Window w) { set(w, "WM_NAME", "STRING", 8, "   "); },
         [](const Facts& f) { EXPECT_EQ(f.title, std::nullopt); }},
        {"no name", [](Window) {}, [](const Facts& f) { EXPECT_EQ(f.title, std::nullopt); }},
        {"class after the instance",
         [&](Window w) { set(w, "WM_CLASS", "STRING", 8, std::string("inst\0Klass\0", 11)); },
         [](const Facts& f) { EXPECT_EQ(f.wm_class, "Klass"); }},
        {"instance without class", [&](Window w) { set(w, "WM_CLASS", "STRING", 8, "inst"); },
         [](const Facts& f) { EXPECT_EQ(f.wm_class, std::nullopt); }},
        {"local pid", [&](Window w) { set(w, "_NET_WM_PID", "CARDINAL", 32, longs({::getpid()})); },
         [](const Facts& f) {
             // The pid is our own, so the expected executable can be read from /proc/self/exe
             // without starting another program.
             EXPECT_EQ(f.pid, static_cast<std::uint32_t>(::getpid()));
             EXPECT_EQ(f.executable_path, fs::read_symlink("/proc/self/exe").string());
         }},
        {"pid of another machine",
         [&](Window w) {
             set(w, "_NET_WM_PID", "CARDINAL", 32, longs({::getpid()}));
             set(w, "WM_CLIENT_MACHINE", "STRING", 8, "elsewhere.example");
         },
         [](const Facts& f) {
             // The number is that of a live local process, yet the foreign host name must keep it
             // from being used. With no pid there is no executable path either.
             EXPECT_EQ(f.pid, 0u);
             EXPECT_EQ(f.executable_path, std::nullopt);
         }},
        {"hidden among other states",
         [&](Window w) {
             set(w, "_NET_WM_STATE", "ATOM", 32,
                 longs({static_cast<long>(XInternAtom(d, "_NET_WM_STATE_ABOVE", False)),
                        static_cast<long>(XInternAtom(d, "_NET_WM_STATE_HIDDEN", False))}));
         },
         [](const Facts& f) { EXPECT_TRUE(f.minimized); }},
        {"other states only",
         [&](Window w) {
             set(w, "_NET_WM_STATE", "ATOM", 32,
                 longs({static_cast<long>(XInternAtom(d, "_NET_WM_STATE_ABOVE", False))}));
         },
         [](const Facts& f) { EXPECT_FALSE(f.minimized); }},
        {"transient", [&](Window w) { XSetTransientForHint(d, w, parent); },
         [](const Facts& f) { EXPECT_TRUE(f.owned); }},
        {"not transient", [](Window) {}, [](const Facts& f) { EXPECT_FALSE(f.owned); }},
    };
    // A new window for each row keeps the properties of one case from leaking into the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The four numbers all differ, so swapping x with y or width with height would show in the
        // checks below.
        const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 17, 29, 321, 123, 0, 0, 0);
        c.setup(w);
        // The backend reads over another connection. Without the sync, the properties could still
        // be waiting in this connection's buffer when it asks.
        XSync(d, False);
        auto facts = windows_->describe(w);
        ASSERT_TRUE(facts) << facts.error().message();
        EXPECT_EQ(facts->id, w);
        EXPECT_EQ(facts->handle_text, "XID:" + hex(w));
        EXPECT_EQ(facts->x, 17);
        EXPECT_EQ(facts->y, 29);
        EXPECT_EQ(facts->width, 321u);
        EXPECT_EQ(facts->height, 123u);
        c.check(*facts);
    }
    // Creating and destroying a real window gives an id that was valid and now names nothing. The
    // sync ensures that the server has destroyed it before it is described.
    const Window gone = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
    XDestroyWindow(d, gone);
    XSync(d, False);
    auto missing = windows_->describe(gone);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "window " + hex(gone) + " does not exist");
}

// The window last found in front is only asked for first: another window come to the front since,
// or the last one closed, is found as well.
TEST_F(X11Desktop, TheFrontmostApplicationFollowsTheFrontWindowFromCallToCall) {
    const auto first = start_xterm("first");
    const auto second = start_xterm("second");
    // Answers 0 when there is no frontmost application or it carries no window id, so either
    // failure shows up as a mismatch with the expected window.
    const auto front_window_id = [&] {
        auto app = primitives_->frontmost_app_excluding_self();
        return app ? app->window_id.value_or(0) : 0;
    };
    run("xdotool", {"windowactivate", std::to_string(second)});
    ASSERT_TRUE(eventually([&] { return active() == second; }));
    // Asked twice with nothing changed in between, so the second call starts from a remembered
    // window that is still right.
    EXPECT_EQ(front_window_id(), second);
    EXPECT_EQ(front_window_id(), second);
    run("xdotool", {"windowactivate", std::to_string(first)});
    ASSERT_TRUE(eventually([&] { return active() == first; }));
    // Now the remembered window, `second`, still exists but is no longer in front. Answering it
    // merely because it can be described would fail here.
    EXPECT_EQ(front_window_id(), first);
    auto app = primitives_->frontmost_app_excluding_self();
    ASSERT_TRUE(app) << app.error().display_text();
    EXPECT_EQ(app->process_id, std::stoul(run("xdotool", {"getwindowpid", std::to_string(first)})));
    EXPECT_EQ(windows_exe_name_key(*app->platform_identity), "xterm");
}

// The window in front with its description answers as the active window and its description do,
// whichever window the caller expected in front.
TEST_F(X11Desktop, TheFrontWindowIsTheActiveWindowDescribedWhateverWasExpected) {
    const auto first = start_xterm("first");
    const auto second = start_xterm("second");
    run("xdotool", {"windowactivate", std::to_string(second)});
    ASSERT_TRUE(eventually([&] { return active() == second; }));
    // The separate description serves as the reference for what front_window() must return in the
    // loop below.
    const auto described = windows_->describe(second);
    ASSERT_TRUE(described) << described.error().message();

    OwnWindows own(display_);
    // A destroyed window as the expected one must not turn the whole call into an error.
    const Window gone = XCreateSimpleWindow(own.display(), DefaultRootWindow(own.display()), 0, 0, 10, 10, 0, 0, 0);
    XDestroyWindow(own.display(), gone);
    XSync(own.display(), False);
    // Covers a right guess, a wrong guess that still exists, a guess that is gone and no guess.
    // The answer must be `second` in all four.
    for (const std::optional<std::uint64_t> expected :
         {std::optional<std::uint64_t>(second), std::optional<std::uint64_t>(first), std::optional<std::uint64_t>(gone),
          std::optional<std::uint64_t>()}) {
        SCOPED_TRACE(expected ? std::to_string(*expected) : std::string("none expected"));
        auto front = windows_->front_window(expected);
        ASSERT_TRUE(front) << front.error().message();
        EXPECT_EQ(front->id, std::optional<std::uint64_t>(second));
        ASSERT_TRUE(front->facts);
        EXPECT_EQ(front->facts->id, second);
        EXPECT_EQ(front->facts->title, described->title);
        EXPECT_EQ(front->facts->wm_class, described->wm_class);
        EXPECT_EQ(front->facts->pid, described->pid);
        EXPECT_EQ(front->facts->client_id, described->client_id);
    }
}

TEST_F(X11Desktop, ActivationRestoresAMinimizedWindow) {
    const auto first = start_xterm("first");
    const auto second = start_xterm("second");
    run("xdotool", {"windowminimize", std::to_string(first)});
    // A description that fails during the change counts as not minimized yet, so polling goes on.
    ASSERT_TRUE(eventually([&] {
        auto f = windows_->describe(first);
        return f && f->minimized;
    }));
    // Confirms through another program that the window is really hidden, so the activation below
    // has something to restore.
    EXPECT_NE(run("xprop", {"-id", std::to_string(first), "_NET_WM_STATE"}).find("_NET_WM_STATE_HIDDEN"),
              std::string::npos);
    ASSERT_TRUE(windows_->activate(first));
    // Both conditions are tested in one attempt, because a window can be restored before it
    // becomes active. Success of activate() alone is not taken as proof of either.
    ASSERT_TRUE(eventually([&] {
        auto f = windows_->describe(first);
        return f && !f->minimized && active() == first;
    }));
    EXPECT_EQ(active_by_xdotool(), first);
    (void)second;
}

TEST_F(X11Desktop, ActivationByExecutableAndVerificationAndMismatch) {
    const auto xterm = start_xterm("term");
    OwnWindows own(display_);
    const Window mine = own.make("ours", 200, 100, static_cast<long>(::getpid()));
    run("xdotool", {"windowactivate", std::to_string(mine)});
    ASSERT_TRUE(eventually([&] { return active() == mine; }));

    // Our own window is in front, so the xterm merely being open must not satisfy the check. The
    // error names the wanted program and the full path of the one found.
    auto mismatch = primitives_->verify_frontmost_app({.windowsExes = {"xterm"}});
    ASSERT_FALSE(mismatch);
    EXPECT_EQ(mismatch.error().display_text(),
              "Frontmost app mismatch: expected xterm, got " + fs::read_symlink("/proc/self/exe").string());

    // No window belongs to gedit, so the second entry decides. It matches xterm despite the
    // blanks, the capitals and the .exe suffix, and the answer is that entry trimmed but otherwise
    // as the caller wrote it: "XTerm.exe".
    auto activated = primitives_->activate_desktop_app({.windowsExes = {"gedit", " XTerm.exe "}});
    ASSERT_TRUE(activated) << activated.error().display_text();
    EXPECT_EQ(*activated, "XTerm.exe");
    ASSERT_TRUE(eventually([&] { return active() == xterm; }));
    // Here too the answer is the entry that matched, not the first one in the list.
    auto verified = primitives_->verify_frontmost_app({.windowsExes = {"gedit", "xterm"}});
    ASSERT_TRUE(verified);
    EXPECT_EQ(*verified, "xterm");
}

TEST_F(X11Desktop, KeywordsAreLookedForInTheFrontWindowsTitle) {
    const auto xterm = start_xterm("Build Log - VISUAL Studio Code");
    run("xdotool", {"windowactivate", std::to_string(xterm)});
    ASSERT_TRUE(eventually([&] { return active() == xterm; }));
    // Makes sure that the title really reached the window, so a failing keyword check below points
    // at the matching and not at xterm.
    EXPECT_NE(
        run("xprop", {"-id", std::to_string(xterm), "_NET_WM_NAME", "WM_NAME"}).find("Build Log - VISUAL Studio Code"),
        std::string::npos);
    AppFocus focus(*primitives_, steady_focus_clock());
    const DesktopAppIdentity identity{.windowsExes = {"xterm.exe"}};
    // One matching keyword is enough: "nothing" is not in the title, while "visual studio" matches
    // "VISUAL Studio" regardless of case.
    EXPECT_TRUE(focus.wait_for_frontmost_app(identity, {"nothing", "visual studio"}, 1500));
    // The program matches and the keyword does not, so the error concerns the title and quotes it.
    EXPECT_EQ(focus.verify_frontmost_app_checked(identity, {"absent"}).error().message(),
              "Front window title did not match target: Build Log - VISUAL Studio Code");
    EXPECT_TRUE(focus.verify_terminal_window(identity, {"build log"}));
}

TEST_F(X11Desktop, ADesktopIdIsLaunchedWhenNoWindowMatches) {
    // The launched program creates this file, which proves that the entry's command ran and not
    // just that the launch call succeeded.
    const fs::path marker = g_data_home / ("launched-" + std::to_string(::getpid()));
    const std::string id = "orvane-launch-test-" + std::to_string(::getpid()) + ".desktop";
    {
        // The inner scope closes the stream, so the entry is completely on disk before the
        // launcher looks it up.
        std::ofstream entry(g_data_home / "applications" / id);
        entry << "[Desktop Entry]\nType=Application\nName=Launch test\nExec=touch " << marker.string() << "\n";
    }
    // No window belongs to absent-program, so the desktop ids come next. The blank one is passed
    // over, and the answer is the id that was launched.
    auto launched =
        primitives_->activate_desktop_app({.windowsExes = {"absent-program"}, .windowsAppUserModelIds = {" ", id}});
    ASSERT_TRUE(launched) << launched.error().display_text();
    EXPECT_EQ(*launched, id);
    // The launch returns without waiting for touch to finish, so the file is polled for.
    EXPECT_TRUE(eventually([&] { return fs::exists(marker); }));

    auto missing = primitives_->activate_desktop_app(
        {.windowsExes = {"absent-program"}, .windowsAppUserModelIds = {"no-such.desktop"}});
    // Just the start of the message is compared, because the rest is the reason given by the
    // launcher.
    ASSERT_FALSE(missing);
    EXPECT_TRUE(
        missing.error().display_text().starts_with("Failed to activate absent-program: desktop entry launch failed: "));
}

TEST_F(X11Desktop, AnAllowedLinkGoesToTheHandlerOfItsScheme) {
    // A scheme made up for this process has no handler installed on the machine, so the entry
    // written below is the one that can answer.
    const std::string scheme = "orvtest" + std::to_string(::getpid());
    const fs::path marker = g_data_home / ("opened-" + std::to_string(::getpid()));
    const std::string id = "orvane-uri-test-" + std::to_string(::getpid()) + ".desktop";
    {
        std::ofstream entry(g_data_home / "applications" / id);
        // %u is replaced by the link, so touch receives the marker first and the link second. Path
        // sets its working directory, so the link, taken as a relative file name, is resolved
        // there and not in the directory the tests run from.
        entry << "[Desktop Entry]\nType=Application\nName=Link test\nMimeType=x-scheme-handler/" << scheme
              << ";\nPath=" << g_data_home.string() << "\nExec=touch " << marker.string() << " %u\n";
        // The default handler is read from mimeapps.list in the configuration directory set by
        // DataHome. Both streams close at the end of this scope, before the link is opened.
        std::ofstream associations(g_data_home / "config" / "mimeapps.list");
        associations << "[Default Applications]\nx-scheme-handler/" << scheme << "=" << id << "\n";
    }
    const std::string uri = scheme + ":thread/42";
    // A handler for the scheme is registered, so this refusal must come from the allowed set. The
    // same link succeeds below once its scheme is in the set.
    EXPECT_FALSE(launcher_->open_uri(uri, {"https"}));
    auto opened = launcher_->open_uri(uri, {scheme});
    ASSERT_TRUE(opened) << opened.error().message();
    EXPECT_TRUE(eventually([&] { return fs::exists(marker); }));
}

TEST(AppLauncher, FileLinksPathsAndUnlistedSchemesAreRefused) {
    auto launcher = make_gio_app_launcher();
    // "file" is listed on purpose: file links must be refused even when the caller allows them.
    const std::set<std::string> allowed = {"file", "https", "vscode"};
    // The inputs cover the file scheme in both cases, absolute and relative paths, empty text, a
    // scheme outside the set and a link whose scheme is empty.
    for (const char* uri :
         {"file:///etc/passwd", "FILE:/etc/passwd", "/etc/passwd", "", "relative/path", "mailto:a@b.c", ":x"}) {
        EXPECT_FALSE(launcher->open_uri(uri, allowed)) << uri;
    }
    // The scheme is compared without regard to case and returned in lower case, so "VSCode"
    // matches the entry "vscode".
    EXPECT_EQ(orvane::platform::checked_uri_scheme("VSCode://file/x", allowed).value(), "vscode");
}

TEST(NoDisplay, EveryWindowEntryAnswersItsError) {
    // Making the backend for a display that cannot be opened still yields an object. The failure
    // appears as an error from each of the five calls below.
    auto windows = make_x11_desktop_windows(":9999");
    EXPECT_EQ(windows->active_window().error().message(), "no X11 display");
    EXPECT_EQ(windows->windows_top_first().error().message(), "no X11 display");
    EXPECT_EQ(windows->describe(1).error().message(), "no X11 display");
    EXPECT_EQ(windows->front_window(1).error().message(), "no X11 display");
    EXPECT_EQ(windows->activate(1).error().message(), "no X11 display");
}

}  // namespace

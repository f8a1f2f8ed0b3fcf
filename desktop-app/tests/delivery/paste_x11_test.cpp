// Pasting into real X clients on a private display (Xvfb with openbox): a GTK entry, xterm, a
// window that never reads while a clipboard manager fetches everything, and a client of our own
// that reads late or takes the clipboard. xclip plays the user's clipboard.

#include <poll.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <set>
#include <vector>

#include "delivery/target_focused.hpp"
#include "platform/session_lock.hpp"
#include "platform/testing/session_lock_peers.hpp"
#include "platform/desktop_backends.hpp"
#include "platform/input_synthesis.hpp"
#include "platform/testing/clipboard_manager_stand_in.hpp"
#include "platform/testing/changed_variable.hpp"
#include "platform/testing/files.hpp"
#include "platform/focused_input.hpp"
#include "target_fakes.hpp"
#include "x11_fixture.hpp"

// Xlib's macros (None, Bool, Status) must come after the test framework's headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>

namespace orvane::delivery {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using desktop::testing::eventually;

class OpenLayer final : public VoiceResultLayerGuard {
public:
    bool absent_at_revision(std::uint64_t) override { return true; }
    LayerRelease release_voice_result_layer(std::uint64_t) override { return {}; }
    Result<void> check_before_enter(std::uint64_t) override { return {}; }
};

using orvane::testing_support::read_file_bytes;

class PasteX11Test : public desktop::testing::X11Session {
protected:
    void SetUp() override {
        start_display();
        dir_ = fs::temp_directory_path() / ("orvane-paste-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        clipboard_ = platform::make_x11_clipboard(display_);
        windows_ = platform::make_x11_desktop_windows(display_);
        restorer_ = std::make_shared<ClipboardRestorer>(clipboard_, desktop::steady_focus_clock());
        PasteEnvironment env;
        env.clipboard = clipboard_;
        env.windows = windows_;
        env.main_thread = main_thread_;
        env.make_input = [display = display_] { return platform::make_input_synthesis(display); };
        env.restorer = restorer_;
        env.clock = &desktop::steady_focus_clock();
        paste_.emplace(env);
        steps_.emplace(*paste_, layer_, ActivateApp{}, desktop::steady_focus_clock());
        environment_ = std::move(env);
    }
    void TearDown() override {
        if (restorer_) restorer_->drain();
        steps_.reset();
        paste_.reset();
        session_bus_.reset();
        at_spi_bus_.reset();
        restorer_.reset();
        clipboard_.reset();
        desktop::testing::X11Session::TearDown();
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    // xclip holds the user's clipboard: `data` offered as `target`.
    void user_clipboard(const std::string& data, const std::string& target) {
        const fs::path file = dir_ / "user-clipboard";
        std::ofstream(file, std::ios::binary) << data;
        start_child("xclip", {"-selection", "clipboard", "-t", target, "-i", file.string()});
        ASSERT_TRUE(eventually([&] { return run("xclip", {"-selection", "clipboard", "-t", target, "-o"}) == data; }));
    }

    std::string clipboard_as(const std::string& target) {
        return run("xclip", {"-selection", "clipboard", "-t", target, "-o"});
    }

    // A GTK entry (zenity) titled `title` in front, printing what it holds to `out` when confirmed.
    // It offers its widgets on an accessibility bus, as on every desktop: a GTK entry paints its
    // whole self at each blink of its caret, so only its text read there shows the paste.
    void gtk_entry_in_front(const std::string& title, const fs::path& out) {
        if (!session_bus_) {
            const fs::path address_file = dir_ / "bus-address";
            start_child("sh", {"-c", "exec dbus-daemon --session --nofork --print-address > " + address_file.string()});
            std::string address;
            ASSERT_TRUE(eventually([&] {
                address = read_file_bytes(address_file);
                return address.find('\n') != std::string::npos;
            }));
            address = address.substr(0, address.find('\n'));
            start_child("sh",
                        {"-c", "DBUS_SESSION_BUS_ADDRESS='" + address + "' exec /usr/libexec/at-spi-bus-launcher"});
            session_bus_.emplace("DBUS_SESSION_BUS_ADDRESS", address);
            at_spi_bus_.emplace("AT_SPI_BUS_ADDRESS", std::nullopt);
            bus_address_ = address;
            environment_.focused_inputs = platform::make_accessibility_focused_input_reader();
            steps_.reset();
            paste_.emplace(environment_);
            steps_.emplace(*paste_, layer_, ActivateApp{}, desktop::steady_focus_clock());
        }
        start_child("sh", {"-c", "env -u NO_AT_BRIDGE DBUS_SESSION_BUS_ADDRESS='" + bus_address_ +
                                     "' zenity --entry --title=" + title + " > " + out.string()});
        const std::uint64_t window = wait_in_front(title);
        const auto facts = windows_->describe(window);
        ASSERT_TRUE(facts && facts->pid != 0);
        // The entry joins the accessibility bus on its own time; bounded against a hang only.
        ASSERT_TRUE(eventually([&] {
            const auto input = environment_.focused_inputs->focused_input_of(facts->pid, 1);
            return input && input->editable;
        })) << title
            << "'s entry never showed on the accessibility bus";
    }

    // Waits until the window titled `title` is in front.
    std::uint64_t wait_in_front(const std::string& title) {
        std::uint64_t window = 0;
        EXPECT_TRUE(eventually([&] {
            const std::string found = run("xdotool", {"search", "--name", "^" + title + "$"});
            if (found.empty()) return false;
            window = std::stoull(found);
            (void)windows_->activate(window);
            return active_by_xdotool() == window;
        })) << title
            << " never came to the front";
        return window;
    }

    std::expected<std::optional<std::uint64_t>, FocusedDeliveryFailure> paste(const std::string& text, bool enter) {
        std::uint64_t revision = 1;
        return steps_->paste_text_into_focused_app(text, PasteTarget{}, revision, enter);
    }

    // Runs the paste keys' job at once, or first waits for `keys_wait` to say the test is ready.
    class WaitingMainThread final : public platform::MainThreadPoster {
    public:
        void post(std::function<void()> task) override {
            if (keys_wait) (void)eventually(keys_wait);
            task();
        }
        std::function<bool()> keys_wait;
    };

    fs::path dir_;
    std::shared_ptr<WaitingMainThread> main_thread_ = std::make_shared<WaitingMainThread>();
    std::shared_ptr<platform::Clipboard> clipboard_;
    std::shared_ptr<platform::DesktopWindows> windows_;
    std::shared_ptr<ClipboardRestorer> restorer_;
    OpenLayer layer_;
    std::optional<FocusedPaste> paste_;
    std::optional<FocusedDeliverySteps> steps_;
    PasteEnvironment environment_;
    std::optional<platform::fakes::ChangedVariable> session_bus_;
    std::optional<platform::fakes::ChangedVariable> at_spi_bus_;
    std::string bus_address_;
};

TEST_F(PasteX11Test, AGtkEntryTakesTheTextAndEnterAndTheUsersTextComesBack) {
    user_clipboard("the user's own text", "UTF8_STRING");
    const fs::path out = dir_ / "zenity.out";
    gtk_entry_in_front("OrvanePasteEntry", out);
    auto pasted = paste("dictated 中文 text", true);
    ASSERT_TRUE(pasted) << pasted.error().message;
    EXPECT_TRUE(eventually([&] { return read_file_bytes(out) == "dictated 中文 text\n"; })) << read_file_bytes(out);
    restorer_->drain();
    EXPECT_EQ(clipboard_as("UTF8_STRING"), "the user's own text");
}

// Once the user's clipboard is back, a clipboard manager that runs takes it over: it is the
// manager's to offer from then on, not a copy this program keeps holding.
TEST_F(PasteX11Test, TheRestoredClipboardIsHandedToTheClipboardManager) {
    auto manager = orvane::testing_x::ClipboardManagerStandIn::start(display_);
    ASSERT_TRUE(manager);
    user_clipboard("the user's own text", "UTF8_STRING");
    const fs::path out = dir_ / "zenity.out";
    gtk_entry_in_front("OrvanePasteHandOver", out);
    const int saves_before = manager->saves();
    auto pasted = paste("handed over", true);
    ASSERT_TRUE(pasted) << pasted.error().message;
    const auto ours = clipboard_->owner(platform::Selection::Clipboard);  // the dictated text's owner
    ASSERT_TRUE(ours && *ours);
    EXPECT_TRUE(eventually([&] { return read_file_bytes(out) == "handed over\n"; })) << read_file_bytes(out);
    restorer_->drain();
    EXPECT_EQ(manager->saves(), saves_before + 1);
    EXPECT_EQ(manager->kept_text(), "the user's own text");
    // The manager takes the clipboard once it has saved it, in its own time.
    EXPECT_TRUE(eventually([&] {
        const auto now = clipboard_->owner(platform::Selection::Clipboard);
        return now && *now && (*now)->window != (*ours)->window;
    })) << "the manager holds the clipboard now";
    EXPECT_EQ(clipboard_as("UTF8_STRING"), "the user's own text");
}

TEST_F(PasteX11Test, AnImageOnTheClipboardComesBackAfterThePaste) {
    const std::string png = read_file_bytes(fs::path(ORVANE_TEST_PNG));
    ASSERT_FALSE(png.empty());
    user_clipboard(png, "image/png");
    const fs::path out = dir_ / "zenity.out";
    gtk_entry_in_front("OrvanePasteImage", out);
    auto pasted = paste("over an image", true);
    ASSERT_TRUE(pasted) << pasted.error().message;
    EXPECT_TRUE(eventually([&] { return read_file_bytes(out) == "over an image\n"; }));
    restorer_->drain();
    EXPECT_EQ(clipboard_as("image/png"), png);
}

TEST_F(PasteX11Test, XtermTakesThePointerSelectionOnShiftInsert) {
    user_clipboard("kept", "UTF8_STRING");
    const fs::path out = dir_ / "cat.out";
    start_xterm("OrvanePasteTerm", {"-e", "sh", "-c", "cat > " + out.string()});
    wait_in_front("OrvanePasteTerm");
    ASSERT_EQ(run("xclip", {"-selection", "primary", "-o"}), "");
    auto pasted = paste("echo 'a b' ; ls", true);
    ASSERT_TRUE(pasted) << pasted.error().message;
    EXPECT_TRUE(eventually([&] { return read_file_bytes(out) == "echo 'a b' ; ls\n"; })) << read_file_bytes(out);
    restorer_->drain();
    EXPECT_EQ(clipboard_as("UTF8_STRING"), "kept");
    // The pointer selection held no text before: it holds none after, not the pasted words.
    EXPECT_EQ(run("xclip", {"-selection", "primary", "-o"}), "");
}

TEST_F(PasteX11Test, AWindowThatNeverReadsFailsEvenWhenAClipboardManagerFetches) {
    user_clipboard("before", "UTF8_STRING");
    start_child("sh", {"-c", "while :; do xclip -selection clipboard -o > /dev/null 2>&1; sleep 0.02; done"});
    start_child("zenity", {"--info", "--title=OrvaneNeverReads", "--text=nothing to paste into"});
    wait_in_front("OrvaneNeverReads");
    auto pasted = paste("lost words", true);
    ASSERT_FALSE(pasted);
    EXPECT_EQ(pasted.error().message, kPasteNotTaken);
    restorer_->drain();
    EXPECT_EQ(clipboard_as("UTF8_STRING"), "before");
}

// A window of this test's own that reads the clipboard's text as soon as the clipboard changes
// hands (as applications do that show a paste button or keep a history), and ignores every key:
// it refuses the paste.
class ReaderOnEveryChange {
public:
    explicit ReaderOnEveryChange(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 200, 100, 0, 0, 0);
        XStoreName(display_, window_, "OrvaneReadsEveryChange");
        XWMHints wm{};
        wm.flags = InputHint;
        wm.input = True;
        XSetWMHints(display_, window_, &wm);
        Atom ping = XInternAtom(display_, "_NET_WM_PING", False);
        XSetWMProtocols(display_, window_, &ping, 1);
        XSelectInput(display_, window_, KeyPressMask | PropertyChangeMask);
        XMapWindow(display_, window_);
        XFlush(display_);
        thread_ = std::thread([this] { loop(); });
    }
    ~ReaderOnEveryChange() {
        stop_ = true;
        thread_.join();
        XCloseDisplay(display_);
    }
    // Texts read so far, in order.
    std::vector<std::string> read() {
        std::lock_guard lock(mutex_);
        return read_;
    }
    int keys_seen() const { return keys_.load(); }

private:
    void loop() {
        const Atom clipboard = XInternAtom(display_, "CLIPBOARD", False);
        const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
        const Atom property = XInternAtom(display_, "EVERY_CHANGE", False);
        Window owner = None;  // so the text on offer at the start is read as well
        while (!stop_) {
            while (XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
                if (event.type == KeyPress) ++keys_;
                if (event.type == SelectionNotify && event.xselection.property == property) {
                    Atom type = None;
                    int format = 0;
                    unsigned long count = 0, after = 0;
                    unsigned char* data = nullptr;
                    XGetWindowProperty(display_, window_, property, 0, 1 << 20, True, AnyPropertyType, &type, &format,
                                       &count, &after, &data);
                    if (data) {
                        std::lock_guard lock(mutex_);
                        read_.emplace_back(reinterpret_cast<char*>(data), count);
                        XFree(data);
                    }
                }
            }
            if (const Window now = XGetSelectionOwner(display_, clipboard); now != owner) {
                owner = now;
                if (now != None) {
                    XConvertSelection(display_, clipboard, utf8, property, window_, CurrentTime);
                    XFlush(display_);
                }
            }
            pollfd fd{ConnectionNumber(display_), POLLIN, 0};
            ::poll(&fd, 1, 2);
        }
    }

    Display* display_;
    Window window_ = None;
    std::atomic<bool> stop_{false};
    std::atomic<int> keys_{0};
    std::mutex mutex_;
    std::vector<std::string> read_;
    std::thread thread_;
};

// The window in front read the text when it went on offer, before any paste key, and then
// refused the keys: its read is no proof, and the paste is reported as not taken.
TEST_F(PasteX11Test, AReadBeforeThePasteKeysIsNoProofWhenTheWindowRefusesThem) {
    user_clipboard("the user's", "UTF8_STRING");
    ReaderOnEveryChange reader(display_);
    wait_in_front("OrvaneReadsEveryChange");
    ASSERT_TRUE(eventually([&] { return !reader.read().empty(); }));  // it read the user's text
    const auto reads_before = reader.read().size();
    // The keys go out once the window has read the dictated text (and the read was answered).
    main_thread_->keys_wait = [&] {
        const auto read = reader.read();
        return read.size() > reads_before && read.back() == "refused words";
    };
    auto pasted = paste("refused words", false);
    main_thread_->keys_wait = nullptr;
    ASSERT_FALSE(pasted);
    EXPECT_EQ(pasted.error().message, kPasteNotTaken);
    EXPECT_GT(reader.keys_seen(), 0) << "the paste keys reached the window";
    restorer_->drain();
    EXPECT_EQ(clipboard_as("UTF8_STRING"), "the user's");
}

// What a window draws by itself and after it read the text.
struct ReaderDrawing {
    bool blinks = false;        // a caret that blinks at (10,40) from the start
    bool shows_text = true;     // the text it read, beyond its caret
    bool repaints_all = false;  // after the read, its whole window painted again as it was
    // After the read, busy this long before it shows anything: it answers no ping meanwhile (it
    // answers the window manager's pings otherwise, as toolkits do).
    std::chrono::milliseconds busy_after_read{0};
    // After the read (and after being busy), answering pings all along, it shows the text only
    // this much later.
    std::chrono::milliseconds draws_late{0};
    // Each blink paints its caret's whole line again (as a toolkit's text widget does).
    bool blink_paints_line = false;
    // After the read, it draws somewhere new off its caret's line (a counter gaining a digit, an
    // info bar showing).
    bool draws_elsewhere = false;
};

// A window of this test's own that reads the clipboard some time after the paste key, shows what it
// read (it draws, as a text input does), and can then take the clipboard for itself. Unless told
// otherwise its caret blinks, as a text input's does.
class LateReader {
public:
    LateReader(const std::string& display, std::chrono::milliseconds delay, bool take_after, bool draws = true)
        : LateReader(display, delay, take_after, ReaderDrawing{true, draws, false}) {}
    LateReader(const std::string& display, std::chrono::milliseconds delay, bool take_after, ReaderDrawing drawing)
        : display_(XOpenDisplay(display.c_str())), delay_(delay), take_after_(take_after), drawing_(drawing) {
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 200, 100, 0, 0, 0);
        XStoreName(display_, window_, "OrvaneLateReader");
        XClassHint hint{const_cast<char*>("latereader"), const_cast<char*>("LateReader")};
        XSetClassHint(display_, window_, &hint);
        XWMHints wm{};
        wm.flags = InputHint;
        wm.input = True;
        XSetWMHints(display_, window_, &wm);
        Atom ping = XInternAtom(display_, "_NET_WM_PING", False);
        XSetWMProtocols(display_, window_, &ping, 1);
        XSelectInput(display_, window_, KeyPressMask | PropertyChangeMask);
        XMapWindow(display_, window_);
        XFlush(display_);
        thread_ = std::thread([this] { loop(); });
    }
    ~LateReader() {
        stop_ = true;
        thread_.join();
        if (white_) XFreeGC(display_, white_);
        XCloseDisplay(display_);
    }
    std::string received() {
        std::lock_guard lock(mutex_);
        return received_;
    }
    bool owns_clipboard() { return owns_.load(); }
    // From now on for `span` it draws again and again where the text will show (the user edits
    // there), then not any more.
    void edit_for(std::chrono::milliseconds span) {
        edits_until_ = (std::chrono::steady_clock::now() + span).time_since_epoch().count();
    }

private:
    void loop() {
        const Atom clipboard = XInternAtom(display_, "CLIPBOARD", False);
        const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
        const Atom property = XInternAtom(display_, "LATE_READER", False);
        std::optional<std::chrono::steady_clock::time_point> read_at;
        std::optional<std::chrono::steady_clock::time_point> show_at;
        auto next_blink = std::chrono::steady_clock::now();
        auto next_edit = next_blink;
        bool edit_shown = false;
        while (!stop_) {
            while (XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
                if (event.type == KeyPress && !read_at) read_at = std::chrono::steady_clock::now() + delay_;
                if (event.type == ClientMessage &&
                    static_cast<Atom>(event.xclient.data.l[0]) == XInternAtom(display_, "_NET_WM_PING", False)) {
                    XEvent answer = event;
                    answer.xclient.window = DefaultRootWindow(display_);
                    XSendEvent(display_, answer.xclient.window, False,
                               SubstructureNotifyMask | SubstructureRedirectMask, &answer);
                    XFlush(display_);
                }
                if (event.type == SelectionNotify && event.xselection.property == property) {
                    Atom type = None;
                    int format = 0;
                    unsigned long count = 0, after = 0;
                    unsigned char* data = nullptr;
                    XGetWindowProperty(display_, window_, property, 0, 1 << 20, True, AnyPropertyType, &type, &format,
                                       &count, &after, &data);
                    if (data) {
                        std::lock_guard lock(mutex_);
                        received_.assign(reinterpret_cast<char*>(data), count);
                        XFree(data);
                    }
                    std::this_thread::sleep_for(drawing_.busy_after_read);
                    if (drawing_.repaints_all) {
                        XClearArea(display_, window_, 0, 0, 0, 0, False);
                        draw_caret();
                    }
                    if (drawing_.draws_elsewhere) {
                        XFillRectangle(display_, window_, white(), 120, 75, 30, 14);
                        XFlush(display_);
                    }
                    if (drawing_.shows_text && drawing_.draws_late > 0ms) {
                        show_at = std::chrono::steady_clock::now() + drawing_.draws_late;
                    } else if (drawing_.shows_text) {
                        XFillRectangle(display_, window_, white(), 12, 40, 40, 14);
                        XFlush(display_);
                    }
                    if (take_after_) {
                        XSetSelectionOwner(display_, clipboard, window_, event.xselection.time);
                        owns_ = XGetSelectionOwner(display_, clipboard) == window_;
                    }
                }
                if (event.type == SelectionClear) owns_ = false;
            }
            if (drawing_.blinks && std::chrono::steady_clock::now() >= next_blink) {
                next_blink = std::chrono::steady_clock::now() + 250ms;
                caret_on_ = !caret_on_;
                draw_caret();
            }
            const auto edits_until =
                std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(edits_until_.load()));
            if (std::chrono::steady_clock::now() >= next_edit &&
                (edit_shown || std::chrono::steady_clock::now() < edits_until)) {
                next_edit = std::chrono::steady_clock::now() + 100ms;
                edit_shown = !edit_shown;
                if (edit_shown)
                    XFillRectangle(display_, window_, white(), 12, 40, 40, 14);
                else
                    XClearArea(display_, window_, 12, 40, 40, 14, False);
                XFlush(display_);
            }
            if (show_at && std::chrono::steady_clock::now() >= *show_at) {
                show_at.reset();
                XFillRectangle(display_, window_, white(), 12, 40, 40, 14);
                XFlush(display_);
            }
            if (read_at && std::chrono::steady_clock::now() >= *read_at) {
                read_at = std::chrono::steady_clock::time_point::max();
                XConvertSelection(display_, clipboard, utf8, property, window_, CurrentTime);
                XFlush(display_);
            }
            pollfd fd{ConnectionNumber(display_), POLLIN, 0};
            ::poll(&fd, 1, 20);
        }
    }

    GC white() {
        if (!white_) {
            white_ = XCreateGC(display_, window_, 0, nullptr);
            XSetForeground(display_, white_, WhitePixel(display_, DefaultScreen(display_)));
        }
        return white_;
    }
    void draw_caret() {
        if (drawing_.blink_paints_line) XClearArea(display_, window_, 0, 40, 200, 14, False);
        if (caret_on_)
            XFillRectangle(display_, window_, white(), 10, 40, 2, 14);
        else
            XClearArea(display_, window_, 10, 40, 2, 14, False);
        XFlush(display_);
    }

    Display* display_;
    Window window_ = None;
    std::chrono::milliseconds delay_;
    bool take_after_;
    ReaderDrawing drawing_;
    GC white_ = nullptr;
    bool caret_on_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<bool> owns_{false};
    std::atomic<std::chrono::steady_clock::rep> edits_until_{0};
    std::mutex mutex_;
    std::string received_;
    std::thread thread_;
};

TEST_F(PasteX11Test, AClientReadingLateGetsTheTextAndTheRestoreFollows) {
    user_clipboard("restored after the late read", "UTF8_STRING");
    LateReader reader(display_, 400ms, false);
    wait_in_front("OrvaneLateReader");
    auto pasted = paste("late text", false);
    ASSERT_TRUE(pasted) << pasted.error().message;
    EXPECT_TRUE(eventually([&] { return reader.received() == "late text"; })) << reader.received();
    restorer_->drain();
    EXPECT_EQ(clipboard_as("UTF8_STRING"), "restored after the late read");
}

// A window that fetches the text on the paste key and shows nothing of it (as a browser page with
// no field focused does): the paste is not taken, no Enter follows, and the user's clipboard
// comes back.
TEST_F(PasteX11Test, AWindowThatFetchesButShowsNothingTookNoPaste) {
    user_clipboard("the user's own", "UTF8_STRING");
    LateReader reader(display_, 0ms, false, false);
    wait_in_front("OrvaneLateReader");
    auto pasted = paste("went nowhere", true);
    ASSERT_FALSE(pasted);
    EXPECT_EQ(pasted.error().message, kPasteUnproven);
    EXPECT_EQ(reader.received(), "went nowhere");
    restorer_->drain();
    EXPECT_EQ(clipboard_as("UTF8_STRING"), "the user's own");
}

// A window busy with the text it fetched (it shows it only after 2.5 s, answering no ping
// meanwhile) is waited for: the paste is taken once the text shows, and Enter follows it. One that
// answers its pings and shows nothing is not waited for as long.
TEST_F(PasteX11Test, AWindowBusyWithTheTextItFetchedIsWaitedFor) {
    struct Case {
        const char* name;
        ReaderDrawing drawing;
        bool taken;
    };
    const Case cases[] = {
        {"busy, then the text shows", {true, true, false, 2500ms}, true},
        {"answering, nothing shows", {true, false, false, 0ms}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        user_clipboard("the user's own", "UTF8_STRING");
        LateReader reader(display_, 0ms, false, c.drawing);
        wait_in_front("OrvaneLateReader");
        auto pasted = paste("late words", true);
        EXPECT_EQ(pasted.has_value(), c.taken) << (pasted ? "" : pasted.error().message);
        EXPECT_EQ(reader.received(), "late words");
        restorer_->drain();
        EXPECT_EQ(clipboard_as("UTF8_STRING"), "the user's own");
    }
}

// The user doing something: an activity watch that reports it as soon as it is armed.
class UserAlreadyWentOn final : public platform::InputActivityWatch {
public:
    explicit UserAlreadyWentOn(Listener listener) : listener_(std::move(listener)) {}
    void arm() override { listener_(platform::InputActivity::KeyTyped); }
    void disarm() override {}

private:
    Listener listener_;
};

// A window that fetched the text, answers its pings and shows the text only 3 s later, after the
// paste was told as may not have been typed: its window stays watched, and the late text is told
// as landed and gives the user's clipboard back, unless the failure told is gone by then or the
// user went on meanwhile; then the words kept for copy stay on the clipboard. So does a window
// under load that fetches the text only after the paste gave up on it (1.5 s after the keys) and
// was told as not having taken it: its fetch of the words kept for copy, and then the text
// showing, is the landing; a late fetch that shows nothing (as a page with no field focused
// fetches) is none. No Enter either way.
TEST_F(PasteX11Test, APasteToldAsUnprovenThatShowsLateIsToldLanded) {
    struct Case {
        const char* name;
        std::chrono::milliseconds fetch_after;
        ReaderDrawing drawing;
        std::string_view failure;
        bool still_told;
        bool user_went_on;
        LateLanding ended;
    };
    const ReaderDrawing late{true, true, false, 0ms, 3000ms}, never{true, false, false, 0ms, 3000ms};
    const ReaderDrawing at_fetch{true, true, false}, nothing{true, false, false};
    const Case cases[] = {
        {"shows 3 s late", 0ms, late, kPasteUnproven, true, false, LateLanding::Landed},
        {"never shows", 0ms, never, kPasteUnproven, true, false, LateLanding::NotShown},
        {"shows late, the failure was dismissed", 0ms, late, kPasteUnproven, false, false, LateLanding::Answered},
        {"shows late, the user typed meanwhile", 0ms, late, kPasteUnproven, true, true, LateLanding::UserWentOn},
        {"fetches 1.5 s late and shows the text", 1500ms, at_fetch, kPasteNotTaken, true, false, LateLanding::Landed},
        {"fetches 1.5 s late and shows nothing", 1500ms, nothing, kPasteNotTaken, true, false, LateLanding::NotShown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        environment_.timings.late_window = 5s;
        environment_.make_activity_watch = [went_on = c.user_went_on](platform::InputActivityWatch::Listener listener)
            -> Result<std::unique_ptr<platform::InputActivityWatch>> {
            if (!went_on) return fail("not watched");
            return std::unique_ptr<platform::InputActivityWatch>(new UserAlreadyWentOn(std::move(listener)));
        };
        steps_.reset();
        paste_.emplace(environment_);
        steps_.emplace(*paste_, layer_, ActivateApp{}, desktop::steady_focus_clock());
        user_clipboard("the user's own", "UTF8_STRING");
        LateReader reader(display_, c.fetch_after, false, c.drawing);
        wait_in_front("OrvaneLateReader");
        auto pasted = paste("late words", true);
        ASSERT_FALSE(pasted);
        EXPECT_EQ(pasted.error().message, c.failure);
        restorer_->drain();
        // The words kept for copy, as the failure told puts them there.
        ASSERT_TRUE(clipboard_->set_text(platform::Selection::Clipboard, "late words"));
        int told = 0;
        const LateLanding ended = paste_->follow_late_landing([&] { return c.still_told; },
                                                              [&] {
                                                                  ++told;
                                                                  return true;
                                                              });
        EXPECT_EQ(ended, c.ended);
        EXPECT_EQ(told, c.ended == LateLanding::Landed ? 1 : 0);
        EXPECT_EQ(reader.received(), "late words");
        restorer_->drain();
        EXPECT_EQ(clipboard_as("UTF8_STRING"), c.ended == LateLanding::Landed ? "the user's own" : "late words");
        // Nothing is left to watch after it.
        EXPECT_EQ(paste_->follow_late_landing([] { return true; }, [] { return true; }), LateLanding::NotWatched);
    }
}

// A window that draws by itself (its caret blinks from before the keys) proves nothing by drawing
// again where it drew, nor by painting its whole window again as it was, nor by drawing somewhere
// new off its caret's line: only the text it shows beyond its caret is the paste landing, and only
// then does Enter follow, also when each blink paints the caret's whole line again. A window with
// no caret seen proves nothing by drawing.
TEST_F(PasteX11Test, AWindowsOwnDrawingIsNoProofOfThePaste) {
    struct Case {
        const char* name;
        ReaderDrawing drawing;
        bool taken;
    };
    const Case cases[] = {
        {"caret blinks, the text shows beyond it", {true, true, false}, true},
        {"caret blinks, nothing shows", {true, false, false}, false},
        {"caret blinks, the window painted again as it was", {true, false, true}, false},
        {"caret blinks painting its whole line, the text shows", {true, true, false, 0ms, 0ms, true}, true},
        {"caret blinks painting its whole line, nothing shows", {true, false, false, 0ms, 0ms, true}, false},
        {"caret blinks, a counter gains a digit off its line", {true, false, false, 0ms, 0ms, false, true}, false},
        {"caret blinks, the text shows and a counter gains a digit", {true, true, false, 0ms, 0ms, false, true}, true},
        {"no caret, the text shows", {false, true, false}, false},
        {"no caret, a counter gains a digit", {false, false, false, 0ms, 0ms, false, true}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        user_clipboard("the user's own", "UTF8_STRING");
        LateReader reader(display_, 0ms, false, c.drawing);
        wait_in_front("OrvaneLateReader");
        auto pasted = paste("words", true);
        EXPECT_EQ(pasted.has_value(), c.taken) << (pasted ? "" : pasted.error().message);
        if (!c.taken && !pasted) {
            EXPECT_EQ(pasted.error().message, kPasteUnproven);
        }
        EXPECT_EQ(reader.received(), "words");
        restorer_->drain();
        EXPECT_EQ(clipboard_as("UTF8_STRING"), "the user's own");
    }
}

// A window watched from long before the paste (a result inserted from the floater later) that drew
// where the text shows only in its first second (the user edited there) and has drawn only its
// caret since: that drawing is no longer its own, and the text showing there is the paste landing.
TEST_F(PasteX11Test, WhatTheWindowDrewLongBeforeThePasteIsNoLongerItsOwn) {
    user_clipboard("the user's own", "UTF8_STRING");
    LateReader reader(display_, 0ms, false);
    const std::uint64_t window = wait_in_front("OrvaneLateReader");
    paste_->watch_before_paste(window);
    reader.edit_for(1s);
    std::this_thread::sleep_for(5s);  // the user reads the result on the floater, then inserts it
    auto pasted = paste("words", true);
    EXPECT_TRUE(pasted) << pasted.error().message;
    EXPECT_EQ(reader.received(), "words");
    restorer_->drain();
    EXPECT_EQ(clipboard_as("UTF8_STRING"), "the user's own");
}

TEST_F(PasteX11Test, AClientThatTakesTheClipboardMeanwhileKeepsIt) {
    user_clipboard("not put back", "UTF8_STRING");
    LateReader reader(display_, 0ms, true);
    wait_in_front("OrvaneLateReader");
    auto pasted = paste("taken", false);
    ASSERT_TRUE(pasted) << pasted.error().message;
    ASSERT_TRUE(eventually([&] { return reader.owns_clipboard(); }));
    restorer_->drain();
    EXPECT_TRUE(reader.owns_clipboard());
}

// The display connections of this process, by the base of their resource ids.
std::set<XID> connections_of_this_process(Display* display) {
    std::set<XID> out;
    int count = 0;
    XResClient* clients = nullptr;
    if (!XResQueryClients(display, &count, &clients)) return out;
    std::vector<XResClientIdSpec> specs(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        specs[static_cast<std::size_t>(i)] = {clients[i].resource_base, XRES_CLIENT_ID_PID_MASK};
    XFree(clients);
    long ids = 0;
    XResClientIdValue* values = nullptr;
    if (XResQueryClientIds(display, count, specs.data(), &ids, &values) != Success) return out;
    for (long i = 0; i < ids; ++i) {
        if (XResGetClientPid(&values[i]) == ::getpid()) out.insert(values[i].spec.client);
    }
    XResClientIdsDestroy(ids, values);
    return out;
}

// The connection one paste leaves for the next is lost meanwhile (the server closes it, as it
// does when it restarts or kills the client): the next paste opens a new one and goes through.
TEST_F(PasteX11Test, APasteAfterTheKeptConnectionWasLostStillGoesThrough) {
    user_clipboard("the user's", "UTF8_STRING");
    Display* killer = XOpenDisplay(display_.c_str());
    ASSERT_NE(killer, nullptr);
    std::set<XID> before;
    {
        LateReader reader(display_, 0ms, false);
        wait_in_front("OrvaneLateReader");
        ASSERT_TRUE(clipboard_->text(platform::Selection::Clipboard));
        before = connections_of_this_process(killer);
        ASSERT_FALSE(before.empty());
        auto pasted = paste("first", false);
        ASSERT_TRUE(pasted) << pasted.error().message;
        EXPECT_TRUE(eventually([&] { return reader.received() == "first"; })) << reader.received();
        restorer_->drain();
    }
    // What the first paste opened and kept: its key connection, and the connection of the watchdog
    // over the keys it pressed. The watchdog's holds no resource, so the server will not kill it by
    // name: the refusal is ignored.
    std::set<XID> kept = connections_of_this_process(killer);
    for (XID gone : before) kept.erase(gone);
    ASSERT_FALSE(kept.empty());
    const XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    for (XID client : kept) XKillClient(killer, client);
    XSync(killer, False);
    XSetErrorHandler(previous);

    LateReader reader(display_, 0ms, false);
    wait_in_front("OrvaneLateReader");
    auto pasted = paste("second", false);
    ASSERT_TRUE(pasted) << pasted.error().message;
    EXPECT_TRUE(eventually([&] { return reader.received() == "second"; })) << reader.received();
    restorer_->drain();
    EXPECT_EQ(clipboard_as("UTF8_STRING"), "the user's");
    XCloseDisplay(killer);
}

// With the session locked (logind's LockedHint, on python3-dbusmock), a dictation's delivery types
// nothing into the window in front: it fails with the refusal, which is what the voice status
// shows, and the user's clipboard comes back.
TEST_F(PasteX11Test, InALockedSessionTheDeliveryTypesNothingAndSaysWhy) {
    auto peers = platform::fakes::SessionLockPeers::start();
    ASSERT_TRUE(peers) << platform::fakes::SessionLockPeers::start_error();
    peers->add_session("c5", platform::fakes::SessionLockPeers::Found::as_display_session);
    peers->set_locked_hint("c5", true);
    user_clipboard("the user's own text", "UTF8_STRING");
    const fs::path out = dir_ / "zenity.out";
    gtk_entry_in_front("OrvaneLockedEntry", out);
    auto pasted = paste("dictated text", true);
    ASSERT_FALSE(pasted);
    EXPECT_NE(pasted.error().message.find(platform::kSessionLockedRefusal), std::string::npos)
        << pasted.error().message;
    restorer_->drain();
    EXPECT_EQ(clipboard_as("UTF8_STRING"), "the user's own text");
    // Unlocked, the same delivery goes in; nothing of the refused one came before it.
    peers->set_locked_hint("c5", false);
    ASSERT_TRUE(paste("dictated text", true));
    EXPECT_TRUE(eventually([&] { return read_file_bytes(out) == "dictated text\n"; })) << read_file_bytes(out);
}

TEST(PasteWithoutDisplay, NothingIsReportedPasted) {
    std::shared_ptr<platform::Clipboard> clipboard = platform::make_x11_clipboard(":9999");
    auto restorer = std::make_shared<ClipboardRestorer>(clipboard, desktop::steady_focus_clock());
    PasteEnvironment env;
    env.clipboard = clipboard;
    env.windows = platform::make_x11_desktop_windows(":9999");
    env.main_thread = std::make_shared<testing::InlineMainThread>();
    env.make_input = [] { return platform::make_input_synthesis(":9999"); };
    env.restorer = restorer;
    env.clock = &desktop::steady_focus_clock();
    FocusedPaste paste(std::move(env));
    auto result = paste.paste_text_via_clipboard("text", PasteTarget{});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "input simulation unavailable: no X11 display");
}

}  // namespace
}  // namespace orvane::delivery

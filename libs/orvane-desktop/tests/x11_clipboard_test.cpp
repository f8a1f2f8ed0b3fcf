// The X11 clipboard against xclip and xsel, and the selected text of an xterm, on a private X
// display.

#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <thread>
#include <fstream>
#include <mutex>

#include "orvane_desktop/clipboard_text.hpp"
#include "platform/desktop_backends.hpp"
#include "platform/testing/clipboard_manager_stand_in.hpp"
#include "platform/testing/fakes.hpp"
#include "x11_fixture.hpp"

// After the test headers: Xlib's macros would otherwise change them.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {
namespace fs = std::filesystem;
using namespace orvane::desktop;
using namespace orvane::desktop::testing;
using orvane::platform::ClipboardFetch;
using orvane::platform::ClipboardSnapshot;
using orvane::platform::Selection;

// Large transfers between two slow processes on a loaded machine can take longer than the
// program's one-second step; only the silent-owner test keeps that deadline.
constexpr std::chrono::milliseconds kPatientDeadline{30000};

class X11ClipboardTest : public X11Session {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_display("640x480x24", /*window_manager=*/false));
        clipboard_ = orvane::platform::make_x11_clipboard(display_, kPatientDeadline);
    }
    void TearDown() override {
        clipboard_.reset();
        X11Session::TearDown();
    }

    fs::path file_with(const std::string& content) {
        const fs::path path = dir_.path() / ("content-" + std::to_string(files_++));
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    // xclip or xsel holds the clipboard with `content` until the test ends.
    void offer_with(const std::string& tool, const std::string& content, const std::string& selection = "clipboard") {
        const fs::path path = file_with(content);
        if (tool == "xclip") {
            start_child("xclip", {"-selection", selection, "-quiet", "-i", path.string()});
        } else {
            start_child("sh", {"-c", "exec xsel --nodetach --" + selection + " --input < '" + path.string() + "'"});
        }
        const Selection which = selection == "primary" ? Selection::Primary : Selection::Clipboard;
        ASSERT_TRUE(eventually([&] {
            auto owner = clipboard_->owner(which);
            return owner && *owner;
        })) << tool
            << " did not take the selection";
    }

    std::string read_with(const std::string& tool, const std::string& target = {}) {
        if (tool == "xsel") return run("xsel", {"--clipboard", "--output"});
        std::vector<std::string> args = {"-selection", "clipboard", "-o"};
        if (!target.empty()) args.insert(args.end(), {"-t", target});
        return run("xclip", args);
    }

    std::unique_ptr<orvane::platform::Clipboard> clipboard_;
    orvane::platform::fakes::TempDir dir_;
    int files_ = 0;
};

std::string big_text() {
    std::string text;
    while (text.size() < 1024 * 1024) text += "line " + std::to_string(text.size()) + " 中文テキスト\n";
    return text;
}

TEST_F(X11ClipboardTest, TextBothWaysWithXclipAndXsel) {
    const std::string cases[] = {"plain", "中文テキスト and ünïcödé", "", big_text()};
    for (const std::string tool : {"xclip", "xsel"}) {
        for (const auto& text : cases) {
            SCOPED_TRACE(tool + " with " + std::to_string(text.size()) + " bytes");
            ASSERT_TRUE(clipboard_->set_text(Selection::Clipboard, text));
            EXPECT_EQ(read_with(tool), text);
            if (text.empty()) continue;  // the tools refuse to offer nothing
            offer_with(tool, text);
            ASSERT_TRUE(eventually([&] {
                auto got = clipboard_->text(Selection::Clipboard);
                return got && *got == text;
            }));
            for (auto& child : children_) child->kill();
            children_.clear();
        }
    }
}

TEST_F(X11ClipboardTest, ImagePngAndAnAbsentRestore) {
    std::vector<std::uint8_t> pixels(16 * 8 * 4);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i);
    auto png = encode_capture_png(16, 8, pixels);
    ASSERT_TRUE(png);
    ASSERT_TRUE(set_clipboard_image(*clipboard_, *png));
    EXPECT_NE(read_with("xclip", "TARGETS").find("image/png"), std::string::npos);
    auto fetched = decode_capture_png(read_with("xclip", "image/png"));
    ASSERT_TRUE(fetched);
    EXPECT_EQ(fetched->pixels, pixels);

    ASSERT_TRUE(clipboard_->set_text(Selection::Clipboard, "before"));
    ASSERT_TRUE(clipboard_->clear());
    EXPECT_EQ(clipboard_->text(Selection::Clipboard).value(), std::nullopt);
    EXPECT_EQ(read_with("xclip"), "");
    auto owner = clipboard_->owner(Selection::Clipboard);
    ASSERT_TRUE(owner && *owner);  // taken, offering nothing
}

TEST_F(X11ClipboardTest, SnapshotKeepsEveryTargetAndRestoresThem) {
    std::vector<std::uint8_t> pixels(4 * 4 * 4, 200);
    const std::string png = encode_capture_png(4, 4, pixels).value();
    const std::string uris = "file:///tmp/a.txt\r\nfile:///tmp/b%20c.txt\r\n";
    auto other = orvane::platform::make_x11_clipboard(display_, kPatientDeadline);
    ClipboardSnapshot offered;
    offered.items = {{"UTF8_STRING", "UTF8_STRING", 8, "名前 text"},
                     {"image/png", "image/png", 8, png},
                     {"text/uri-list", "text/uri-list", 8, uris}};
    ASSERT_TRUE(other->restore(offered));

    auto snapshot = clipboard_->snapshot();
    ASSERT_TRUE(snapshot) << snapshot.error().message();
    EXPECT_FALSE(snapshot->text_only);
    std::map<std::string, std::string> got;
    for (const auto& item : snapshot->items) got[item.target] = item.data;
    EXPECT_EQ(got["UTF8_STRING"], "名前 text");
    EXPECT_EQ(got["image/png"], png);
    EXPECT_EQ(got["text/uri-list"], uris);

    ASSERT_TRUE(other->set_text(Selection::Clipboard, "replaced"));
    EXPECT_EQ(read_with("xclip"), "replaced");
    ASSERT_TRUE(clipboard_->restore(*snapshot));
    EXPECT_EQ(read_with("xclip"), "名前 text");
    EXPECT_EQ(read_with("xclip", "image/png"), png);
    EXPECT_EQ(read_with("xclip", "text/uri-list"), uris);
}

TEST_F(X11ClipboardTest, SnapshotAboveTheCapKeepsTheTextOnly) {
    auto other = orvane::platform::make_x11_clipboard(display_, kPatientDeadline);
    ClipboardSnapshot offered;
    offered.items = {{"UTF8_STRING", "UTF8_STRING", 8, "the text"},
                     {"image/png", "image/png", 8, std::string(orvane::platform::kClipboardSnapshotCap + 1, 'p')}};
    ASSERT_TRUE(other->restore(offered));
    auto snapshot = clipboard_->snapshot();
    ASSERT_TRUE(snapshot) << snapshot.error().message();
    EXPECT_TRUE(snapshot->text_only);
    ASSERT_FALSE(snapshot->items.empty());
    for (const auto& item : snapshot->items) {
        EXPECT_NE(item.target, "image/png");
        if (item.target == "UTF8_STRING") {
            EXPECT_EQ(item.data, "the text");
        }
    }
}

TEST_F(X11ClipboardTest, EachFetchOfOurTextIsReported) {
    std::mutex mutex;
    std::condition_variable reported;
    std::vector<ClipboardFetch> fetches;
    clipboard_->set_fetch_listener([&](const ClipboardFetch& fetch) {
        std::lock_guard lock(mutex);
        fetches.push_back(fetch);
        reported.notify_all();
    });
    // A fetch is reported once its answer went out, so a reader may end before its report.
    const auto reports_reach = [&](std::size_t count) {
        std::unique_lock lock(mutex);
        reported.wait_for(lock, std::chrono::seconds(30), [&] { return fetches.size() >= count; });
    };
    ASSERT_TRUE(clipboard_->set_text(Selection::Clipboard, "pasted"));
    ASSERT_TRUE(clipboard_->set_text(Selection::Primary, "selected"));
    auto& reader = start_child("xclip", {"-selection", "clipboard", "-o"});
    ASSERT_TRUE(reader.wait_for(std::chrono::seconds(60)));
    reports_reach(1);
    auto& primary_reader = start_child("xclip", {"-selection", "primary", "-o"});
    ASSERT_TRUE(primary_reader.wait_for(std::chrono::seconds(60)));
    reports_reach(2);
    std::lock_guard lock(mutex);
    ASSERT_EQ(fetches.size(), 2u);
    EXPECT_EQ(fetches[0].selection, Selection::Clipboard);
    EXPECT_EQ(fetches[0].target, "UTF8_STRING");
    EXPECT_EQ(fetches[0].requestor_pid, static_cast<std::uint32_t>(reader.pid()));
    EXPECT_NE(fetches[0].requestor_window, 0u);
    EXPECT_EQ(fetches[1].selection, Selection::Primary);
    EXPECT_EQ(fetches[1].requestor_pid, static_cast<std::uint32_t>(primary_reader.pid()));
}

// A reader of this test's own that asks for the clipboard's text at a time it names, as a
// program does that handles a paste key late (it asks with the key's time).
class TimedReader {
public:
    explicit TimedReader(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
        XSelectInput(display_, window_, PropertyChangeMask);
    }
    ~TimedReader() { XCloseDisplay(display_); }
    TimedReader(const TimedReader&) = delete;
    TimedReader& operator=(const TimedReader&) = delete;

    // The server's time now.
    Time now() {
        const Atom stamp = XInternAtom(display_, "TIMED_READER_STAMP", False);
        XChangeProperty(display_, window_, stamp, XA_STRING, 8, PropModeAppend, nullptr, 0);
        XEvent event;
        do XWindowEvent(display_, window_, PropertyChangeMask, &event);
        while (event.xproperty.atom != stamp);
        return event.xproperty.time;
    }
    // The text the owner answers for `time`; none when it refuses.
    std::optional<std::string> text_at(Time time) {
        const Atom property = XInternAtom(display_, "TIMED_READER", False);
        XConvertSelection(display_, XInternAtom(display_, "CLIPBOARD", False),
                          XInternAtom(display_, "UTF8_STRING", False), property, window_, time);
        XFlush(display_);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            while (XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
                if (event.type != SelectionNotify) continue;
                if (event.xselection.property == None) return std::nullopt;
                Atom type = None;
                int format = 0;
                unsigned long count = 0, after = 0;
                unsigned char* data = nullptr;
                XGetWindowProperty(display_, window_, property, 0, 1 << 20, True, AnyPropertyType, &type, &format,
                                   &count, &after, &data);
                std::string text(data ? reinterpret_cast<const char*>(data) : "", count);
                if (data) XFree(data);
                return text;
            }
            pollfd fd{ConnectionNumber(display_), POLLIN, 0};
            ::poll(&fd, 1, 20);
        }
        return std::nullopt;
    }

private:
    Display* display_;
    Window window_ = None;
};

// A request timestamped before what we offer now is answered when we offered the same then and
// kept the clipboard since (a paste's text offered again after the user's went back for a
// moment), and refused when we offered something else then, or another program held the
// clipboard in between; one at the present time is answered with what is on offer.
TEST_F(X11ClipboardTest, ARequestFromBeforeTheOfferIsAnsweredOnlyWhenTheSameWasOfferedThen) {
    struct Case {
        const char* name;
        std::vector<std::string> afterwards;  // offered after the request's time; "xclip:" another program's
        std::optional<std::string> answered;
    };
    const Case cases[] = {
        {"the same offered again after another", {"the user's own", "dictated"}, "dictated"},
        {"something else offered since", {"the user's own"}, std::nullopt},
        {"another program held it in between", {"xclip:theirs", "dictated"}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TimedReader reader(display_);
        ASSERT_TRUE(clipboard_->set_text(Selection::Clipboard, "dictated"));
        const Time then = reader.now();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the server counts milliseconds
        for (const std::string& offer : c.afterwards) {
            if (offer.starts_with("xclip:")) {
                ASSERT_NO_FATAL_FAILURE(offer_with("xclip", offer.substr(6)));
                ASSERT_TRUE(eventually([&] { return read_with("xclip") == offer.substr(6); }));
            } else {
                ASSERT_TRUE(clipboard_->set_text(Selection::Clipboard, offer));
            }
        }
        EXPECT_EQ(reader.text_at(then), c.answered);
        EXPECT_EQ(reader.text_at(reader.now()), c.afterwards.back());
    }
}

TEST_F(X11ClipboardTest, ALargeFetchIsReportedOnceWhenItsLastStepWentOut) {
    std::mutex mutex;
    std::condition_variable reported;
    std::vector<ClipboardFetch> fetches;
    clipboard_->set_fetch_listener([&](const ClipboardFetch& fetch) {
        std::lock_guard lock(mutex);
        fetches.push_back(fetch);
        reported.notify_all();
    });
    const std::string large(300 * 1024, 'x');
    ASSERT_TRUE(clipboard_->set_text(Selection::Clipboard, large));
    EXPECT_EQ(read_with("xclip"), large);
    std::unique_lock lock(mutex);
    // The reader may end before the backend's thread reports the last step.
    reported.wait_for(lock, std::chrono::seconds(30), [&] { return !fetches.empty(); });
    ASSERT_EQ(fetches.size(), 1u);
    EXPECT_EQ(fetches[0].target, "UTF8_STRING");
    EXPECT_NE(fetches[0].requestor_client_id, 0u);
    EXPECT_EQ(fetches[0].requestor_client_id & fetches[0].requestor_window, fetches[0].requestor_client_id);
}

TEST_F(X11ClipboardTest, ASilentOwnerTimesOut) {
    Display* silent = XOpenDisplay(display_.c_str());
    ASSERT_NE(silent, nullptr);
    const Window window = XCreateSimpleWindow(silent, DefaultRootWindow(silent), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(silent, XInternAtom(silent, "CLIPBOARD", False), window, CurrentTime);
    XSync(silent, False);
    clipboard_ = orvane::platform::make_x11_clipboard(display_);  // the program's own deadline
    auto text = clipboard_->text(Selection::Clipboard);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().message(), "open clipboard");
    EXPECT_EQ(clipboard_->snapshot().error().message(), "open clipboard");
    // Still serving: taking the clipboard back works at once.
    ASSERT_TRUE(clipboard_->set_text(Selection::Clipboard, "mine again"));
    EXPECT_EQ(read_with("xclip"), "mine again");
    XCloseDisplay(silent);
}

// A clipboard owner of this test's own that answers a text request in INCR steps and never sends
// the empty step that ends it: it floods 64 KiB steps (up to a ceiling, then falls silent), sends a
// byte every 100 ms, or closes its connection after the first step.
class IncrOwner {
public:
    enum class Mode { Flood, Dribble, DiesAfterFirstStep };
    // More than the reader takes of another owner's text.
    static constexpr int kFloodSteps = 6000;  // 375 MiB in 64 KiB steps

    IncrOwner(const std::string& display, Mode mode) : display_(XOpenDisplay(display.c_str())), mode_(mode) {
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
        XSetSelectionOwner(display_, XInternAtom(display_, "CLIPBOARD", False), window_, CurrentTime);
        XSync(display_, False);
        thread_ = std::thread([this] { loop(); });
    }
    ~IncrOwner() {
        stop_ = true;
        thread_.join();
        if (display_) XCloseDisplay(display_);
    }
    IncrOwner(const IncrOwner&) = delete;
    IncrOwner& operator=(const IncrOwner&) = delete;

    int steps_sent() const { return steps_.load(); }

private:
    void loop() {
        using Clock = std::chrono::steady_clock;
        const Atom incr = XInternAtom(display_, "INCR", False);
        const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
        const Atom targets = XInternAtom(display_, "TARGETS", False);
        const std::string chunk(mode_ == Mode::Dribble ? 1 : 64 * 1024, 'z');
        Window requestor = None;
        Atom property = None;
        std::optional<Clock::time_point> next_step;
        while (!stop_) {
            while (XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
                if (event.type == SelectionRequest) {
                    const XSelectionRequestEvent& request = event.xselectionrequest;
                    XEvent reply{};
                    reply.xselection.type = SelectionNotify;
                    reply.xselection.requestor = request.requestor;
                    reply.xselection.selection = request.selection;
                    reply.xselection.target = request.target;
                    reply.xselection.time = request.time;
                    reply.xselection.property = request.property;
                    if (request.target == targets) {
                        const long list[] = {static_cast<long>(utf8)};
                        XChangeProperty(display_, request.requestor, request.property, XA_ATOM, 32, PropModeReplace,
                                        reinterpret_cast<const unsigned char*>(list), 1);
                    } else if (request.target == utf8) {
                        requestor = request.requestor;
                        property = request.property;
                        XSelectInput(display_, requestor, PropertyChangeMask);
                        const long size = 1L << 40;
                        XChangeProperty(display_, requestor, property, incr, 32, PropModeReplace,
                                        reinterpret_cast<const unsigned char*>(&size), 1);
                    } else {
                        reply.xselection.property = None;
                    }
                    XSendEvent(display_, request.requestor, False, NoEventMask, &reply);
                    XFlush(display_);
                } else if (event.type == PropertyNotify && event.xproperty.window == requestor &&
                           event.xproperty.atom == property && event.xproperty.state == PropertyDelete) {
                    // The reader took the last step: the next one follows, never the empty end.
                    const bool more = mode_ != Mode::Flood || steps_ < kFloodSteps;
                    if (more) next_step = Clock::now() + (mode_ == Mode::Dribble ? 100ms : 0ms);
                }
            }
            if (next_step && Clock::now() >= *next_step) {
                next_step.reset();
                XChangeProperty(display_, requestor, property, utf8, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(chunk.data()), static_cast<int>(chunk.size()));
                XFlush(display_);
                if (++steps_ == 1 && mode_ == Mode::DiesAfterFirstStep) {
                    XCloseDisplay(display_);
                    display_ = nullptr;
                    return;
                }
            }
            pollfd fd{ConnectionNumber(display_), POLLIN, 0};
            ::poll(&fd, 1, next_step ? 5 : 20);
        }
    }

    Display* display_;
    Mode mode_;
    Window window_ = None;
    std::atomic<bool> stop_{false};
    std::atomic<int> steps_{0};
    std::thread thread_;
};

// An owner that never ends its INCR transfer, feeding it fast or slowly, or that dies in the
// middle of it, does not hold the clipboard's thread nor fill our memory: the read ends (a flood
// above what is taken of another owner's text gives no text; the others cannot be read), and the
// clipboard serves and reads afterwards.
TEST_F(X11ClipboardTest, AnIncrOwnerThatNeverEndsOrDiesMidTransferDoesNotHoldTheClipboard) {
    using Mode = IncrOwner::Mode;
    const struct {
        const char* name;
        Mode mode;
        bool text_absent;  // else the read fails
    } cases[] = {
        {"dies after the first step", Mode::DiesAfterFirstStep, false},
        {"floods steps", Mode::Flood, true},
        {"sends a byte now and then", Mode::Dribble, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A short step deadline, so that the slow owner's whole transfer runs out soon.
        clipboard_ = orvane::platform::make_x11_clipboard(display_, 200ms);
        auto owner = std::make_unique<IncrOwner>(display_, c.mode);
        auto read = std::async(std::launch::async, [&] { return clipboard_->text(Selection::Clipboard); });
        // Only a hang is caught here: the owner is stopped so that a hung read ends as well.
        const bool ended = read.wait_for(std::chrono::seconds(90)) == std::future_status::ready;
        const int steps = owner->steps_sent();
        if (!ended) owner.reset();
        auto text = read.get();
        ASSERT_TRUE(ended) << "the read was still going after " << steps << " steps";
        if (c.text_absent) {
            // The size cap ends the flood; on a loaded machine the whole transfer's deadline may
            // come first, which ends it just as well.
            if (text) {
                EXPECT_FALSE(*text);
            } else {
                EXPECT_EQ(text.error().message(), "open clipboard");
            }
            EXPECT_LT(steps, IncrOwner::kFloodSteps);
        } else {
            ASSERT_FALSE(text);
            EXPECT_EQ(text.error().message(), "open clipboard");
        }
        owner.reset();
        ASSERT_TRUE(clipboard_->set_text(Selection::Clipboard, "mine again"));
        EXPECT_EQ(read_with("xclip"), "mine again");
    }
}

TEST(NoDisplayClipboard, EveryEntryAnswersItsError) {
    auto clipboard = orvane::platform::make_x11_clipboard(":9999");
    EXPECT_EQ(clipboard->text(Selection::Clipboard).error().message(), "no X11 display");
    EXPECT_EQ(clipboard->set_text(Selection::Clipboard, "x").error().message(), "no X11 display");
    EXPECT_EQ(clipboard->clear().error().message(), "no X11 display");
    EXPECT_EQ(clipboard->set_png("x").error().message(), "no X11 display");
    EXPECT_EQ(clipboard->snapshot().error().message(), "no X11 display");
    EXPECT_EQ(clipboard->restore({}).error().message(), "no X11 display");
    EXPECT_EQ(clipboard->owner(Selection::Primary).error().message(), "no X11 display");
}

// The selection of an xterm in front, set by the terminal itself (OSC 52 to PRIMARY).
class X11SelectedText : public X11Session {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_display());
        windows_ = orvane::platform::make_x11_desktop_windows(display_);
        launcher_ = orvane::platform::make_gio_app_launcher();
        clipboard_ = orvane::platform::make_x11_clipboard(display_, kPatientDeadline);
        primitives_ = std::make_unique<DesktopPrimitives>(*windows_, *launcher_);
    }
    void TearDown() override {
        clipboard_.reset();
        X11Session::TearDown();
    }

    std::unique_ptr<orvane::platform::DesktopWindows> windows_;
    std::unique_ptr<orvane::platform::AppLauncher> launcher_;
    std::unique_ptr<orvane::platform::Clipboard> clipboard_;
    std::unique_ptr<DesktopPrimitives> primitives_;
};

TEST_F(X11SelectedText, TheFrontXtermsSelectionComesBackUntrimmed) {
    const std::string selected = "  two words\tand more  ";
    const std::string encoded = "ICB0d28gd29yZHMJYW5kIG1vcmUgIA==";  // base64 of `selected`
    const auto xterm = start_xterm("selecting", {"-xrm", "XTerm*allowWindowOps: true", "-e", "sh", "-c",
                                                 "printf '\\033]52;p;" + encoded + "\\a'; exec sleep 3600"});
    run("xdotool", {"windowactivate", std::to_string(xterm)});
    ASSERT_TRUE(eventually([&] {
        auto active = windows_->active_window();
        auto owner = clipboard_->owner(Selection::Primary);
        return active && *active && **active == xterm && owner && *owner;
    }));
    ASSERT_TRUE(clipboard_->set_text(Selection::Clipboard, "clipboard stays"));
    auto captured = capture_selected_text(*primitives_, *clipboard_);
    ASSERT_TRUE(captured) << captured.error().display_text();
    EXPECT_EQ(captured->text, selected);
    EXPECT_EQ(windows_exe_name_key(*captured->app.platform_identity), "xterm");
    EXPECT_EQ(run("xclip", {"-selection", "clipboard", "-o"}), "clipboard stays");
}

TEST_F(X11SelectedText, AnotherProgramsSelectionIsNotTheFrontApplications) {
    const auto xterm = start_xterm("front");
    run("xdotool", {"windowactivate", std::to_string(xterm)});
    ASSERT_TRUE(eventually([&] {
        auto active = windows_->active_window();
        return active && *active && **active == xterm;
    }));
    ASSERT_TRUE(clipboard_->set_text(Selection::Clipboard, "clipboard stays"));
    const fs::path secret = fs::temp_directory_path() / ("orvane-secret-" + std::to_string(::getpid()));
    std::ofstream(secret) << "password";
    start_child("xclip", {"-selection", "primary", "-quiet", "-i", secret.string()});
    ASSERT_TRUE(eventually([&] {
        auto owner = clipboard_->owner(Selection::Primary);
        return owner && *owner;
    }));
    auto captured = capture_selected_text(*primitives_, *clipboard_);
    ASSERT_FALSE(captured);
    EXPECT_EQ(captured.error().display_text(), "No selected text was captured");
    EXPECT_EQ(run("xclip", {"-selection", "clipboard", "-o"}), "clipboard stays");
    fs::remove(secret);
}

// What we offer outlives our connection when a clipboard manager takes it; without one, or
// when another program holds the clipboard, there is nothing to hand over.
TEST_F(X11ClipboardTest, AClipboardManagerKeepsWhatWeOfferedAfterWeAreGone) {
    const std::string kept = "kept after the owner ✓";
    ASSERT_TRUE(clipboard_->set_text(Selection::Clipboard, kept));
    auto without = clipboard_->hand_to_clipboard_manager(std::chrono::seconds(3));
    ASSERT_TRUE(without) << without.error().message();
    EXPECT_FALSE(*without) << "no manager runs yet";

    auto manager = orvane::testing_x::ClipboardManagerStandIn::start(display_);
    ASSERT_TRUE(manager);
    auto handed = clipboard_->hand_to_clipboard_manager(std::chrono::seconds(10));
    ASSERT_TRUE(handed) << handed.error().message();
    EXPECT_TRUE(*handed);
    EXPECT_EQ(manager->saves(), 1);
    EXPECT_EQ(manager->kept_text(), kept);
    clipboard_.reset();
    EXPECT_EQ(read_with("xclip"), kept);

    // Another program's clipboard is not ours to hand over.
    clipboard_ = orvane::platform::make_x11_clipboard(display_, kPatientDeadline);
    offer_with("xclip", "someone else's");
    auto other = clipboard_->hand_to_clipboard_manager(std::chrono::seconds(3));
    ASSERT_TRUE(other) << other.error().message();
    EXPECT_FALSE(*other);
    EXPECT_EQ(manager->saves(), 1);
}

}  // namespace

// The pages' framework operations through the page bridge, on test doubles of the desktop.

#include "shell/framework_ops.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "platform/testing/fakes.hpp"
#include "platform/testing/hotkey_fakes.hpp"
#include "base/log.hpp"
#include "mistyped_page_calls.hpp"
#include "platform/testing/manual_main_thread.hpp"
#include "shell/page_origin.hpp"

namespace {
using namespace orvane::shell;
using orvane::Result;
using orvane::platform::Hotkey;
using orvane::platform::HotkeyState;
namespace mod = orvane::platform::hotkey_mod;
namespace fs = std::filesystem;

// A window host with fixed answers. The sizes and positions come back in the webview tests, and
// the two labels are the windows that get_all_webviews lists and that an application-wide menu has
// to reach.
struct NoWindows final : WindowHost {
    CommandResult window_op(std::string_view, std::string_view op, const Json&) override {
        if (op == "inner_size") return Json{{"width", 800}, {"height", 600}};
        if (op == "inner_position") return Json{{"x", 10}, {"y", 20}};
        return Json(nullptr);
    }
    std::vector<std::string> window_labels() const override { return {"main", "pet"}; }
};

// Shows nothing; records what it was asked to show, and whether the call came through the job
// runner (off the window's loop).
struct RecordedReveal final : orvane::platform::ItemReveal {
    std::vector<fs::path> shown;
    // While set, reveal fails with this text. It stays in force until a test changes it.
    std::optional<std::string> refusal;
    // Raised by the fixture's run_blocking for the time of a job. reveal insists on exactly 1, so
    // a direct call, which finds 0, fails without being recorded.
    int jobs_running = 0;
    Result<void> reveal(const fs::path& item) override {
        if (jobs_running != 1) return orvane::fail("shown on the window's loop");
        // Recorded before the refusal is looked at, so a refused item counts too: one success and
        // one refusal leave two entries.
        shown.push_back(item);
        if (refusal) return orvane::fail(*refusal);
        return {};
    }
};

struct NoOpener final : UrlOpener {
    CommandResult open_url(std::string_view) override { return Json(nullptr); }
};

// Keeps the events in order of delivery, each with the label of the window it went to. The message
// is parsed on arrival, and since parse throws on malformed text, what is recorded was valid JSON.
struct RecordedEvents final : EventSink {
    std::vector<std::pair<std::string, Json>> delivered;
    void deliver(std::string_view label, const std::string& message) override {
        delivered.emplace_back(std::string(label), Json::parse(message));
    }
};

// Puts the enumerator's number into the path, so a test can see which directory a page's number
// was turned into: 14 comes back as /base/14. Video is the one value that fails, which lets a test
// follow a resolver error to the page.
struct FakeDirectories final : DirectoryResolver {
    Result<fs::path> directory(BaseDirectory base) override {
        if (base == BaseDirectory::Video) return orvane::fail("unknown path");
        return fs::path("/base") / std::to_string(static_cast<int>(base));
    }
};

// Records each request and keeps its answer function until the test calls it, so the test plays
// the user. There is one slot for file dialogs and one for messages: a second request of the same
// kind replaces the function of the first, so answer one before opening the next. `parents` is
// shared by both kinds, in call order.
struct FakeDialogs final : DialogHost {
    std::vector<FileDialogRequest> files;
    std::vector<MessageDialogRequest> messages;
    std::vector<std::string> parents;
    // An empty optional stands for a dialog closed without a choice, which is different from a
    // list of paths.
    std::function<void(std::optional<std::vector<std::string>>)> pending_files;
    std::function<void(std::optional<std::size_t>)> pending_message;
    void pick_paths(std::string_view label, const FileDialogRequest& request,
                    std::function<void(std::optional<std::vector<std::string>>)> done) override {
        parents.emplace_back(label);
        files.push_back(request);
        pending_files = std::move(done);
    }
    void show_message(std::string_view label, const MessageDialogRequest& request,
                      std::function<void(std::optional<std::size_t>)> done) override {
        parents.emplace_back(label);
        messages.push_back(request);
        pending_message = std::move(done);
    }
};

// Holds the running watches by handle. A test plays the file system by calling an entry's
// on_change, and the size of the map shows whether watches were given back.
struct FakeWatcher final : FileWatcher {
    struct Entry {
        std::vector<fs::path> paths;
        bool recursive;
        std::function<void(const FileChange&)> on_change;
    };
    std::map<std::uint64_t, Entry> watches;
    // watch stores the entry under this number and then returns it with next++, so the handle
    // equals the map's key. The first watch gets 100, the second 101, and a handle is not used
    // again after unwatch.
    std::uint64_t next = 100;
    Result<std::uint64_t> watch(const std::vector<fs::path>& paths, bool recursive,
                                std::function<void(const FileChange&)> on_change) override {
        watches.emplace(next, Entry{paths, recursive, std::move(on_change)});
        return next++;
    }
    void unwatch(std::uint64_t handle) override { watches.erase(handle); }
};

// "WxH" decodes to a grey image of that size; anything else is not an image.
struct FakeDecoder final : ImageDecoder {
    Result<DecodedImage> decode(std::string_view encoded) override {
        const auto x = encoded.find('x');
        if (x == std::string_view::npos) return orvane::fail("cannot decode the image");
        DecodedImage image;
        image.width = static_cast<std::uint32_t>(std::stoul(std::string(encoded.substr(0, x))));
        image.height = static_cast<std::uint32_t>(std::stoul(std::string(encoded.substr(x + 1))));
        // Four bytes for each pixel: "3x2" gives 24. The cast comes first so that the product is
        // computed in size_t and not in 32 bits.
        image.rgba.assign(static_cast<std::size_t>(image.width) * image.height * 4, '\x80');
        return image;
    }
};

// Keeps copies of the views it is given, so a test sees the state as of the last call to the host.
// A later change to a menu or tray appears here only if the program calls the host again, and the
// tests use that to prove it does.
struct FakeMenus final : MenuHost {
    struct Popup {
        std::string label;
        MenuView menu;
        std::optional<std::pair<int, int>> at;
    };
    std::vector<Popup> popups;
    // A label with an empty optional had its menu taken away by a null pointer. Indexing a label
    // that was not set creates the same empty value, so a plain truth check covers both cases.
    std::map<std::string, std::optional<MenuView>> window_menus;
    std::map<std::string, TrayView> trays;
    // Shared by popups, window menus and trays: it holds the function of the most recent call,
    // whichever kind that was.
    std::function<void(std::string)> last_click;
    Result<void> popup(std::string_view label, const MenuView& menu, std::optional<std::pair<int, int>> at,
                       std::function<void(std::string)> on_click) override {
        popups.push_back({std::string(label), menu, at});
        last_click = std::move(on_click);
        return {};
    }
    Result<void> set_window_menu(std::string_view label, const MenuView* menu,
                                 std::function<void(std::string)> on_click) override {
        window_menus[std::string(label)] = menu ? std::optional(*menu) : std::nullopt;
        last_click = std::move(on_click);
        return {};
    }
    Result<void> show_tray(const TrayView& tray, std::function<void(std::string)> on_click) override {
        // Keyed by id, so showing a tray again replaces its view and does not add a second one. A
        // changed title or visibility reaches the map this way.
        trays[tray.id] = tray;
        last_click = std::move(on_click);
        return {};
    }
    void remove_tray(std::string_view id) override { trays.erase(std::string(id)); }
};

// Turns text into the array of numbers that pages send for bytes: "3x2" becomes [51, 120, 50]. The
// cast to unsigned char matters where char is signed, since a byte above 127 would otherwise come
// out negative.
Json bytes_json(std::string_view text) {
    Json out = Json::array();
    for (char c : text) out.push_back(static_cast<unsigned char>(c));
    return out;
}

// Joins the bridge, the framework operations and the shortcuts to the doubles above. A command
// goes from `call` through the bridge, which checks the page's grant, to `ops`, which uses a
// double. Events travel back through bridge.emit and end in `events`. gtest builds a new fixture
// for each test, so nothing recorded carries over.
class FrameworkOpsTest : public ::testing::Test {
protected:
    FrameworkOpsTest() : shortcuts(&hotkeys), bridge(PermissionTable::builtin(), windows, opener, events, loop) {
        // Closes the circle for key presses: hotkeys.press in a test runs this handler, and
        // dispatch passes the press to whoever added the shortcut.
        hotkeys.set_handler([this](const Hotkey& hotkey, HotkeyState state) { shortcuts.dispatch(hotkey, state); });
        home = temp.path() / "home";
        app_data = home / ".local/share/orvane";
        // logs lies inside the file scope and Documents outside it, though both are below home.
        // The scope tests need an existing directory of each kind.
        fs::create_directories(app_data / "logs");
        fs::create_directories(home / "Documents");
        FrameworkServices services;
        services.directories = &directories;
        services.dialogs = &dialogs;
        services.watcher = &watcher;
        services.images = &decoder;
        services.menus = &menus;
        services.shortcuts = &shortcuts;
        // The single directory tree whose files pages may watch or load in these tests. Widening
        // it would let the refused paths below through.
        services.file_scope = {app_data};
        services.start_links = {"orvane://auth/callback?code=1"};
        services.window_labels = [this] { return windows.window_labels(); };
        // Passes the question on to window_op unchanged, so the 800 by 600 of NoWindows is what
        // webview_size answers.
        services.window_geometry = [this](std::string_view label, std::string_view what) {
            return windows.window_op(label, what, Json::object());
        };
        services.item_reveal = reveal;
        // Runs the job at once on the calling thread, so no test has to wait for a worker, and
        // marks the time of the job with the counter that reveal checks. The shared pointer is
        // captured by value, which keeps the double alive as long as this function exists.
        services.run_blocking = [reveal = reveal](std::function<void()> job) {
            ++reveal->jobs_running;
            job();
            --reveal->jobs_running;
        };
        // `ops` emits through the bridge and the bridge calls `ops`, so the two are joined in two
        // steps: `ops` gets a function that reaches the bridge through `this`, and then the bridge
        // gets a plain pointer. The fixture keeps the ownership.
        ops = std::make_unique<FrameworkOps>(
            std::move(services), [this](std::string_view event, const Json& payload, std::string_view target) {
                bridge.emit(event, payload, target);
            });
        bridge.set_framework_ops(ops.get());
    }

    // Sends a command as the page of window `label` and returns the whole parsed reply. The URL
    // starts with kPageOrigin, so the bridge sees one of the program's own pages. Use it for
    // operations that answer at once; the others go through call_async.
    Json call(std::string command, Json args = Json::object(), std::string label = "main") {
        PageCall page_call{std::move(label), std::string(kPageOrigin) + "/index.html", std::move(command), &args};
        return Json::parse(bridge.handle(page_call));
    }

    // A call that may answer later; the reply text once it came.
    std::optional<Json> call_async(std::string command, Json args = Json::object(), std::string label = "main") {
        // Both page_call and the args it points to are locals. They are gone once this function
        // returns, while a dialog's answer may come later, so whatever the answer needs has to be
        // taken during handle_async.
        PageCall page_call{std::move(label), std::string(kPageOrigin) + "/index.html", std::move(command), &args};
        bridge.handle_async(page_call, [this](std::string text) { async_reply = Json::parse(text); });
        // Runs what was posted to the main thread, so an answer that needs no user is there on
        // return. async_reply is not cleared here: a test resets it before the next call, or a
        // call still waiting would seem to have answered with the earlier reply.
        loop.run_pending();
        return async_reply;
    }

    // Plays the late answer: `answer` calls a pending dialog function, and the loop then runs so
    // that a reply posted to it has arrived before async_reply is read.
    std::optional<Json> finish(const std::function<void()>& answer) {
        answer();
        loop.run_pending();
        return async_reply;
    }

    // Tells the mistyped-argument test which commands to send through call_async. An operation
    // that answers later has to be matched here, or that test would send it through `call`.
    static bool answers_later_command(std::string_view command) {
        return command.starts_with("plugin:dialog|") || command == "plugin:opener|reveal_item_in_dir";
    }
    // The two forms of a reply. Comparing with them checks the complete object, so an additional
    // or missing field fails the test as well as a wrong value.
    static Json ok(Json value) { return Json{{"ok", true}, {"value", std::move(value)}}; }
    static Json err(Json value) { return Json{{"ok", false}, {"error", std::move(value)}}; }

    // Members are built in this order, and the constructor relies on it: hotkeys comes before
    // shortcuts, and windows, opener, events and loop come before bridge. Destruction runs
    // backwards, so `ops` goes before the doubles its services point to.
    orvane::platform::fakes::TempDir temp;
    fs::path home, app_data;
    NoWindows windows;
    NoOpener opener;
    RecordedEvents events;
    orvane::platform::fakes::ManualMainThread loop;
    FakeDirectories directories;
    FakeDialogs dialogs;
    FakeWatcher watcher;
    FakeDecoder decoder;
    FakeMenus menus;
    // Held by the fixture, the services and the job runner together. The initialiser here has run
    // before the constructor's body copies the pointer.
    std::shared_ptr<RecordedReveal> reveal = std::make_shared<RecordedReveal>();
    orvane::platform::fakes::FakeGlobalHotkeys hotkeys;
    GlobalShortcuts shortcuts;
    CommandBridge bridge;
    std::unique_ptr<FrameworkOps> ops;
    std::optional<Json> async_reply;
};

// --- paths ---------------------------------------------------------------------------------------

TEST_F(FrameworkOpsTest, PathOperationsAnswerAsTheTableSays) {
    struct Case {
        const char* op;
        Json args;
        Json reply;
    };
    // These paths are worked out as text; no files are set up for them. "/x/../../y/" climbs past
    // the root, stays there and ends as "/y". join treats a later absolute part as one more piece,
    // so "/a/" and "/b" give "/a/b", while resolve starts again from it, so "/a", "/x", "y" give
    // "/x/y". The leading dot of .bashrc does not begin an extension.
    const Case cases[] = {
        {"normalize", {{"path", "a//b/./c/.."}}, ok("a/b")},
        {"normalize", {{"path", ""}}, ok(".")},
        {"normalize", {{"path", "/x/../../y/"}}, ok("/y")},
        {"join", {{"paths", {"a", "b/../c", "d.txt"}}}, ok("a/c/d.txt")},
        {"join", {{"paths", {"/a/", "/b"}}}, ok("/a/b")},
        {"resolve", {{"paths", {"/a/b", "../c"}}}, ok("/a/c")},
        {"resolve", {{"paths", {"/a", "/x", "y"}}}, ok("/x/y")},
        {"dirname", {{"path", "/a/b/c.txt"}}, ok("/a/b")},
        {"dirname", {{"path", "/"}}, err("Couldn't get the parent directory")},
        {"extname", {{"path", "/a/b.tar.gz"}}, ok("gz")},
        {"extname", {{"path", "/a/.bashrc"}}, err("Couldn't get the extension of the file")},
        {"basename", {{"path", "/a/b.txt/"}}, ok("b.txt")},
        {"basename", {{"path", "/a/b.txt"}, {"ext", ".txt"}}, ok("b")},
        {"basename", {{"path", "/"}}, err("Couldn't get the basename")},
        {"is_absolute", {{"path", "/x"}}, ok(true)},
        {"is_absolute", {{"path", "x/y"}}, ok(false)},
        {"resolve_directory", {{"directory", 14}}, ok("/base/14")},
        {"resolve_directory", {{"directory", 6}, {"path", "notes/../a.md"}}, ok("/base/6/a.md")},
        {"resolve_directory", {{"directory", 10}}, err("unknown path")},
        {"resolve_directory", {{"directory", 99}}, err("unknown base directory 99")},
        {"dirname", Json::object(), err("missing or invalid argument `path`")},
    };
    // The rows share one line of source, so a failure prints the operation and its arguments to
    // tell them apart.
    for (const Case& c : cases) {
        EXPECT_EQ(call(std::string("plugin:path|") + c.op, c.args), c.reply) << c.op << " " << c.args;
    }
}

// --- global shortcuts ----------------------------------------------------------------------------

TEST(Accelerators, ParseIntoModifiersAndOneKey) {
    struct Case {
        const char* text;
        std::uint32_t mods;
        const char* key;
    };
    // Several spellings fall together: ctrl, Control and CommandOrControl give the same modifier
    // here. Key codes as pages know them are reduced to plain names, so KeyA becomes A, Digit1
    // becomes 1 and ArrowUp becomes Up. Escape alone shows that a modifier is not required.
    const Case good[] = {
        {"CommandOrControl+Shift+K", mod::kControl | mod::kShift, "K"},
        {"ctrl+alt+space", mod::kControl | mod::kAlt, "Space"},
        {"Escape", 0, "Escape"},
        {"Super+F12", mod::kSuper, "F12"},
        {"Alt+ArrowUp", mod::kAlt, "Up"},
        {"Control+KeyA", mod::kControl, "A"},
        {"Shift+Digit1", mod::kShift, "1"},
        {"Control+Enter", mod::kControl, "Enter"},
        {"Control+/", mod::kControl, "/"},
    };
    for (const Case& c : good) {
        auto hotkey = parse_accelerator(c.text);
        // Has to stop the test on failure, because the lines below read the hotkey.
        ASSERT_TRUE(hotkey) << c.text << ": " << hotkey.error().message();
        EXPECT_EQ(hotkey->modifiers, c.mods) << c.text;
        EXPECT_EQ(hotkey->key, c.key) << c.text;
    }
    // In order: no text, a modifier without a key, an unknown modifier, a function key that is not
    // accepted, a letter outside ASCII and an unknown key name.
    for (const char* bad : {"", "Control+", "Hyper+K", "Control+F25", "Control+Ä", "Shift+NoSuchKey"}) {
        EXPECT_FALSE(parse_accelerator(bad)) << bad;
    }
}

// The page gets the accelerator back as it wrote it, while lookups go by the parsed modifiers and
// key. That is why CommandOrControl+Shift+K is found as Ctrl+Shift+K and removed as
// Control+Shift+K, yet the event carries the first spelling.
TEST_F(FrameworkOpsTest, ARegisteredShortcutReachesTheRegisteringPageAsAnEvent) {
    ASSERT_EQ(call("plugin:event|listen", {{"event", "global-shortcut"}, {"handler", 5}}, "pet")["ok"], true);
    EXPECT_EQ(
        call("plugin:global-shortcut|register", {{"shortcuts", {"CommandOrControl+Shift+K"}}, {"handler", 9}}, "pet"),
        ok(nullptr));
    const Hotkey ctrl_shift_k{mod::kControl | mod::kShift, "K"};
    EXPECT_TRUE(hotkeys.grabbed.contains(ctrl_shift_k));
    EXPECT_EQ(call("plugin:global-shortcut|is_registered", {{"shortcut", "Ctrl+Shift+K"}}), ok(true));

    hotkeys.press(ctrl_shift_k);
    hotkeys.press(ctrl_shift_k, HotkeyState::Released);
    ASSERT_EQ(events.delivered.size(), 2u);
    EXPECT_EQ(events.delivered[0].first, "pet");
    EXPECT_EQ(events.delivered[0].second["payload"],
              (Json{{"shortcut", "CommandOrControl+Shift+K"}, {"state", "Pressed"}, {"id", 9}}));
    EXPECT_EQ(events.delivered[1].second["payload"]["state"], "Released");

    // Sent from main although pet registered the shortcut: unregister works across the program's
    // pages, unlike fs|unwatch, which is tied to the window.
    EXPECT_EQ(call("plugin:global-shortcut|unregister", {{"shortcuts", {"Control+Shift+K"}}}), ok(nullptr));
    EXPECT_FALSE(hotkeys.grabbed.contains(ctrl_shift_k));
    EXPECT_EQ(call("plugin:global-shortcut|is_registered", {{"shortcut", "Ctrl+Shift+K"}}), ok(false));
}

// A page that reloads or goes away takes the shortcuts it registered with it; another page's and
// the program's own stay.
TEST_F(FrameworkOpsTest, APagesShortcutsGoWithItsPage) {
    const Hotkey alt_k{mod::kAlt, "K"}, alt_j{mod::kAlt, "J"}, escape{0, "Escape"};
    // Added directly and not through a page, so it belongs to no window label. This is how the
    // program's own shortcuts look to forget_window.
    ASSERT_TRUE(shortcuts.add(escape, [](HotkeyState) {}));
    ASSERT_EQ(call("plugin:global-shortcut|register", {{"shortcut", "Alt+K"}}, "pet")["ok"], true);
    ASSERT_EQ(call("plugin:global-shortcut|register", {{"shortcut", "Alt+J"}}, "main")["ok"], true);
    // Drops what the label pet registered. Alt+J of main and the program's Escape have to remain,
    // so the check compares the whole set of grabs and not just the absence of Alt+K.
    ops->forget_window("pet");
    EXPECT_EQ(hotkeys.grabbed, (std::set<Hotkey>{alt_j, escape}));
    EXPECT_EQ(call("plugin:global-shortcut|is_registered", {{"shortcut", "Alt+K"}}), ok(false));
    // The reloaded page registers it again.
    EXPECT_EQ(call("plugin:global-shortcut|register", {{"shortcut", "Alt+K"}}, "pet")["ok"], true);
    EXPECT_TRUE(hotkeys.grabbed.contains(alt_k));
}

TEST_F(FrameworkOpsTest, OneRefusedShortcutRegistersNoneOfTheCall) {
    // Alt+K is free and stands first in the call, so the refusal comes at the second shortcut. The
    // empty set of grabs below shows that the first one was not kept.
    hotkeys.taken_by_others.insert(Hotkey{mod::kAlt, "Space"});
    const Json reply = call("plugin:global-shortcut|register", {{"shortcuts", {"Alt+K", "Alt+Space"}}});
    EXPECT_EQ(reply["ok"], false);
    EXPECT_NE(reply["error"].get<std::string>().find("Alt+Space"), std::string::npos);
    EXPECT_TRUE(hotkeys.grabbed.empty());
    EXPECT_EQ(call("plugin:global-shortcut|is_registered", {{"shortcut", "Alt+K"}}), ok(false));

    // Succeeds only if the failed call left no registration of Alt+K behind, since the next line
    // shows that a second registration is refused.
    ASSERT_EQ(call("plugin:global-shortcut|register", {{"shortcut", "Alt+K"}})["ok"], true);
    EXPECT_EQ(call("plugin:global-shortcut|register", {{"shortcut", "Alt+K"}})["ok"], false) << "registered twice";
    EXPECT_EQ(call("plugin:global-shortcut|register", {{"shortcut", "Alt+Nope"}})["ok"], false);
}

TEST_F(FrameworkOpsTest, PagesNeitherRemoveTheProgramsShortcutsNorReachTheAllAtOnceOperations) {
    const Hotkey escape{0, "Escape"};
    int native_presses = 0;
    ASSERT_TRUE(shortcuts.add(escape, [&](HotkeyState) { ++native_presses; }));
    EXPECT_EQ(call("plugin:global-shortcut|is_registered", {{"shortcut", "Escape"}}), ok(true));
    // The reply is a plain success although nothing was removed. The press that follows, which
    // still reaches the program's handler, is what shows that the shortcut stayed.
    EXPECT_EQ(call("plugin:global-shortcut|unregister", {{"shortcuts", {"Escape"}}}), ok(nullptr));
    hotkeys.press(escape);
    EXPECT_EQ(native_presses, 1);
    // Refused by the permission table, as the ACL text shows, and so not a matter of who owns
    // Escape.
    for (const char* id : {"plugin:global-shortcut|register_all", "plugin:global-shortcut|unregister_all"}) {
        EXPECT_EQ(call(id, {{"shortcuts", {"Escape"}}}), err(std::string("Command ") + id + " not allowed by ACL"));
    }
}

TEST_F(FrameworkOpsTest, SuspendedShortcutsLeaveEveryKeyToTheDesktopUntilResumed) {
    ASSERT_EQ(call("plugin:event|listen", {{"event", "global-shortcut"}, {"handler", 5}}, "pet")["ok"], true);
    ASSERT_EQ(call("plugin:global-shortcut|register", {{"shortcuts", {"Alt+K", "Alt+J"}}, {"handler", 9}}, "pet")["ok"],
              true);
    const Hotkey alt_k{mod::kAlt, "K"}, alt_l{mod::kAlt, "L"};
    // Gives up the grabs but keeps the registrations, so grabbed is empty while is_registered
    // still answers true.
    shortcuts.suspend();
    EXPECT_TRUE(hotkeys.grabbed.empty());
    hotkeys.press(alt_k);
    EXPECT_TRUE(events.delivered.empty());
    // The page still sees its registrations, and may change them meanwhile.
    EXPECT_EQ(call("plugin:global-shortcut|is_registered", {{"shortcut", "Alt+K"}}), ok(true));
    // While suspended, a registration is just noted, and the grab follows at resume. Alt+J is
    // removed in the same state, so resume has Alt+K and Alt+L left to grab.
    ASSERT_EQ(call("plugin:global-shortcut|register", {{"shortcut", "Alt+L"}, {"handler", 9}}, "pet")["ok"], true);
    ASSERT_EQ(call("plugin:global-shortcut|unregister", {{"shortcuts", {"Alt+J"}}})["ok"], true);
    EXPECT_TRUE(hotkeys.grabbed.empty());

    // Another program took Alt+K while the grabs were given up: it is lost, the rest comes back.
    hotkeys.taken_by_others.insert(alt_k);
    // Grabs again what is still registered and returns one line for each shortcut it could not
    // get, the accelerator followed by the reason. A lost shortcut is also dropped from the
    // registrations, so is_registered answers false for Alt+K afterwards.
    const auto lost = shortcuts.resume();
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_TRUE(lost[0].starts_with("Alt+K: ")) << lost[0];
    EXPECT_EQ(hotkeys.grabbed, (std::set<Hotkey>{alt_l}));
    EXPECT_EQ(call("plugin:global-shortcut|is_registered", {{"shortcut", "Alt+K"}}), ok(false));
    hotkeys.press(alt_l);
    // One event in all: the press of Alt+K during the suspension left none behind.
    ASSERT_EQ(events.delivered.size(), 1u);
    EXPECT_EQ(events.delivered[0].second["payload"]["shortcut"], "Alt+L");
    EXPECT_TRUE(shortcuts.resume().empty()) << "resuming twice changes nothing";
    EXPECT_EQ(hotkeys.grabbed.size(), 1u);
}

// Without a hotkey service the object can still be built. Adding a shortcut then fails with the
// text given at construction, word for word, so the caller learns the reason without a separate
// check for a null service.
TEST(GlobalShortcutsWithoutADisplay, RefuseWithTheReason) {
    GlobalShortcuts shortcuts(nullptr, "global shortcuts are not available: no display");
    auto added = shortcuts.add(Hotkey{0, "Escape"}, [](HotkeyState) {});
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error().message(), "global shortcuts are not available: no display");
}

// --- file watching -------------------------------------------------------------------------------

TEST_F(FrameworkOpsTest, WatchingIsLimitedToTheProgramsOwnDirectories) {
    fs::create_directories(temp.path() / "outside");
    // By its spelling the link lies inside the scope, but it leads outside. Comparing path text
    // alone would accept it, so the check has to follow links.
    fs::create_directory_symlink(temp.path() / "outside", app_data / "link-out");
    // The climbing path goes three steps up from home/.local/share/orvane, which is home, and then
    // into Documents. Comparing the beginning of the text would let it pass.
    const std::string refused[] = {
        "/etc",
        home.string(),                               // the home directory itself
        (home / "Documents").string(),               // the rest of home is not the program's
        app_data.string(),                           // the scope's root is not inside it
        (app_data / "../../../Documents").string(),  // climbing out
        (app_data / "link-out").string(),            // a link that leads out
        "relative/logs",
    };
    // The error repeats the path as the page wrote it, not the resolved form, so the expected text
    // is built from the same string.
    for (const std::string& path : refused) {
        EXPECT_EQ(call("plugin:fs|watch", {{"paths", {path}}}), err("forbidden path: " + path)) << path;
    }
    // A refused path must not reach the watcher at all, not even to be taken back afterwards.
    EXPECT_TRUE(watcher.watches.empty());

    const std::string logs = (app_data / "logs").string();
    const Json reply = call("plugin:fs|watch", {{"paths", {logs}}, {"options", {{"recursive", true}}}});
    ASSERT_EQ(reply["ok"], true) << reply;
    ASSERT_EQ(watcher.watches.size(), 1u);
    EXPECT_TRUE(watcher.watches.begin()->second.recursive);
    // Neither of the last two parts exists. The scope check has to judge such a path by the part
    // that does exist, and not refuse it for being absent.
    EXPECT_TRUE(path_in_scope(app_data / "not-yet-there/file", {app_data}));
}

TEST_F(FrameworkOpsTest, AWatchReportsToItsPageUntilUnwatchedOrThePageGoes) {
    ASSERT_EQ(call("plugin:event|listen", {{"event", "fs-watch"}})["ok"], true);
    const std::string logs = (app_data / "logs").string();
    // The page gets a resource number. It comes back in each event as `rid` and is what unwatch
    // expects; the watcher's own handle, the key of the map, stays inside the program.
    const Json rid = call("plugin:fs|watch", {{"paths", {logs}}})["value"];
    ASSERT_TRUE(rid.is_number_unsigned());
    // Calls the stored function as the real watcher would on a change. The event then goes through
    // `ops` and the bridge to the listening page.
    watcher.watches.begin()->second.on_change(FileChange{"create", {logs + "/a.log"}});
    ASSERT_EQ(events.delivered.size(), 1u);
    EXPECT_EQ(events.delivered[0].second["payload"],
              (Json{{"rid", rid}, {"type", "create"}, {"paths", {logs + "/a.log"}}}));

    // The answer has the same words as for a number that does not exist, so the other page learns
    // nothing about the watch.
    EXPECT_EQ(call("plugin:fs|unwatch", {{"rid", rid}}, "pet"), err("resource not found"))
        << "another window's page cannot end the watch";
    EXPECT_EQ(watcher.watches.size(), 1u);
    EXPECT_EQ(call("plugin:fs|unwatch", {{"rid", rid}}), ok(nullptr));
    EXPECT_TRUE(watcher.watches.empty());
    EXPECT_EQ(call("plugin:fs|unwatch", {{"rid", rid}}), err("resource not found"));

    // A second watch, left running, because here forgetting the window has to end it without an
    // unwatch from the page.
    ASSERT_EQ(call("plugin:fs|watch", {{"paths", {logs}}})["ok"], true);
    ops->forget_window("main");
    EXPECT_TRUE(watcher.watches.empty());
}

// --- dialogs -------------------------------------------------------------------------------------

TEST_F(FrameworkOpsTest, TheOpenDialogAnswersThePickedPathsLater) {
    const Json args = {{"options",
                        {{"title", "Pick"},
                         {"multiple", true},
                         {"defaultPath", "/tmp"},
                         {"filters", {{{"name", "Audio"}, {"extensions", {"wav", "mp3"}}}}}}}};
    // Nothing has been picked, so there is no reply yet, though the request has already reached
    // the dialog host.
    EXPECT_FALSE(call_async("plugin:dialog|open", args, "settings"));
    ASSERT_EQ(dialogs.files.size(), 1u);
    EXPECT_EQ(dialogs.parents[0], "settings");
    const FileDialogRequest& request = dialogs.files[0];
    EXPECT_FALSE(request.save);
    EXPECT_TRUE(request.multiple);
    EXPECT_EQ(request.title, "Pick");
    EXPECT_EQ(request.default_path, "/tmp");
    ASSERT_EQ(request.filters.size(), 1u);
    EXPECT_EQ(request.filters[0].extensions, (std::vector<std::string>{"wav", "mp3"}));
    // With `multiple` set the reply is a list. The directory dialog at the end of this test does
    // not set it and gets the bare string "/tmp" for its one path.
    EXPECT_EQ(finish([&] {
                  dialogs.pending_files(std::vector<std::string>{"/tmp/a.wav", "/tmp/b.mp3"});
              }),
              ok(Json({"/tmp/a.wav", "/tmp/b.mp3"})));

    async_reply.reset();
    call_async("plugin:dialog|save", {{"options", {{"defaultPath", "/tmp/out.txt"}}}});
    EXPECT_TRUE(dialogs.files[1].save);
    // Closing the dialog without a choice is a success with null, so a page does not have to treat
    // it as an error.
    EXPECT_EQ(finish([&] { dialogs.pending_files(std::nullopt); }), ok(nullptr));

    async_reply.reset();
    call_async("plugin:dialog|open", {{"options", {{"directory", true}}}});
    // Index 2 because the list of requests is not cleared within this test: open, save and this
    // one.
    EXPECT_TRUE(dialogs.files[2].directory);
    EXPECT_EQ(finish([&] { dialogs.pending_files(std::vector<std::string>{"/tmp"}); }), ok("/tmp"));
}

TEST_F(FrameworkOpsTest, TheMessageDialogAnswersTheChosenButton) {
    // `choice` is the index of the pressed button among `labels`, or empty for a dialog that was
    // closed. `answer` is the text the page gets.
    struct Case {
        Json args;
        std::vector<std::string> labels;
        std::optional<std::size_t> choice;
        const char* answer;
    };
    // The host knows labels and an index; the page gets a word. A closed dialog counts as the last
    // button: Ok when it stands alone, Cancel for OkCancel, No for YesNo. Labels given by
    // okButtonLabel and cancelButtonLabel change just the display, so index 1 of Go and Stay
    // answers Cancel. Labels given inside `buttons` are themselves the answer, so index 0 there
    // answers Send.
    const Case cases[] = {
        {{{"message", "Saved"}}, {"Ok"}, 0, "Ok"},
        {{{"message", "Saved"}}, {"Ok"}, std::nullopt, "Ok"},
        {{{"message", "Delete?"}, {"buttons", "OkCancel"}}, {"Ok", "Cancel"}, 0, "Ok"},
        {{{"message", "Delete?"}, {"buttons", "OkCancel"}}, {"Ok", "Cancel"}, std::nullopt, "Cancel"},
        {{{"message", "Keep?"}, {"buttons", "YesNo"}}, {"Yes", "No"}, std::nullopt, "No"},
        {{{"message", "Quit?"}, {"buttons", "YesNoCancel"}}, {"Yes", "No", "Cancel"}, 1, "No"},
        {{{"message", "Go?"}, {"okButtonLabel", "Go"}, {"cancelButtonLabel", "Stay"}}, {"Go", "Stay"}, 1, "Cancel"},
        {{{"message", "Pick"}, {"buttons", {{"ok", "Send"}, {"cancel", "Drop"}}}}, {"Send", "Drop"}, 0, "Send"},
    };
    for (const Case& c : cases) {
        async_reply.reset();
        // Leaves messages[0] as the request of this row, which the checks below rely on.
        dialogs.messages.clear();
        call_async("plugin:dialog|message", c.args);
        ASSERT_EQ(dialogs.messages.size(), 1u) << c.args;
        EXPECT_EQ(dialogs.messages[0].labels, c.labels) << c.args;
        EXPECT_EQ(finish([&] { dialogs.pending_message(c.choice); }), ok(c.answer)) << c.args;
    }
    async_reply.reset();
    dialogs.messages.clear();
    call_async("plugin:dialog|message", {{"message", "Careful"}, {"kind", "warning"}, {"title", "T"}});
    EXPECT_EQ(dialogs.messages[0].kind, MessageDialogRequest::Kind::Warning);
    EXPECT_EQ(dialogs.messages[0].title, "T");
    // The dialog before this one was not answered and async_reply is empty, so this error can come
    // only from the call without a message.
    EXPECT_EQ(call_async("plugin:dialog|message", Json::object()), err("missing or invalid argument `message`"));
}

TEST_F(FrameworkOpsTest, DialogsAreRefusedToWindowsWithoutTheGrantAndToOutsidePages) {
    EXPECT_EQ(call_async("plugin:dialog|open", Json::object(), "stranger"),
              err("Command plugin:dialog|open not allowed by ACL"));
    async_reply.reset();
    Json args = Json::object();
    // The label main has the grant, but the page's address is not the program's. Label and origin
    // both have to fit, so a foreign page loaded in a granted window is refused as well.
    PageCall outside{"main", "https://example.com/", "plugin:dialog|open", &args};
    bridge.handle_async(outside, [this](std::string text) { async_reply = Json::parse(text); });
    loop.run_pending();
    EXPECT_EQ(async_reply, err("Command plugin:dialog|open not allowed by ACL"));
    // Neither refused call got as far as the dialog host.
    EXPECT_TRUE(dialogs.files.empty());
}

// --- the opener ----------------------------------------------------------------------------------

TEST_F(FrameworkOpsTest, RevealingAnItemShowsItOffTheLoopAndAnswersWhatTheDesktopSaid) {
    // This success also proves that the job runner was used, since the double answers a failure
    // when it is called outside a job.
    EXPECT_EQ(call_async("plugin:opener|reveal_item_in_dir", {{"path", "/home/u/Notes/a b.txt"}}), ok(nullptr));
    EXPECT_EQ(reveal->shown, std::vector<fs::path>{"/home/u/Notes/a b.txt"});
    async_reply.reset();
    reveal->refusal = "no file manager showed /home/u/x (none), and its folder could not be opened: no handler";
    EXPECT_EQ(call_async("plugin:opener|reveal_item_in_dir", {{"path", "/home/u/x"}}), err(*reveal->refusal));
    async_reply.reset();
    EXPECT_EQ(call_async("plugin:opener|reveal_item_in_dir", Json::object()),
              err("missing or invalid argument `path`"));
    // Two entries: the success and the refusal. The call without a path was turned down before it
    // reached the desktop.
    EXPECT_EQ(reveal->shown.size(), 2u);
    // Granted to the program's windows only.
    async_reply.reset();
    EXPECT_EQ(call_async("plugin:opener|reveal_item_in_dir", {{"path", "/home/u/x"}}, "stranger"),
              err("Command plugin:opener|reveal_item_in_dir not allowed by ACL"));
    EXPECT_EQ(reveal->shown.size(), 2u);
}

// --- images and resources ------------------------------------------------------------------------

TEST_F(FrameworkOpsTest, ImagesLiveAsResourcesUntilClosed) {
    // Two pixels of four bytes need exactly the eight values given.
    const Json rid =
        call("plugin:image|new", {{"rgba", {1, 2, 3, 4, 5, 6, 7, 8}}, {"width", 2}, {"height", 1}})["value"];
    ASSERT_TRUE(rid.is_number_integer());
    EXPECT_EQ(call("plugin:image|size", {{"rid", rid}}), ok(Json{{"width", 2}, {"height", 1}}));
    EXPECT_EQ(call("plugin:image|rgba", {{"rid", rid}}), ok(Json({1, 2, 3, 4, 5, 6, 7, 8})));
    EXPECT_EQ(call("plugin:image|rgba", {{"rid", rid}}, "companion"), err("resource not found"))
        << "a page sees only its own window's resources";
    EXPECT_EQ(call("plugin:resources|close", {{"rid", rid}}), ok(nullptr));
    EXPECT_EQ(call("plugin:image|size", {{"rid", rid}}), err("resource not found"));

    // A 2 by 1 image needs eight values, so three are refused.
    EXPECT_EQ(call("plugin:image|new", {{"rgba", {1, 2, 3}}, {"width", 2}, {"height", 1}}),
              err("the RGBA data does not match the image size"));
    // The count of four is right here, so the fault lies in 256, which does not fit a byte. It is
    // refused and not cut down to 0.
    EXPECT_EQ(call("plugin:image|new", {{"rgba", {256, 0, 0, 0}}, {"width", 1}, {"height", 1}}),
              err("missing or invalid argument `rgba`"));

    // Goes through FakeDecoder: the bytes spell "3x2" and become an image of that size. "junk" has
    // no x and brings the decoder's own error to the page.
    const Json decoded = call("plugin:image|from_bytes", {{"bytes", bytes_json("3x2")}})["value"];
    EXPECT_EQ(call("plugin:image|size", {{"rid", decoded}}), ok(Json{{"width", 3}, {"height", 2}}));
    EXPECT_EQ(call("plugin:image|from_bytes", {{"bytes", bytes_json("junk")}}), err("cannot decode the image"));
}

TEST_F(FrameworkOpsTest, ImagesFromFilesComeOnlyFromTheProgramsDirectories) {
    const fs::path inside = app_data / "icon.img";
    const fs::path outside = home / "Documents/secret.img";
    // Both files exist and hold the same decodable text, so their place is the only thing that can
    // tell them apart. Each stream is a temporary, closed at the end of its statement, so the text
    // is on disk before it is read.
    for (const fs::path& path : {inside, outside}) std::ofstream(path) << "4x4";
    const Json rid = call("plugin:image|from_path", {{"path", inside.string()}})["value"];
    EXPECT_EQ(call("plugin:image|size", {{"rid", rid}}), ok(Json{{"width", 4}, {"height", 4}}));
    EXPECT_EQ(call("plugin:image|from_path", {{"path", outside.string()}}), err("forbidden path: " + outside.string()));
}

// --- menus and trays ---------------------------------------------------------------------------

TEST_F(FrameworkOpsTest, APageBuildsAMenuPopsItUpAndHearsItsClicks) {
    ASSERT_EQ(call("plugin:event|listen", {{"event", "menu-event"}})["ok"], true);
    // A new item is answered as a pair: the resource number, by which later calls address it, and
    // the id, which its clicks carry.
    const Json copy = call(
        "plugin:menu|new",
        {{"kind", "MenuItem"}, {"options", {{"id", "copy"}, {"text", "Copy"}, {"accelerator", "Ctrl+C"}}}})["value"];
    ASSERT_TRUE(copy.is_array()) << copy;
    EXPECT_EQ(copy[1], "copy");
    const Json check =
        call("plugin:menu|new",
             {{"kind", "Check"}, {"options", {{"id", "pin"}, {"text", "Pin"}, {"checked", true}}}})["value"];
    // Items come in two forms: a pair of number and kind refers to an item that exists, and an
    // object describes one to be made together with the menu.
    Json menu_items = Json::array({Json::array({copy[0], "MenuItem"}), Json{{"item", "Separator"}}});
    const Json menu = call("plugin:menu|new", {{"kind", "Menu"}, {"options", {{"items", menu_items}}}})["value"];
    const Json menu_rid = menu[0];
    EXPECT_EQ(call("plugin:menu|append", {{"rid", menu_rid}, {"kind", "Menu"}, {"items", {{check[0], "Check"}}}}),
              ok(nullptr));
    // Listed in menu order, each as number, id and kind: copy, the separator and then the appended
    // pin.
    const Json items = call("plugin:menu|items", {{"rid", menu_rid}, {"kind", "Menu"}})["value"];
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0], Json({copy[0], "copy", "MenuItem"}));
    EXPECT_EQ(items[1][2], "Predefined");
    EXPECT_EQ(call("plugin:menu|get", {{"rid", menu_rid}, {"kind", "Menu"}, {"id", "pin"}})["value"],
              Json({check[0], "pin", "Check"}));

    // Changed after the item was put into the menu. The popup below has to show the new text and
    // state, so a menu must refer to its items and not keep what they were when added.
    EXPECT_EQ(call("plugin:menu|set_text", {{"rid", copy[0]}, {"kind", "MenuItem"}, {"text", "Copy all"}}),
              ok(nullptr));
    EXPECT_EQ(call("plugin:menu|text", {{"rid", copy[0]}, {"kind", "MenuItem"}}), ok("Copy all"));
    EXPECT_EQ(call("plugin:menu|set_enabled", {{"rid", copy[0]}, {"kind", "MenuItem"}, {"enabled", false}}),
              ok(nullptr));
    EXPECT_EQ(call("plugin:menu|is_enabled", {{"rid", copy[0]}, {"kind", "MenuItem"}}), ok(false));
    EXPECT_EQ(call("plugin:menu|set_checked", {{"rid", check[0]}, {"kind", "Check"}, {"checked", false}}), ok(nullptr));
    EXPECT_EQ(call("plugin:menu|is_checked", {{"rid", check[0]}, {"kind", "Check"}}), ok(false));
    EXPECT_EQ(
        call("plugin:menu|set_accelerator", {{"rid", copy[0]}, {"kind", "MenuItem"}, {"accelerator", "Hyper+Q"}})["ok"],
        false);

    EXPECT_EQ(call("plugin:menu|popup", {{"rid", menu_rid}, {"kind", "Menu"}, {"at", {{"x", 40}, {"y", 12}}}}, "main"),
              ok(nullptr));
    ASSERT_EQ(menus.popups.size(), 1u);
    // Refers into the vector of popups, so it holds only as long as no further popup is shown.
    const MenuView& shown = menus.popups[0].menu;
    ASSERT_EQ(shown.items.size(), 3u);
    EXPECT_EQ(shown.items[0].text, "Copy all");
    EXPECT_FALSE(shown.items[0].enabled);
    EXPECT_EQ(shown.items[1].predefined, "Separator");
    EXPECT_EQ(menus.popups[0].at, (std::pair{40, 12}));
    // Plays a click by the item's id. The page that opened the menu hears it as a menu-event
    // carrying just that id.
    menus.last_click("pin");
    ASSERT_EQ(events.delivered.size(), 1u);
    EXPECT_EQ(events.delivered[0].second["payload"], (Json{{"id", "pin"}}));

    // A menu cannot hold itself, directly or through a submenu.
    const Json sub = call("plugin:menu|new", {{"kind", "Submenu"}, {"options", {{"text", "More"}}}})["value"];
    // The menu now holds the submenu, which is allowed. Adding the menu to the submenu would close
    // the circle, and building a view of it would not end.
    ASSERT_EQ(call("plugin:menu|append", {{"rid", menu_rid}, {"kind", "Menu"}, {"items", {{sub[0], "Submenu"}}}})["ok"],
              true);
    EXPECT_EQ(call("plugin:menu|append", {{"rid", sub[0]}, {"kind", "Submenu"}, {"items", {{menu_rid, "Menu"}}}}),
              err("a menu cannot contain itself"));
    // Positions count from 0, and the reply describes the item taken out, here the first one.
    EXPECT_EQ(call("plugin:menu|remove_at", {{"rid", menu_rid}, {"kind", "Menu"}, {"position", 0}})["value"][1],
              "copy");
    EXPECT_EQ(call("plugin:menu|set_as_help_menu_for_nsapp", {{"rid", menu_rid}}),
              err("plugin:menu|set_as_help_menu_for_nsapp is only available on macOS"));
}

// An item the page closed leaves the menus that held it; they go on answering.
TEST_F(FrameworkOpsTest, AClosedItemLeavesItsMenus) {
    // This item is put into both menus below, while the kept one is in a single menu, so closing
    // it has to be noticed in two places.
    const Json item =
        call("plugin:menu|new", {{"kind", "MenuItem"}, {"options", {{"id", "gone"}, {"text", "Gone"}}}})["value"];
    const Json keep = call("plugin:menu|new", {{"kind", "MenuItem"}, {"options", {{"id", "kept"}}}})["value"];
    const Json sub =
        call("plugin:menu|new", {{"kind", "Submenu"}, {"options", {{"items", {{item[0], "MenuItem"}}}}}})["value"];
    const Json menu =
        call("plugin:menu|new",
             {{"kind", "Menu"}, {"options", {{"items", {{item[0], "MenuItem"}, {keep[0], "MenuItem"}}}}}})["value"];
    ASSERT_TRUE(sub.is_array() && menu.is_array()) << sub << menu;
    ASSERT_EQ(call("plugin:resources|close", {{"rid", item[0]}}), ok(nullptr));
    EXPECT_EQ(call("plugin:menu|items", {{"rid", menu[0]}}), ok(Json::array({Json({keep[0], "kept", "MenuItem"})})));
    EXPECT_EQ(call("plugin:menu|get", {{"rid", menu[0]}, {"id", "gone"}}), ok(nullptr));
    EXPECT_EQ(call("plugin:menu|items", {{"rid", sub[0]}}), ok(Json::array()));
    EXPECT_EQ(call("plugin:menu|append", {{"rid", menu[0]}, {"items", {{sub[0], "Submenu"}}}}), ok(nullptr));
    // Position 0 is now the kept item: the closed one left no gap in front of it.
    EXPECT_EQ(call("plugin:menu|remove_at", {{"rid", menu[0]}, {"position", 0}})["value"],
              Json({keep[0], "kept", "MenuItem"}));
}

TEST_F(FrameworkOpsTest, AWindowMenuFollowsLaterChanges) {
    const Json menu = call("plugin:menu|create_default")["value"];
    ASSERT_TRUE(menu.is_array()) << menu;
    EXPECT_EQ(call("plugin:menu|set_as_window_menu", {{"rid", menu[0]}}), ok(nullptr));
    ASSERT_TRUE(menus.window_menus["main"]);
    // Has to hold before the entries are indexed below.
    ASSERT_EQ(menus.window_menus["main"]->items.size(), 3u);
    EXPECT_EQ(menus.window_menus["main"]->items[1].text, "Edit");
    EXPECT_EQ(menus.window_menus["main"]->items[0].items[0].text, "Close Window");
    EXPECT_EQ(menus.window_menus["main"]->items[0].items[0].predefined, "CloseWindow");
    // Each listed item is number, id and kind, so edit[0] is the number of the Edit submenu, which
    // the next call renames.
    const Json edit = call("plugin:menu|items", {{"rid", menu[0]}, {"kind", "Menu"}})["value"][1];
    EXPECT_EQ(call("plugin:menu|set_text", {{"rid", edit[0]}, {"kind", "Submenu"}, {"text", "Bearbeiten"}}),
              ok(nullptr));
    // set_as_window_menu was not called again. The host holds a copy, so the new text can be there
    // only because renaming a nested item made the program set the window's menu once more.
    EXPECT_EQ(menus.window_menus["main"]->items[1].text, "Bearbeiten");
    EXPECT_EQ(call("plugin:menu|set_as_app_menu", {{"rid", menu[0]}}), ok(nullptr));
    // pet made no call of its own: an application menu goes to the windows that window_labels
    // lists. Had it been left out, indexing would yield an empty optional and fail here.
    EXPECT_TRUE(menus.window_menus["pet"]);
}

TEST_F(FrameworkOpsTest, APageTrayIconHasItsIconMenuAndTextsUntilRemoved) {
    const Json icon = call("plugin:image|new", {{"rgba", {0, 0, 0, 255}}, {"width", 1}, {"height", 1}})["value"];
    Json open_item = Json::array({Json{{"id", "open"}, {"text", "Open"}}});
    const Json menu = call("plugin:menu|new", {{"kind", "Menu"}, {"options", {{"items", open_item}}}})["value"];
    // The icon is passed as its bare resource number and the menu as the pair its creation
    // answered.
    const Json tray =
        call("plugin:tray|new",
             {{"options", {{"id", "page-tray"}, {"icon", icon}, {"menu", menu}, {"tooltip", "Hi"}}}})["value"];
    ASSERT_TRUE(tray.is_array()) << tray;
    ASSERT_TRUE(menus.trays.contains("page-tray"));
    EXPECT_EQ(menus.trays["page-tray"].icon->width, 1u);
    EXPECT_EQ(menus.trays["page-tray"].menu->items[0].id, "open");
    // Ids are unique among tray icons; asking for one in use is an error and does not replace the
    // icon.
    EXPECT_EQ(call("plugin:tray|new", {{"options", {{"id", "page-tray"}}}}),
              err("a tray icon with id page-tray exists already"));
    // The search by id answers the bare number, where creation answered a pair. After the removal
    // below it answers null, not an error.
    EXPECT_EQ(call("plugin:tray|get_by_id", {{"id", "page-tray"}}), ok(tray[0]));
    EXPECT_EQ(call("plugin:tray|set_title", {{"rid", tray[0]}, {"title", "Orvane"}}), ok(nullptr));
    EXPECT_EQ(call("plugin:tray|set_visible", {{"rid", tray[0]}, {"visible", false}}), ok(nullptr));
    EXPECT_EQ(menus.trays["page-tray"].title, "Orvane");
    EXPECT_FALSE(menus.trays["page-tray"].visible);
    EXPECT_EQ(call("plugin:tray|set_temp_dir_path", {{"rid", tray[0]}, {"path", "/etc"}}), ok(nullptr));
    // No resource has this number, and the error speaks of the image, since the tray itself was
    // found.
    EXPECT_EQ(call("plugin:tray|set_icon", {{"rid", tray[0]}, {"icon", 999}}), err("image not found"));
    EXPECT_EQ(call("plugin:tray|remove_by_id", {{"id", "page-tray"}}), ok(nullptr));
    EXPECT_FALSE(menus.trays.contains("page-tray"));
    EXPECT_EQ(call("plugin:tray|get_by_id", {{"id", "page-tray"}}), ok(nullptr));
}

// --- deep links, web views, application ----------------------------------------------------------

TEST_F(FrameworkOpsTest, TheRestOfTheGrantedOperationsAnswer) {
    // The links come from services.start_links, set in the fixture, and are answered as a list
    // even when there is one.
    EXPECT_EQ(call("plugin:deep-link|get_current"), ok(Json({"orvane://auth/callback?code=1"})));
    EXPECT_EQ(call("plugin:webview|get_all_webviews"),
              ok(Json::parse(R"([{"label":"main","windowLabel":"main"},{"label":"pet","windowLabel":"pet"}])")));
    EXPECT_EQ(call("plugin:webview|webview_size"), ok(Json{{"width", 800}, {"height", 600}}));
    EXPECT_EQ(call("plugin:webview|webview_position"), ok(Json{{"x", 10}, {"y", 20}}));
    EXPECT_EQ(call("plugin:webview|internal_toggle_devtools"), ok(nullptr));
    EXPECT_EQ(call("plugin:app|bundle_type"), ok(nullptr));
    EXPECT_EQ(call("plugin:app|register_listener", {{"event", "backButton"}, {"handler", 3}}), ok(nullptr));
    EXPECT_EQ(call("plugin:app|remove_listener", {{"event", "backButton"}, {"handler", 3}}), ok(nullptr));
    // The listener calls above are answered with null, but their arguments are still checked.
    EXPECT_EQ(call("plugin:app|register_listener", Json::object()), err("missing or invalid argument `event`"));
    // Reading the current link is granted while registering a protocol is not, so grants go by
    // operation and not by plugin.
    EXPECT_EQ(call("plugin:deep-link|register", {{"protocol", "evil"}}),
              err("Command plugin:deep-link|register not allowed by ACL"));
}

// --- mistyped arguments ---------------------------------------------------------------------------

// "$<name>" strings become the resource that setup call made.
Json with_resources(const Json& value, const std::map<std::string, Json>& made) {
    if (value.is_string()) {
        const std::string text = value.get<std::string>();
        // A name without an entry in `made` stays as it is written, so other text that begins with
        // a dollar sign goes through unchanged.
        if (text.starts_with("$") && made.contains(text.substr(1))) return made.at(text.substr(1));
        return value;
    }
    Json out = value;
    if (value.is_array() || value.is_object()) {
        // Replaces the values of the copy in place and goes down into nested ones; the keys of
        // objects stay as they are. With menu made as 7, {"rid": "$menu"} becomes {"rid": 7}.
        for (auto it = out.begin(); it != out.end(); ++it) *it = with_resources(*it, made);
    }
    return out;
}

TEST_F(FrameworkOpsTest, EveryMistypedArgumentOfAGrantedOperationAnswersAnError) {
    const fs::path picture = app_data / "picture.png";
    // Holds text that FakeDecoder accepts, and lies inside the scope, so a call that names it
    // cannot fail because of the file and its error has to come from the mistyped argument.
    std::ofstream(picture) << "1x1";
    const auto table = orvane::testing_shell::granted_operation_args(picture.string());
    // The table covers every operation pages are granted.
    std::set<std::string> listed;
    for (const auto& op : table) listed.insert(op.command);
    // Ties the table to the permission table: an operation that is newly granted but not listed
    // with its arguments fails here.
    for (const AllowedCommand& allowed : PermissionTable::builtin().allowed()) {
        EXPECT_TRUE(listed.contains(std::string(allowed.identifier))) << allowed.identifier << " is not in the table";
    }
    std::map<std::string, Json> made;
    for (const Json& setup : orvane::testing_shell::mistyped_setup_calls()) {
        // Setup calls run in order, and each may name what an earlier one made, so their order in
        // the list matters.
        const Json answer = call(setup["cmd"], with_resources(setup["args"], made));
        ASSERT_EQ(answer["ok"], true) << setup << " " << answer;
        // Some creating calls answer a pair and others a bare number. Just the number is kept,
        // since that is what later arguments need.
        made[setup["name"]] = answer["value"].is_array() ? answer["value"][0] : answer["value"];
    }
    // Each is refused by a typed read: none reaches the bridge's last resort for exceptions.
    static std::atomic<int> thrown_lines{0};
    // Static, so the handler can reach the counter without a capture, which its conversion to a
    // plain function pointer rules out. A static also outlives one run of the test, hence the
    // reset when the test is repeated in the same process.
    thrown_lines = 0;
    orvane::log::install(
        +[](orvane::log::Level, std::string_view, std::string_view message) {
            if (message.starts_with("[Bridge] command")) ++thrown_lines;
        },
        orvane::log::Level::debug);
    std::size_t sent = 0;
    for (const auto& [command, args] : orvane::testing_shell::mistyped_calls(table)) {
        // The window's own operations are the real window's: the test of the main window sends them.
        if (command.starts_with("plugin:window|")) continue;
        const Json filled = with_resources(args, made);
        // A reply that did not come turns into null, which cannot pass the checks below as a
        // refusal.
        const Json answer =
            answers_later_command(command) ? call_async(command, filled).value_or(Json()) : call(command, filled);
        // Without this, the next call through call_async could be judged by the present reply.
        async_reply.reset();
        ++sent;
        EXPECT_EQ(answer["ok"], false) << command << " " << filled.dump() << " -> " << answer.dump();
        EXPECT_TRUE(answer["error"].is_string()) << command << " " << filled.dump() << " -> " << answer.dump();
    }
    // Takes the counting handler out again, so log lines of later tests do not pass through it.
    orvane::log::install(nullptr, orvane::log::Level::off);
    // Guards against a table that produces few calls or none, with which the loop would pass
    // without testing much.
    EXPECT_GT(sent, 300u);
    EXPECT_EQ(thrown_lines.load(), 0);
    // Nothing was shown, registered or watched on the way.
    EXPECT_TRUE(dialogs.files.empty());
    EXPECT_TRUE(dialogs.messages.empty());
    EXPECT_TRUE(menus.popups.empty());
    EXPECT_TRUE(watcher.watches.empty());
    EXPECT_TRUE(reveal->shown.empty());
    EXPECT_EQ(call("plugin:global-shortcut|is_registered", {{"shortcut", "Control+Alt+Shift+F9"}}), ok(false));
    // The one icon left is that of the setup calls: no mistyped call added another or removed it.
    EXPECT_EQ(menus.trays.size(), 1u);
}

}  // namespace

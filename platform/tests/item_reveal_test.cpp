// Showing an item in its folder against a private session bus: a file manager played by
// python3-dbusmock, one that fails, one that never answers, and none at all; the desktop's launcher
// is the double that records the folders it opened.

#include "platform/item_reveal.hpp"

#include <gtest/gtest.h>
#include <sdbus-c++/sdbus-c++.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/testing/changed_variable.hpp"
#include "platform/testing/desktop_fakes.hpp"
#include "platform/testing/fakes.hpp"
#include "platform/testing/log_capture.hpp"
#include "platform/testing/private_bus.hpp"

namespace orvane::platform {
namespace {

using namespace std::chrono_literals;

constexpr const char* kFileManagerName = "org.freedesktop.FileManager1";
constexpr const char* kFileManagerObject = "/org/freedesktop/FileManager1";

// A private session bus, taken as this process's own while it lives, with a file manager on it
// once `serve_file_manager` is called.
class FileManagerBus {
public:
    FileManagerBus() {
        auto daemon = fakes::start_private_bus_daemon();
        daemon_ = daemon.pid;
        address_ = daemon.address;
        session_ = std::make_unique<fakes::ChangedVariable>("DBUS_SESSION_BUS_ADDRESS", address_);
        bus_ = sdbus::createSessionBusConnectionWithAddress(address_);
    }
    ~FileManagerBus() {
        object_.reset();
        bus_.reset();
        fakes::stop_peer(mock_);
        fakes::stop_peer(daemon_);
    }

    bool serve_file_manager() {
        mock_ = fakes::spawn_peer({"env", "DBUS_SESSION_BUS_ADDRESS=" + address_, "/usr/bin/python3", "-m", "dbusmock",
                                   kFileManagerName, kFileManagerObject, kFileManagerName});
        if (!fakes::wait_for_bus_name(*bus_, kFileManagerName)) return false;
        object_ = sdbus::createProxy(*bus_, kFileManagerName, kFileManagerObject);
        object_->finishRegistration();
        // What the file manager was asked to show, for the test's look.
        add_method("ShownForTest", "", "s", "ret = ' '.join(getattr(self, 'shown', []))");
        return true;
    }
    // ShowItems(uris, startup id) as `code` (Python) answers it.
    void answer_show_items(const std::string& code) { add_method("ShowItems", "ass", "", code); }
    std::string shown() {
        std::string out;
        object_->callMethod("ShownForTest").onInterface(kFileManagerName).storeResultsTo(out);
        return out;
    }

private:
    void add_method(const std::string& name, const std::string& in, const std::string& out, const std::string& code) {
        object_->callMethod("AddMethod")
            .onInterface("org.freedesktop.DBus.Mock")
            .withArguments(std::string(kFileManagerName), name, in, out, code);
    }

    pid_t daemon_ = -1, mock_ = -1;
    std::string address_;
    std::unique_ptr<fakes::ChangedVariable> session_;
    std::unique_ptr<sdbus::IConnection> bus_;
    std::unique_ptr<sdbus::IProxy> object_;
};

TEST(ItemReveal, TheFileManagerShowsTheItemElseItsFolderOpensElseBothFailuresAreTold) {
    fakes::TempDir temp;
    const std::filesystem::path folder = temp.path() / "notes 100%";
    std::filesystem::create_directories(folder);
    const std::filesystem::path item = folder / "a b.txt";
    std::ofstream(item) << "x";
    const std::string item_uri = file_uri(item);

    FileManagerBus bus;
    auto launcher = std::make_shared<fakes::FakeAppLauncher>();
    auto reveal = make_file_manager_reveal(launcher, 700ms);

    // No file manager on the bus: the folder opens instead.
    ASSERT_TRUE(reveal->reveal(item));
    EXPECT_EQ(launcher->opened_folders, std::vector<std::filesystem::path>{folder});

    ASSERT_TRUE(bus.serve_file_manager());
    struct Case {
        const char* what;
        const char* show_items;      // the file manager's answer
        bool folder_opens;           // whether the launcher opens the folder when asked
        bool shown;                  // whether the file manager was asked and took it
        bool folder_opened;          // whether the folder was opened instead
        const char* error_contains;  // the reveal's error, or null
        const char* logged;          // why the folder was opened instead, as the log says
    };
    const Case cases[] = {
        {"the file manager takes it", "self.shown = list(args[0])", true, true, false, nullptr, nullptr},
        {"the file manager fails", "raise dbus.exceptions.DBusException('no window', name='org.example.Broken')", true,
         false, true, nullptr, "org.example.Broken: no window"},
        {"neither answers", "raise dbus.exceptions.DBusException('no window', name='org.example.Broken')", false, false,
         false, "org.example.Broken: no window), and its folder could not be opened: no folders here", nullptr},
        // Last: the silent file manager stays busy past the case.
        {"the file manager is silent", "import time\ntime.sleep(3)", true, false, true, nullptr,
         "org.freedesktop.DBus.Error.Timeout"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bus.answer_show_items(c.show_items);
        launcher->opened_folders.clear();
        launcher->folder_refusal = c.folder_opens ? std::nullopt : std::optional<std::string>("no folders here");
        testing_support::LogCapture log;
        const auto outcome = reveal->reveal(item);
        if (c.logged) {
            const auto lines = testing_support::LogCapture::messages();
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_NE(lines[0].find(c.logged), std::string::npos) << lines[0];
        }
        if (c.error_contains) {
            ASSERT_FALSE(outcome);
            EXPECT_NE(outcome.error().message().find(c.error_contains), std::string::npos) << outcome.error().message();
            EXPECT_NE(outcome.error().message().find("no file manager showed " + item.string()), std::string::npos)
                << outcome.error().message();
        } else {
            EXPECT_TRUE(outcome) << outcome.error().message();
        }
        if (c.shown) {
            EXPECT_EQ(bus.shown(), item_uri);
        }
        EXPECT_EQ(launcher->opened_folders,
                  c.folder_opened ? std::vector<std::filesystem::path>{folder} : std::vector<std::filesystem::path>{});
    }
}

TEST(ItemReveal, OnlyAnAbsolutePathToSomethingThatExistsIsShown) {
    auto launcher = std::make_shared<fakes::FakeAppLauncher>();
    auto reveal = make_file_manager_reveal(launcher, 200ms);
    fakes::TempDir temp;
    for (const std::filesystem::path& path : {std::filesystem::path("relative/a.txt"), temp.path() / "missing.txt"}) {
        const auto outcome = reveal->reveal(path);
        ASSERT_FALSE(outcome) << path;
        EXPECT_TRUE(outcome.error().message().starts_with("cannot show " + path.string() + ": "))
            << outcome.error().message();
    }
    EXPECT_TRUE(launcher->opened_folders.empty());
}

TEST(ItemReveal, TheItemsUriEscapesEverythingButPlainCharactersAndSlashes) {
    EXPECT_EQ(file_uri("/home/u/Notes/a-b_c.~1.txt"), "file:///home/u/Notes/a-b_c.~1.txt");
    EXPECT_EQ(file_uri("/tmp/a b/100%#?.txt"), "file:///tmp/a%20b/100%25%23%3F.txt");
    EXPECT_EQ(file_uri("/tmp/\xe4\xb8\xad"), "file:///tmp/%E4%B8%AD");
}

}  // namespace
}  // namespace orvane::platform

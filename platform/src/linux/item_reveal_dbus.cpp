// Showing an item in its folder: the file manager's FileManager1 interface on the session bus (the
// interface Nautilus, Dolphin, Nemo, Caja and Thunar offer), else its folder opened by the
// desktop's launcher.

#include <sdbus-c++/sdbus-c++.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include "base/log.hpp"
#include "bus_connection.hpp"
#include "platform/item_reveal.hpp"

namespace orvane::platform {
namespace {

// Turns a path into a request to the desktop to show it, in two stages. `reveal` checks and
// resolves the path, then `show_items` encodes it with `file_uri` and calls the file manager over
// D-Bus. The outcome travels as text: an empty string ends the work, while a reason leads to the
// launcher and goes into the log or the final error. Bus errors thrown as `sdbus::Error` thus
// become a cause for falling back, not a failure of `reveal`.
constexpr const char* kItemRevealLog = "platform::item_reveal";
constexpr const char* kFileManager = "org.freedesktop.FileManager1";
constexpr const char* kFileManagerPath = "/org/freedesktop/FileManager1";

class FileManagerReveal final : public ItemReveal {
public:
    FileManagerReveal(std::shared_ptr<AppLauncher> launcher, std::chrono::milliseconds deadline)
        : launcher_(std::move(launcher)), deadline_(deadline) {}

    Result<void> reveal(const std::filesystem::path& item) override {
        if (!item.is_absolute()) return fail("cannot show " + item.string() + ": not an absolute path");
        std::error_code ec;
        // Resolving follows symbolic links, so a link is shown as its target, in the target's
        // folder. It also fails for a path that does not exist, before the bus or the launcher is
        // tried.
        const std::filesystem::path found = std::filesystem::canonical(item, ec);
        if (ec) return fail("cannot show " + item.string() + ": " + ec.message());
        const std::string why = show_items(found);
        if (why.empty()) return {};
        // The root has no folder above it, so "/" is opened as itself.
        const std::filesystem::path folder = found.has_parent_path() ? found.parent_path() : found;
        auto opened = launcher_->open_folder(folder);
        if (!opened) {
            return fail("no file manager showed " + found.string() + " (" + why +
                        "), and its folder could not be opened: " + opened.error().message());
        }
        // Opening the folder counts as success although the item itself was not pointed out; only
        // this log entry tells the two outcomes apart.
        log::write(log::Level::info, kItemRevealLog,
                   "no file manager showed the item (" + why + "): opened its folder " + folder.string());
        return {};
    }

private:
    // Empty when the file manager took the item, else why not.
    std::string show_items(const std::filesystem::path& item) const {
        // One time budget covers both connecting and calling: with a deadline of 2000 ms, a
        // connection that took 500 ms leaves the call 1500 ms.
        const auto until = std::chrono::steady_clock::now() + deadline_;
        const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        std::shared_ptr<sdbus::IConnection> bus;
        try {
            bus = dbus::DeadlinedConnection::made_within(
                std::string("session:") + (address ? address : ""), [] { return sdbus::createSessionBusConnection(); },
                deadline_);
        } catch (const sdbus::Error& error) {
            return "no session bus: " + error.getMessage();
        }
        if (!bus) return "the session bus did not answer";
        const auto left =
            std::chrono::duration_cast<std::chrono::microseconds>(until - std::chrono::steady_clock::now());
        // A spent budget must stop here, because sd-bus reads a timeout of zero as its own
        // default.
        if (left.count() <= 0) return "the session bus did not answer in time";
        try {
            auto manager = sdbus::createProxy(*bus, kFileManager, kFileManagerPath);
            const std::vector<std::string> uris{file_uri(item)};
            manager->callMethod("ShowItems")
                .onInterface(kFileManager)
                .withTimeout(left)
                .withArguments(uris, std::string());
        } catch (const sdbus::Error& error) {
            return error.getName() + ": " + error.getMessage();
        }
        return {};
    }

    std::shared_ptr<AppLauncher> launcher_;
    std::chrono::milliseconds deadline_;
};

}  // namespace

std::string file_uri(const std::filesystem::path& path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = "file://";
    for (const char c : path.string()) {
        // Where char is signed, a byte above 0x7F would be negative and index outside `kHex` after
        // the shift.
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                           (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~' ||
                           byte == '/';
        if (plain) {
            out += c;
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        }
    }
    return out;
}

// The launcher must not be null, since the fallback dereferences it. The deadline limits the bus
// attempt and is not passed to `open_folder`.
std::unique_ptr<ItemReveal> make_file_manager_reveal(std::shared_ptr<AppLauncher> launcher,
                                                     std::chrono::milliseconds deadline) {
    return std::make_unique<FileManagerReveal>(std::move(launcher), deadline);
}

}  // namespace orvane::platform

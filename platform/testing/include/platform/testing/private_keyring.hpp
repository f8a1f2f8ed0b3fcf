#pragma once

// A private session bus with an unlocked gnome-keyring on it, for a fixture whose programs are
// started as children. It is the same keyring that tests/with_secret_service.sh gives a whole test
// program: the script runs a holder that names the bus and waits, and the bus, the keyring and the
// holder go when the fixture does.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/process.hpp"
#include "platform/testing/secret_service_script.hpp"

namespace orvane::platform::fakes {

class PrivateKeyring {
public:
    // `dir` holds the keyring's home and the file in which the holder names the bus; the caller
    // removes it.
    explicit PrivateKeyring(const std::filesystem::path& dir)
        : home_(dir / "keyring-home"), address_file_(dir / "keyring-bus"), spawner_(make_process_spawner()) {}
    ~PrivateKeyring() { stop(); }
    PrivateKeyring(const PrivateKeyring&) = delete;
    PrivateKeyring& operator=(const PrivateKeyring&) = delete;

    // Brings up the bus and the keyring; the error says what did not come up.
    std::optional<std::string> start() {
        using namespace std::chrono_literals;
        std::error_code ignored;
        std::filesystem::remove(address_file_, ignored);
        // Written whole, then renamed, so that a half-written address is never read.
        auto started = spawner_->start(
            {.program = kWithSecretServiceScript,
             .args = {"keyring", "sh", "-c",
                      "printf '%s\\n' \"$DBUS_SESSION_BUS_ADDRESS\" >\"$0.part\" && mv \"$0.part\" \"$0\" && "
                      "exec sleep 86400",
                      address_file_.string()},
             .env_overrides = {{"ORVANE_SECRET_SERVICE_HOME", home_.string()}},
             .deadline = 7200s});
        if (!started) return "the private keyring did not start: " + started.error().message();
        holder_ = std::move(*started);
        const auto end = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < end) {
            std::ifstream in(address_file_);
            std::string line;
            if (std::getline(in, line) && !line.empty()) {
                address_ = line;
                return std::nullopt;
            }
            if (auto ended = holder_->wait_for(0ms)) return "the private keyring ended at start: " + ended->stderr_text;
            std::this_thread::sleep_for(20ms);
        }
        return "the private keyring named no bus within 60 s";
    }

    // The bus address (DBUS_SESSION_BUS_ADDRESS) of the keyring.
    const std::string& bus_address() const { return address_; }

    void stop() {
        if (!holder_) return;
        // The whole group: the bus daemon stays behind a bus runner that alone was asked to end.
        // The keyring leaves with its bus.
        holder_->kill();
        holder_->wait_for(std::chrono::seconds(5));
        holder_.reset();
    }

private:
    std::filesystem::path home_, address_file_;
    std::unique_ptr<ProcessSpawner> spawner_;
    std::unique_ptr<ChildProcess> holder_;
    std::string address_;
};

}  // namespace orvane::platform::fakes

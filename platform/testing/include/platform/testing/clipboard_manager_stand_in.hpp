#pragma once

// A clipboard manager as desktops run one, on a display connection and thread of its own: it
// holds the CLIPBOARD_MANAGER selection and, when a clipboard owner asks it to save its contents
// (SAVE_TARGETS), fetches every target of the clipboard (all at once through MULTIPLE when the
// owner offers it, else one by one), takes the clipboard and offers them from then on. Small
// contents only (no INCR), which is what tests hand it.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace orvane::testing_x {

class ClipboardManagerStandIn {
public:
    // Starts on `display` and returns once it holds CLIPBOARD_MANAGER; nullptr when it cannot.
    static std::unique_ptr<ClipboardManagerStandIn> start(const std::string& display);
    ~ClipboardManagerStandIn();
    ClipboardManagerStandIn(const ClipboardManagerStandIn&) = delete;
    ClipboardManagerStandIn& operator=(const ClipboardManagerStandIn&) = delete;

    // How many save requests it answered with success.
    int saves() const { return saves_.load(); }
    // The UTF8_STRING it keeps, empty when none.
    std::string kept_text() const;

    struct Connection;  // its display connection, the thread's alone

private:
    ClipboardManagerStandIn() = default;
    void loop();

    std::unique_ptr<Connection> connection_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> saves_{0};
    mutable std::mutex mutex_;
    std::map<std::string, std::string> kept_;  // target name -> data (format 8)
};

}  // namespace orvane::testing_x

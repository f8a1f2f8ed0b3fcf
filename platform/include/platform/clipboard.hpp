#pragma once

// The desktop's clipboard (X11: the CLIPBOARD selection) and the selection of the pointer
// (PRIMARY). Blocking; a backend keeps its own connection and thread, so the program's contents
// stay on offer while the caller does other work.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace orvane::platform {

enum class Selection { Clipboard, Primary };

// The failure when the owner of a selection did not answer within a second, or the display was
// lost on the way (without a display at all, calls answer "no X11 display").
inline constexpr std::string_view kClipboardOpenFailed = "open clipboard";

// The contents of the clipboard in every form its owner offered.
struct ClipboardSnapshot {
    struct Item {
        std::string target;  // "UTF8_STRING", "image/png", "text/uri-list", ...
        std::string type;    // the type the owner gave the data
        int format = 8;      // 8, 16 or 32 bits per unit (32-bit units stored as 4 bytes each)
        std::string data;
    };
    std::vector<Item> items;
    bool text_only = false;  // the whole was above the cap: only the text was kept
};

// Another program fetched what we offer, reported once the whole value went out (for a large
// value, after the last incremental step).
struct ClipboardFetch {
    Selection selection = Selection::Clipboard;
    std::uint64_t requestor_window = 0;
    std::uint32_t requestor_pid = 0;  // 0 when unknown
    // The connection that made the requestor window (as WindowFacts::client_id).
    std::uint64_t requestor_client_id = 0;
    std::string target;
    std::uint64_t time = 0;  // the window system's time of the request, in milliseconds
};

// Who holds a selection.
struct SelectionOwner {
    std::uint64_t window = 0;
    std::uint64_t client_id = 0;  // as in WindowFacts
    std::uint32_t pid = 0;        // 0 when unknown
};

// A paste's exchange on the clipboard: what it held, then the paste's text on offer.
struct ClipboardTextExchange {
    Result<ClipboardSnapshot> before;     // an error: nothing was changed
    Result<void> set;                     // only tried once `before` was read
    std::optional<SelectionOwner> owner;  // who holds the clipboard after a set that worked, when known
};

class Clipboard {
public:
    using FetchListener = std::function<void(const ClipboardFetch&)>;

    virtual ~Clipboard() = default;
    // The text of the selection; nothing when no one holds it or it has no text form.
    virtual Result<std::optional<std::string>> text(Selection selection) = 0;
    virtual Result<void> set_text(Selection selection, std::string text) = 0;
    // Takes the clipboard and offers nothing: it is empty afterwards.
    virtual Result<void> clear() = 0;
    // The same for either selection: taken, with nothing on offer.
    virtual Result<void> clear_selection(Selection selection) = 0;
    // Offers an already checked PNG image.
    virtual Result<void> set_png(std::string png) = 0;
    // Every form of the clipboard, up to the cap (above it the text alone, with a warning logged).
    virtual Result<ClipboardSnapshot> snapshot() = 0;
    virtual Result<void> restore(ClipboardSnapshot snapshot) = 0;
    virtual Result<std::optional<SelectionOwner>> owner(Selection selection) = 0;
    // When we hold the clipboard and a clipboard manager runs, asks it to keep the contents
    // (SAVE_TARGETS) and serves its fetches, waiting at most `bound`: what we offer then outlives
    // this process. True when the manager took them; false when there was nothing to hand over or
    // no manager; an error when the manager did not answer in time.
    virtual Result<bool> hand_to_clipboard_manager(std::chrono::milliseconds bound) {
        (void)bound;
        return false;
    }
    // Called on the backend's thread for each fetch of what we offer; replaces the listener before.
    // The listener must not call back into the clipboard (its thread is the one calling).
    virtual void set_fetch_listener(FetchListener listener) = 0;
    // In this order: the snapshot; when it was read, `listener` in place and `text` offered on the
    // clipboard; when that worked, its owner. A backend with a thread of its own does it all in one
    // request to that thread.
    virtual ClipboardTextExchange exchange_clipboard_text(std::string text, FetchListener listener) {
        ClipboardTextExchange out{snapshot(), {}, std::nullopt};
        if (!out.before) return out;
        set_fetch_listener(std::move(listener));
        out.set = set_text(Selection::Clipboard, std::move(text));
        if (!out.set) return out;
        if (auto owner_now = owner(Selection::Clipboard); owner_now && *owner_now) out.owner = **owner_now;
        return out;
    }
};

// The cap of a snapshot, shared with the other users of large clipboard contents.
inline constexpr std::size_t kClipboardSnapshotCap = 16u * 1024 * 1024;

}  // namespace orvane::platform

/*
 * Runs a small X client on its own thread that acts as the display's clipboard manager. When an
 * owner asks for its clipboard to be saved, the thread reads back the targets offered, copies
 * their data, then takes the clipboard selection itself and serves later pastes from the copies.
 * The thread has the display connection to itself between the end of start() and the join in the
 * destructor. Results cross to the test's thread through kept_, which is guarded by mutex_, and
 * through the saves_ counter.
 */
#include "platform/testing/clipboard_manager_stand_in.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <vector>

namespace orvane::testing_x {

// Lives from start() until after the loop thread is joined. The loop reads and changes offered
// without a lock, so other threads must not touch it; they read kept_ instead.
struct ClipboardManagerStandIn::Connection {
    Display* display = nullptr;
    Window window = None;
    Atom clipboard = None, manager = None, save_targets = None, targets = None, property = None, utf8 = None;
    std::map<Atom, std::pair<Atom, std::string>> offered;  // target -> (type, data)
};

namespace {

// Waits up to two seconds for the notification of our own conversion.
std::optional<XEvent> stand_in_wait_for_notify(Display* display, Window window, Atom target) {
    // The steady clock keeps a change of the system time from stretching or cutting the wait.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < end) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            // Both the requestor and the target must match, so a late answer to an earlier
            // conversion of another target is not taken for this one.
            if (event.type == SelectionNotify && event.xselection.requestor == window &&
                event.xselection.target == target) {
                return event;
            }
        }
        // XPending has just emptied Xlib's own queue, so sleeping on the socket cannot hide an
        // event already read. The 20 ms limit brings the loop back to check the deadline.
        pollfd fd{ConnectionNumber(display), POLLIN, 0};
        ::poll(&fd, 1, 20);
    }
    return std::nullopt;
}

// Converts the clipboard to one target and returns the property's type and raw bytes. The result
// is empty on a timeout, a refusal or a failed read. The caller must look at format before using
// the bytes, since it decides how they are laid out.
std::optional<std::pair<Atom, std::string>> stand_in_fetch(ClipboardManagerStandIn::Connection& c, Atom target,
                                                           int& format) {
    // Clears what an earlier transfer may have left in the shared property, so that old data is
    // not read as this answer.
    XDeleteProperty(c.display, c.window, c.property);
    XConvertSelection(c.display, c.clipboard, target, c.property, c.window, CurrentTime);
    XFlush(c.display);
    auto notified = stand_in_wait_for_notify(c.display, c.window, target);
    // A notification with property None is the owner's refusal of the target.
    if (!notified || notified->xselection.property == None) return std::nullopt;
    Atom type = None;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // The length counts 32-bit units, so 1 << 24 allows 64 MiB. True deletes the property once it
    // has been read to its end.
    if (XGetWindowProperty(c.display, c.window, c.property, 0, 1 << 24, True, AnyPropertyType, &type, &format, &count,
                           &after, &data) != Success) {
        return std::nullopt;
    }
    // Xlib hands format 32 items over as longs, whatever the size of a long. Three atoms on a
    // 64-bit system make 3 * 8 = 24 bytes, while format 8 gives one byte per item.
    const std::size_t unit = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
    std::string bytes(reinterpret_cast<const char*>(data), count * unit);
    if (data) XFree(data);
    return std::pair(type, std::move(bytes));
}

}  // namespace

// Returns null when the display does not open or the manager selection could not be taken. On
// success the manager is already registered, so a client can ask for a save as soon as this
// returns.
std::unique_ptr<ClipboardManagerStandIn> ClipboardManagerStandIn::start(const std::string& display) {
    std::unique_ptr<ClipboardManagerStandIn> self(new ClipboardManagerStandIn());
    self->connection_ = std::make_unique<Connection>();
    Connection& c = *self->connection_;
    c.display = XOpenDisplay(display.c_str());
    if (!c.display) return nullptr;
    // The window is never mapped. It exists to own the selections and to receive the properties of
    // conversions.
    c.window = XCreateSimpleWindow(c.display, DefaultRootWindow(c.display), -10, -10, 1, 1, 0, 0, 0);
    c.clipboard = XInternAtom(c.display, "CLIPBOARD", False);
    c.manager = XInternAtom(c.display, "CLIPBOARD_MANAGER", False);
    c.save_targets = XInternAtom(c.display, "SAVE_TARGETS", False);
    c.targets = XInternAtom(c.display, "TARGETS", False);
    c.property = XInternAtom(c.display, "STAND_IN_SELECTION", False);
    c.utf8 = XInternAtom(c.display, "UTF8_STRING", False);
    XSetSelectionOwner(c.display, c.manager, c.window, CurrentTime);
    XSync(c.display, False);
    // Setting a selection owner has no reply of its own, so asking who owns it is the way to learn
    // whether it worked.
    if (XGetSelectionOwner(c.display, c.manager) != c.window) {
        XCloseDisplay(c.display);
        return nullptr;
    }
    // Started last, because loop() uses the connection and the atoms at once. The raw pointer
    // stays valid since the destructor joins the thread before the members go.
    self->thread_ = std::thread([raw = self.get()] { raw->loop(); });
    return self;
}

// The order matters: the thread must have ended before the display it uses is closed. An idle loop
// sees stop_ within about 50 ms, but a save in progress is finished first.
ClipboardManagerStandIn::~ClipboardManagerStandIn() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (connection_ && connection_->display) XCloseDisplay(connection_->display);
}

// Returns an empty string both when no text was saved and when the saved text is itself empty.
// Looking up by name rather than atom keeps the caller's thread off the display connection.
std::string ClipboardManagerStandIn::kept_text() const {
    std::lock_guard lock(mutex_);
    auto it = kept_.find("UTF8_STRING");
    return it == kept_.end() ? std::string() : it->second;
}

// Answers each SelectionRequest with exactly one notification, a refusal included, so that a
// requestor is not left waiting for its timeout.
void ClipboardManagerStandIn::loop() {
    Connection& c = *connection_;
    // Passing None as the property tells the requestor that the conversion was refused. The other
    // fields repeat the request, which lets the requestor match the answer to it.
    auto reply = [&](const XSelectionRequestEvent& request, Atom property) {
        XEvent out{};
        out.xselection.type = SelectionNotify;
        out.xselection.display = c.display;
        out.xselection.requestor = request.requestor;
        out.xselection.selection = request.selection;
        out.xselection.target = request.target;
        out.xselection.property = property;
        out.xselection.time = request.time;
        XSendEvent(c.display, request.requestor, False, NoEventMask, &out);
        XFlush(c.display);
    };
    while (!stop_) {
        if (XPending(c.display) == 0) {
            pollfd fd{ConnectionNumber(c.display), POLLIN, 0};
            ::poll(&fd, 1, 50);
            // Goes back through the loop condition, so stop_ is checked after each idle wait.
            continue;
        }
        XEvent event;
        XNextEvent(c.display, &event);
        if (event.type != SelectionRequest) continue;
        const XSelectionRequestEvent& request = event.xselectionrequest;
        // Older clients may send no property; by the selection conventions the target atom then
        // names the property to write.
        const Atom property = request.property == None ? request.target : request.property;
        if (request.selection == c.manager && request.target == c.save_targets) {
            // Everything the owner offers, then the clipboard is ours.
            int format = 0;
            auto list = stand_in_fetch(c, c.targets, format);
            std::map<Atom, std::pair<Atom, std::string>> saved;
            if (list && format == 32) {
                // The bytes hold one long per atom, so 24 bytes give 3 names where a long has 8
                // bytes.
                std::vector<Atom> names(list->second.size() / sizeof(long));
                std::memcpy(names.data(), list->second.data(), names.size() * sizeof(long));
                const Atom multiple = XInternAtom(c.display, "MULTIPLE", False);
                const bool offers_multiple = std::find(names.begin(), names.end(), multiple) != names.end();
                std::vector<Atom> wanted;
                for (Atom target : names) {
                    char* name = XGetAtomName(c.display, target);
                    const std::string text = name ? name : "";
                    if (name) XFree(name);
                    // These targets describe or steer the transfer and are not clipboard contents,
                    // so there is nothing in them to keep.
                    if (text == "TARGETS" || text == "TIMESTAMP" || text == "MULTIPLE" || text == "SAVE_TARGETS")
                        continue;
                    wanted.push_back(target);
                }
                if (offers_multiple) {
                    // All at once, as the reference clipboard manager asks: (target, property) pairs.
                    std::vector<long> pairs;
                    // Each target gets a property of its own so that answers do not overwrite each
                    // other. Targets A and B become A, STAND_IN_0, B, STAND_IN_1.
                    for (std::size_t i = 0; i < wanted.size(); ++i) {
                        pairs.push_back(static_cast<long>(wanted[i]));
                        const std::string slot = "STAND_IN_" + std::to_string(i);
                        pairs.push_back(static_cast<long>(XInternAtom(c.display, slot.c_str(), False)));
                    }
                    const Atom pair_type = XInternAtom(c.display, "ATOM_PAIR", False);
                    // A MULTIPLE request takes its pair list from the property, so the list must
                    // be written before the conversion. stand_in_fetch would delete it first and
                    // cannot be used here.
                    XChangeProperty(c.display, c.window, c.property, pair_type, 32, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(pairs.data()),
                                    static_cast<int>(pairs.size()));
                    XConvertSelection(c.display, c.clipboard, multiple, c.property, c.window, CurrentTime);
                    XFlush(c.display);
                    auto notified = stand_in_wait_for_notify(c.display, c.window, multiple);
                    if (notified && notified->xselection.property != None) {
                        Atom type = None;
                        int pair_format = 0;
                        unsigned long count = 0, after = 0;
                        unsigned char* data = nullptr;
                        // The list is read again because the owner marks in it which conversions
                        // failed.
                        if (XGetWindowProperty(c.display, c.window, c.property, 0, 1 << 20, True, AnyPropertyType,
                                               &type, &pair_format, &count, &after, &data) == Success &&
                            data) {
                            std::vector<long> answered(count);
                            std::memcpy(answered.data(), data, count * sizeof(long));
                            XFree(data);
                            // Steps over whole pairs; the bound leaves out a trailing half pair if
                            // the count is odd.
                            for (std::size_t i = 0; i + 1 < answered.size(); i += 2) {
                                if (answered[i] == static_cast<long>(None)) continue;
                                Atom item_type = None;
                                int item_format = 0;
                                unsigned char* item = nullptr;
                                if (XGetWindowProperty(c.display, c.window, static_cast<Atom>(answered[i + 1]), 0,
                                                       1 << 24, True, AnyPropertyType, &item_type, &item_format, &count,
                                                       &after, &item) == Success &&
                                    item) {
                                    // Data is served again as format 8, so other formats are left
                                    // out. This also leaves out incremental transfers, whose first
                                    // property has format 32.
                                    if (item_format == 8) {
                                        saved[static_cast<Atom>(answered[i])] = {
                                            item_type, std::string(reinterpret_cast<const char*>(item), count)};
                                    }
                                    XFree(item);
                                }
                            }
                        }
                    }
                } else {
                    for (Atom target : wanted) {
                        int item_format = 0;
                        if (auto item = stand_in_fetch(c, target, item_format); item && item_format == 8)
                            saved[target] = *item;
                    }
                }
            }
            // With nothing saved the clipboard is not taken over, and what an earlier save kept
            // stays as it was.
            if (saved.empty()) {
                reply(request, None);
                continue;
            }
            c.offered = saved;
            {
                std::lock_guard lock(mutex_);
                // A save replaces the previous one as a whole, so targets from an older clipboard
                // do not linger.
                kept_.clear();
                for (const auto& [target, item] : saved) {
                    char* name = XGetAtomName(c.display, target);
                    if (name) {
                        kept_[name] = item.second;
                        XFree(name);
                    }
                }
            }
            // Done after the data is copied and offered is filled: the former owner may drop its
            // data from here on, and pastes now come to this window. The requestor is answered
            // last, when the save is complete.
            XSetSelectionOwner(c.display, c.clipboard, c.window, CurrentTime);
            ++saves_;
            reply(request, property);
            continue;
        }
        if (request.selection == c.clipboard && request.owner == c.window) {
            if (request.target == c.targets) {
                // TARGETS lists itself ahead of the saved targets, so three saved targets give
                // four atoms.
                std::vector<long> list{static_cast<long>(c.targets)};
                for (const auto& [target, item] : c.offered) list.push_back(static_cast<long>(target));
                XChangeProperty(c.display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(list.data()), static_cast<int>(list.size()));
                reply(request, property);
                continue;
            }
            if (auto it = c.offered.find(request.target); it != c.offered.end()) {
                XChangeProperty(c.display, request.requestor, property, it->second.first, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(it->second.second.data()),
                                static_cast<int>(it->second.second.size()));
                reply(request, property);
                continue;
            }
        }
        reply(request, None);
    }
}

}  // namespace orvane::testing_x

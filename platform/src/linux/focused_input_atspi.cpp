// The focused input of another application through AT-SPI 2, by plain synchronous D-Bus calls on
// connections kept between reads (and made again after one failed). No event loop runs on them
// and no accessibility cache is kept: each read asks the application afresh, first of the object
// it found focused the last time. The read is asked every few milliseconds while a delivery
// waits, so the whole read has one deadline that every call's time-out is cut to, and the search
// through the application's objects is bounded in objects and depth, so neither a silent peer nor
// a huge tree can hold the caller.

#include <sdbus-c++/sdbus-c++.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include "bus_connection.hpp"
#include "platform/focused_input.hpp"

namespace orvane::platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kA11yBusName = "org.a11y.Bus";
constexpr const char* kA11yBusPath = "/org/a11y/bus";
constexpr const char* kRegistry = "org.a11y.atspi.Registry";
constexpr const char* kRootPath = "/org/a11y/atspi/accessible/root";
constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
constexpr const char* kText = "org.a11y.atspi.Text";
constexpr const char* kDbus = "org.freedesktop.DBus";
constexpr const char* kDbusPath = "/org/freedesktop/DBus";

// The whole read, from the first call to the last.
constexpr std::chrono::milliseconds kReadDeadline{500};
// A search stops after this many objects or below this depth; the focused input is then taken
// as unreadable rather than searched for longer.
constexpr std::size_t kMaxObjects = 2000;
constexpr std::size_t kMaxDepth = 64;

// AT-SPI's state numbers (bit n of the state set).
constexpr unsigned kStateEditable = 7;
constexpr unsigned kStateFocused = 12;

using ObjectRef = sdbus::Struct<std::string, sdbus::ObjectPath>;

bool has_state(const std::vector<std::uint32_t>& states, unsigned state) {
    const std::size_t word = state / 32;
    return word < states.size() && (states[word] >> (state % 32) & 1u) != 0;
}

// The first `most` characters of the UTF-8 text `text`, read no further than that.
std::string first_characters(const char* text, std::size_t most) {
    std::size_t bytes = 0;
    std::size_t characters = 0;
    for (; text[bytes] != '\0'; ++bytes) {
        const bool starts_character = (static_cast<unsigned char>(text[bytes]) & 0xC0) != 0x80;
        if (starts_character && characters++ == most) break;
    }
    return std::string(text, bytes);
}

// Thrown when the read's deadline has passed before a call.
struct OutOfTime {};

class AtspiFocusedInputReader final : public FocusedInputReader {
public:
    std::optional<FocusedTextInput> focused_input_of(std::uint32_t process_id, std::size_t max_characters) override {
        std::lock_guard lock(mutex_);
        max_characters_ = max_characters;
        deadline_ = Clock::now() + kReadDeadline;
        try {
            sdbus::IConnection* bus = accessibility_bus();
            if (!bus) return std::nullopt;
            if (auto again = still_focused(*bus, process_id)) return again;
            auto app = application_of(*bus, process_id);
            if (!app) return std::nullopt;
            return focused_in(*bus, *app, process_id);
        } catch (const sdbus::Error&) {
            // The bus may have gone, or the application with it: joined again at the next read.
            a11y_.reset();
            session_.reset();
            last_.reset();
            return std::nullopt;
        } catch (const OutOfTime&) {
            return std::nullopt;
        }
    }

private:
    // What is left of the read's time, for the next call.
    std::chrono::microseconds time_left() const {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline_ - Clock::now());
        if (left <= std::chrono::microseconds::zero()) throw OutOfTime{};
        return left;
    }

    template <class Arguments, class... Results>
    void call(sdbus::IConnection& bus, const std::string& destination, const std::string& path, const char* interface,
              const char* method, Arguments&& arguments, Results&... results) {
        auto proxy = sdbus::createProxy(bus, destination, path);
        std::apply(
            [&](auto&&... args) {
                proxy->callMethod(method)
                    .onInterface(interface)
                    .withTimeout(time_left())
                    .withArguments(std::forward<decltype(args)>(args)...)
                    .storeResultsTo(results...);
            },
            std::forward<Arguments>(arguments));
    }

    // Both connections are made with the read's deadline (bus_connection.hpp): a bus that accepts
    // and never answers costs each read no more than its deadline, and a later read takes the
    // connection once it is there.
    sdbus::IConnection* accessibility_bus() {
        if (!a11y_.started()) {
            std::string address;
            if (const char* named = std::getenv("AT_SPI_BUS_ADDRESS"); named && *named) {
                address = named;
            } else {
                sdbus::IConnection* session =
                    session_.get([] { return sdbus::createSessionBusConnection(); }, time_left());
                if (!session) throw OutOfTime{};
                call(*session, kA11yBusName, kA11yBusPath, kA11yBusName, "GetAddress", std::tuple<>{}, address);
            }
            if (address.empty()) return nullptr;
            a11y_.start([address] { return sdbus::createSessionBusConnectionWithAddress(address); });
        }
        sdbus::IConnection* bus = a11y_.wait(time_left());
        if (!bus) throw OutOfTime{};
        return bus;
    }

    // The registry's child whose connection is the process's; none when it is not there.
    std::optional<ObjectRef> application_of(sdbus::IConnection& bus, std::uint32_t process_id) {
        std::vector<ObjectRef> apps;
        call(bus, kRegistry, kRootPath, kAccessible, "GetChildren", std::tuple<>{}, apps);
        for (const ObjectRef& app : apps) {
            std::uint32_t pid = 0;
            try {
                call(bus, kDbus, kDbusPath, kDbus, "GetConnectionUnixProcessID", std::tuple(app.get<0>()), pid);
            } catch (const sdbus::Error&) {
                continue;  // an application that has just left the bus
            }
            if (pid == process_id) return app;
        }
        return std::nullopt;
    }

    // The object the focus was found in at the last read of the same process, when it still has
    // it: a read every few milliseconds while a paste waits then costs a few calls, not a search
    // of every application and of the program's objects. A bus name is never given to another
    // connection, so the object is still the process's while its name answers.
    std::optional<FocusedTextInput> still_focused(sdbus::IConnection& bus, std::uint32_t process_id) {
        if (!last_ || last_->pid != process_id) return std::nullopt;
        const std::string& name = last_->object.get<0>();
        const std::string& path = last_->object.get<1>();
        try {
            std::vector<std::uint32_t> states;
            call(bus, name, path, kAccessible, "GetState", std::tuple<>{}, states);
            if (has_state(states, kStateFocused)) {
                return FocusedTextInput{text_of(bus, name, path), has_state(states, kStateEditable)};
            }
        } catch (const sdbus::Error&) {
            // Gone with its program, or the object with its window: searched for afresh.
        }
        last_.reset();
        return std::nullopt;
    }

    std::optional<FocusedTextInput> focused_in(sdbus::IConnection& bus, const ObjectRef& app,
                                               std::uint32_t process_id) {
        std::deque<std::pair<ObjectRef, std::size_t>> queue{{app, 0}};
        std::size_t seen = 0;
        bool cut_short = false;
        while (!queue.empty()) {
            auto [object, depth] = std::move(queue.front());
            queue.pop_front();
            ++seen;
            const std::string& name = object.get<0>();
            const std::string& path = object.get<1>();
            std::vector<std::uint32_t> states;
            call(bus, name, path, kAccessible, "GetState", std::tuple<>{}, states);
            if (has_state(states, kStateFocused)) {
                FocusedTextInput found{text_of(bus, name, path), has_state(states, kStateEditable)};
                last_ = LastFocus{process_id, object};
                return found;
            }
            if (depth == kMaxDepth) {
                cut_short = true;
                continue;
            }
            std::vector<ObjectRef> children;
            call(bus, name, path, kAccessible, "GetChildren", std::tuple<>{}, children);
            for (auto& child : children) {
                // Only as many are kept as will be looked at, whatever one object says it holds.
                if (seen + queue.size() == kMaxObjects) {
                    cut_short = true;
                    break;
                }
                queue.emplace_back(std::move(child), depth + 1);
            }
        }
        // What was left unsearched may hold the focus; searched through, nothing of it has it.
        if (cut_short) return std::nullopt;
        return FocusedTextInput{};
    }

    std::optional<std::string> text_of(sdbus::IConnection& bus, const std::string& name, const std::string& path) {
        std::vector<std::string> interfaces;
        call(bus, name, path, kAccessible, "GetInterfaces", std::tuple<>{}, interfaces);
        bool has_text = false;
        for (const auto& interface : interfaces) has_text = has_text || interface == kText;
        if (!has_text) return std::nullopt;
        // From the first character, no more than asked for: an input may hold megabytes, of which
        // only the beginning is ever compared. (-1 would be to the end.)
        constexpr std::size_t kMostOffset = std::numeric_limits<std::int32_t>::max();
        const auto end = static_cast<std::int32_t>(std::min(max_characters_, kMostOffset));
        auto proxy = sdbus::createProxy(bus, name, path);
        auto method = proxy->createMethodCall(kText, "GetText");
        method << std::int32_t{0} << end;
        auto reply = proxy->callMethod(method, time_left());
        // The answer is read where the reply holds it and only what was asked for is kept: an
        // application that answers with more (all its megabytes) costs no copy of them.
        char* text = nullptr;
        reply >> text;
        return text ? first_characters(text, max_characters_) : std::string();
    }

    struct LastFocus {
        std::uint32_t pid = 0;
        ObjectRef object;
    };

    std::mutex mutex_;
    std::optional<LastFocus> last_;
    Clock::time_point deadline_{};
    std::size_t max_characters_ = 0;  // of the read under way
    dbus::DeadlinedConnection session_;
    dbus::DeadlinedConnection a11y_;
};

}  // namespace

std::unique_ptr<FocusedInputReader> make_accessibility_focused_input_reader() {
    return std::make_unique<AtspiFocusedInputReader>();
}

std::shared_ptr<FocusedInputReader> shared_focused_input_reader() {
    static const std::shared_ptr<FocusedInputReader> instance = make_accessibility_focused_input_reader();
    return instance;
}

}  // namespace orvane::platform

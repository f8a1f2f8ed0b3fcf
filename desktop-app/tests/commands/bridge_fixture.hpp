#pragma once

// A real command bridge with in-memory windows, opener and event sink, and a main thread the test
// runs by hand; page calls come from the program's own page origin.

#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/testing/eventually.hpp"
#include "platform/testing/manual_main_thread.hpp"
#include "shell/command_bridge.hpp"
#include "shell/page_origin.hpp"

namespace orvane::commands::testing {

using surfaces::Json;

struct NoWindows final : surfaces::WindowHost {
    surfaces::CommandResult window_op(std::string_view, std::string_view, const Json&) override {
        return Json(nullptr);
    }
    std::vector<std::string> window_labels() const override { return {"main"}; }
};
struct NoOpener final : shell::UrlOpener {
    surfaces::CommandResult open_url(std::string_view) override { return Json(nullptr); }
};
struct CollectedEvents final : shell::EventSink {
    std::vector<std::pair<std::string, Json>> delivered;
    void deliver(std::string_view label, const std::string& message) override {
        delivered.emplace_back(std::string(label), Json::parse(message));
    }
};

struct BridgeFixture {
    BridgeFixture() : bridge(shell::PermissionTable::builtin(), windows, opener, events, loop) {}

    // The reply of one page call, once the main thread has delivered it.
    Json call(const std::string& command, Json args = Json::object(), const std::string& label = "main") {
        std::optional<std::string> reply;
        surfaces::PageCall page_call{label, std::string(shell::kPageOrigin) + "/index.html", command, &args};
        bridge.handle_async(page_call, [&reply](std::string text) { reply = std::move(text); });
        loop.run_pending();
        return reply ? Json::parse(*reply) : Json("no reply");
    }

    // The reply of a page call answered later from another thread (a task on the blocking pool):
    // the main thread is run until it has delivered the reply.
    Json call_until_answered(const std::string& command, Json args = Json::object()) {
        const auto text = reply_text_until_answered(command, std::move(args));
        return text ? Json::parse(*text) : Json("no reply");
    }

    // The same reply as the page receives it, byte for byte.
    std::optional<std::string> reply_text_until_answered(const std::string& command, Json args = Json::object()) {
        std::optional<std::string> reply;
        std::mutex mutex;
        surfaces::PageCall page_call{"main", std::string(shell::kPageOrigin) + "/index.html", command, &args};
        bridge.handle_async(page_call, [&](std::string text) {
            std::lock_guard lock(mutex);
            reply = std::move(text);
        });
        const bool answered = ::orvane::testing_support::eventually([&] {
            loop.run_pending();
            std::lock_guard lock(mutex);
            return reply.has_value();
        });
        loop.run_pending();
        std::lock_guard lock(mutex);
        if (!answered) return std::nullopt;
        return reply;
    }

    NoWindows windows;
    NoOpener opener;
    CollectedEvents events;
    platform::fakes::ManualMainThread loop;
    shell::CommandBridge bridge;
};

}  // namespace orvane::commands::testing

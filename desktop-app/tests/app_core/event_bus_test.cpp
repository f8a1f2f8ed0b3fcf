#include "app_core/event_bus.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <thread>

namespace orvane::commands {
namespace {

using Json = nlohmann::json;

class EventBusTest : public ::testing::Test {
protected:
    std::atomic<std::uint64_t> now{1000};
    EventBus bus{[this] { return now.load(); }};
};

TEST_F(EventBusTest, RegisteringAWindowAgainReplacesItsClient) {
    const IpcClient first = bus.register_client("main", std::nullopt);
    EXPECT_TRUE(std::regex_match(first.client_id,
                                 std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
    EXPECT_EQ(first.source_window, "main");
    EXPECT_EQ(first.connected_at_ms, 1000u);
    EXPECT_EQ(first.last_seen_ms, 1000u);

    const IpcClient second = bus.register_client("main", "pallo");
    EXPECT_NE(second.client_id, first.client_id);
    EXPECT_EQ(second.source_window, "pallo");
    EXPECT_FALSE(bus.touch_client(first.client_id));
    EXPECT_FALSE(bus.unregister_client(first.client_id));
    EXPECT_EQ(bus.client_for_window("main"), second);

    now = 2500;
    EXPECT_TRUE(bus.touch_client(second.client_id));
    const auto touched = bus.get_client(second.client_id);
    ASSERT_TRUE(touched);
    EXPECT_EQ(touched->connected_at_ms, 1000u);
    EXPECT_EQ(touched->last_seen_ms, 2500u);

    EXPECT_TRUE(bus.unregister_client(second.client_id));
    EXPECT_FALSE(bus.client_for_window("main"));
    EXPECT_EQ(ipc_client_text(IpcClient{"id", "w", "s", 1, 2}),
              R"({"clientId":"id","windowLabel":"w","sourceWindow":"s","connectedAtMs":1,"lastSeenMs":2})");
}

TEST_F(EventBusTest, PublicationsReachOnlyStreamSubscribers) {
    const IpcClient page = bus.register_client("main", std::nullopt);
    EXPECT_EQ(bus.stream_client_count(), 0u);
    EXPECT_FALSE(bus.send_to_client(page.client_id, EventBus::bus_notification("voice.done", {{"text", "x"}})));
    bus.broadcast(EventBus::bus_notification("pet.config_changed", Json::object()));

    auto open = std::make_shared<NotificationQueue>();
    auto closed = std::make_shared<NotificationQueue>();
    closed->close();
    bus.add_stream_subscriber_for_test("a", open);
    bus.add_stream_subscriber_for_test("b", closed);
    EXPECT_TRUE(bus.send_to_client("a", EventBus::bus_notification("voice.done", {{"text", "x"}})));
    EXPECT_FALSE(bus.send_to_client("b", EventBus::bus_notification("voice.done", {{"text", "x"}})));
    bus.broadcast(EventBus::bus_notification("voice.engine_status", {{"status", "ready"}}));
    const auto got = open->drain();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].jsonrpc, "2.0");
    EXPECT_EQ(got[1].method, "voice.engine_status");
}

// Eight threads register, touch, look up and unregister clients of their own and of shared windows
// at once; afterwards every window has at most one client and the registry agrees with itself.
TEST_F(EventBusTest, PageClientsRegisteredAndTouchedFromEightThreads) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 300;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                const std::string own = "w" + std::to_string(t) + "-" + std::to_string(i % 5);
                const IpcClient mine = bus.register_client(own, std::nullopt);
                if (!bus.touch_client(mine.client_id)) ++failures;
                const IpcClient shared = bus.register_client("shared", std::to_string(t));
                (void)bus.touch_client(shared.client_id);
                (void)bus.client_for_window("shared");
                if (i % 3 == 0 && !bus.unregister_client(mine.client_id)) ++failures;
                ++now;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    for (int t = 0; t < kThreads; ++t) {
        for (int k = 0; k < 5; ++k) {
            const std::string label = "w" + std::to_string(t) + "-" + std::to_string(k);
            if (auto client = bus.client_for_window(label)) {
                EXPECT_EQ(client->window_label, label);
                EXPECT_TRUE(bus.get_client(client->client_id));
            }
        }
    }
}

}  // namespace
}  // namespace orvane::commands

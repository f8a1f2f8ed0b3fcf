#pragma once

// The event bus: the registry of page clients (one per page window, under a generated id) and of
// stream subscribers, to which bus notifications are published.
//
// Nothing in the program adds a stream subscriber, so every publication reaches no one: the pages
// learn the same changes from the application events sent beside the notifications. Page clients
// are never expired; "lastSeenMs" only records activity.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orvane::commands {

struct IpcClient {
    std::string client_id;
    std::string window_label;
    std::string source_window;
    std::uint64_t connected_at_ms = 0;
    std::uint64_t last_seen_ms = 0;
    friend bool operator==(const IpcClient&, const IpcClient&) = default;
};

// The page form: clientId, windowLabel, sourceWindow, connectedAtMs, lastSeenMs, in that order.
std::string ipc_client_text(const IpcClient& client);

struct BusNotification {
    std::string jsonrpc = "2.0";
    std::string method;
    nlohmann::json params;
};

// The receiving end of a stream subscriber: an unbounded queue that can be closed.
class NotificationQueue {
public:
    bool push(BusNotification notification);
    void close();
    std::vector<BusNotification> drain();

private:
    std::mutex mutex_;
    bool closed_ = false;
    std::vector<BusNotification> items_;
};

class EventBus {
public:
    using Clock = std::function<std::uint64_t()>;  // milliseconds since 1970; 0 before it
    explicit EventBus(Clock clock = {});

    IpcClient register_client(std::string window_label, std::optional<std::string> source_window);
    bool unregister_client(std::string_view client_id);
    bool touch_client(std::string_view client_id);
    std::optional<IpcClient> client_for_window(std::string_view window_label) const;
    std::optional<IpcClient> get_client(std::string_view client_id) const;

    static BusNotification bus_notification(std::string method, nlohmann::json params);
    bool send_to_client(std::string_view client_id, BusNotification notification);
    void broadcast(const BusNotification& notification);
    std::size_t stream_client_count() const;
    // For tests of the publication path only: the program itself never subscribes.
    void add_stream_subscriber_for_test(std::string client_id, std::shared_ptr<NotificationQueue> queue);

private:
    // A map many threads read and write at once: each key's operation is atomic and keys in
    // different shards never wait for each other.
    template <class V>
    class ShardedMap {
    public:
        template <class F>
        auto with_shard(std::string_view key, F&& f) const;
        template <class F>
        auto with_shard_mut(std::string_view key, F&& f);
        template <class F>
        void for_each(F&& f) const;
        std::size_t size() const;

    private:
        struct Shard {
            mutable std::shared_mutex mutex;
            std::unordered_map<std::string, V> map;
        };
        std::size_t index(std::string_view key) const { return std::hash<std::string_view>{}(key) % shards_.size(); }
        std::array<Shard, 16> shards_;
    };

    Clock clock_;
    ShardedMap<IpcClient> clients_;
    ShardedMap<std::string> window_index_;
    ShardedMap<std::shared_ptr<NotificationQueue>> subscribers_;
};

}  // namespace orvane::commands

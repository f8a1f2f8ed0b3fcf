#include "app_core/event_bus.hpp"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <chrono>

namespace orvane::commands {

namespace {

std::uint64_t system_millis() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::string new_client_id() {
    // The system's random source; the generator sets the version-4 and variant bits.
    thread_local boost::uuids::random_generator generate;
    return boost::uuids::to_string(generate());
}

}  // namespace

std::string ipc_client_text(const IpcClient& client) {
    // Written in the record's own order, not as a sorted value tree.
    nlohmann::ordered_json out;
    out["clientId"] = client.client_id;
    out["windowLabel"] = client.window_label;
    out["sourceWindow"] = client.source_window;
    out["connectedAtMs"] = client.connected_at_ms;
    out["lastSeenMs"] = client.last_seen_ms;
    return out.dump();
}

bool NotificationQueue::push(BusNotification notification) {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    items_.push_back(std::move(notification));
    return true;
}

void NotificationQueue::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
}

std::vector<BusNotification> NotificationQueue::drain() {
    std::lock_guard lock(mutex_);
    return std::exchange(items_, {});
}

template <class V>
template <class F>
auto EventBus::ShardedMap<V>::with_shard(std::string_view key, F&& f) const {
    const Shard& shard = shards_[index(key)];
    std::shared_lock lock(shard.mutex);
    return f(shard.map);
}

template <class V>
template <class F>
auto EventBus::ShardedMap<V>::with_shard_mut(std::string_view key, F&& f) {
    Shard& shard = shards_[index(key)];
    std::unique_lock lock(shard.mutex);
    return f(shard.map);
}

template <class V>
template <class F>
void EventBus::ShardedMap<V>::for_each(F&& f) const {
    for (const Shard& shard : shards_) {
        std::shared_lock lock(shard.mutex);
        for (const auto& [key, value] : shard.map) f(key, value);
    }
}

template <class V>
std::size_t EventBus::ShardedMap<V>::size() const {
    std::size_t total = 0;
    for (const Shard& shard : shards_) {
        std::shared_lock lock(shard.mutex);
        total += shard.map.size();
    }
    return total;
}

EventBus::EventBus(Clock clock) : clock_(clock ? std::move(clock) : Clock(system_millis)) {}

IpcClient EventBus::register_client(std::string window_label, std::optional<std::string> source_window) {
    auto previous = window_index_.with_shard_mut(window_label, [&](auto& map) -> std::optional<std::string> {
        auto node = map.extract(window_label);
        if (node.empty()) return std::nullopt;
        return std::move(node.mapped());
    });
    if (previous) (void)unregister_client(*previous);
    const std::uint64_t now = clock_();
    IpcClient client{new_client_id(), window_label, source_window.value_or(window_label), now, now};
    window_index_.with_shard_mut(window_label,
                                 [&](auto& map) { map.insert_or_assign(window_label, client.client_id); });
    clients_.with_shard_mut(client.client_id, [&](auto& map) { map.insert_or_assign(client.client_id, client); });
    return client;
}

bool EventBus::unregister_client(std::string_view client_id) {
    auto removed = clients_.with_shard_mut(client_id, [&](auto& map) -> std::optional<IpcClient> {
        auto it = map.find(std::string(client_id));
        if (it == map.end()) return std::nullopt;
        IpcClient client = std::move(it->second);
        map.erase(it);
        return client;
    });
    if (!removed) return false;
    // Whatever client the index holds for that window now goes with it.
    window_index_.with_shard_mut(removed->window_label, [&](auto& map) { map.erase(removed->window_label); });
    return true;
}

bool EventBus::touch_client(std::string_view client_id) {
    const std::uint64_t now = clock_();
    return clients_.with_shard_mut(client_id, [&](auto& map) {
        auto it = map.find(std::string(client_id));
        if (it == map.end()) return false;
        it->second.last_seen_ms = now;
        return true;
    });
}

std::optional<IpcClient> EventBus::client_for_window(std::string_view window_label) const {
    auto id = window_index_.with_shard(window_label, [&](const auto& map) -> std::optional<std::string> {
        auto it = map.find(std::string(window_label));
        if (it == map.end()) return std::nullopt;
        return it->second;
    });
    if (!id) return std::nullopt;
    return get_client(*id);
}

std::optional<IpcClient> EventBus::get_client(std::string_view client_id) const {
    return clients_.with_shard(client_id, [&](const auto& map) -> std::optional<IpcClient> {
        auto it = map.find(std::string(client_id));
        if (it == map.end()) return std::nullopt;
        return it->second;
    });
}

BusNotification EventBus::bus_notification(std::string method, nlohmann::json params) {
    return BusNotification{"2.0", std::move(method), std::move(params)};
}

bool EventBus::send_to_client(std::string_view client_id, BusNotification notification) {
    auto queue = subscribers_.with_shard(client_id, [&](const auto& map) -> std::shared_ptr<NotificationQueue> {
        auto it = map.find(std::string(client_id));
        return it == map.end() ? nullptr : it->second;
    });
    if (!queue) return false;
    return queue->push(std::move(notification));
}

void EventBus::broadcast(const BusNotification& notification) {
    std::vector<std::shared_ptr<NotificationQueue>> queues;
    subscribers_.for_each([&](const std::string&, const auto& queue) { queues.push_back(queue); });
    for (const auto& queue : queues) (void)queue->push(notification);
}

std::size_t EventBus::stream_client_count() const { return subscribers_.size(); }

void EventBus::add_stream_subscriber_for_test(std::string client_id, std::shared_ptr<NotificationQueue> queue) {
    subscribers_.with_shard_mut(client_id, [&](auto& map) { map.insert_or_assign(client_id, std::move(queue)); });
}

}  // namespace orvane::commands

#pragma once

// An in-memory keyflow store for the keyflow procedures' tests. It keeps the store's error texts
// and its two promises: every read-change-write of the list runs under one lock (each change reads
// the list, yields, and writes it back, so a change made without the lock would lose another), and
// listing never writes; the one-time migration runs when the store is made, under that lock.
// It checks only the rules the tests need: a name, at least one step, and a repeat's count.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <random>
#include <thread>

#include "keyflows/keyflow_store.hpp"

namespace orvane::keyflows::testing {

class FakeKeyflowStore final : public KeyflowStore {
public:
    // `saved` is what the settings file held before the program started.
    explicit FakeKeyflowStore(std::vector<Keyflow> saved = {}) {
        std::lock_guard lock(mutex_);
        // The migration: records of no identity or marked built-in are dropped once, and saved.
        const auto before = saved.size();
        std::erase_if(saved, [&](const Keyflow& k) { return blank(k.id) || k.built_in || is_builtin(k.id); });
        saved_ = std::move(saved);
        if (saved_.size() != before) ++migration_saves_;
    }

    std::vector<Keyflow> seed_default_keyflows() override {
        std::lock_guard lock(mutex_);
        std::vector<Keyflow> out = builtins();
        out.insert(out.end(), saved_.begin(), saved_.end());
        return out;
    }

    KeyflowResult<Keyflow> create_keyflow(std::string name, std::string description, std::optional<std::string> logo_id,
                                          std::vector<KeyflowStep> steps) override {
        Keyflow record;
        record.id = new_id();
        record.name = trim(name);
        if (record.name.empty()) return std::unexpected(KeyflowFailure::invalid("name is required"));
        record.description = trim(description);
        record.logo_id = std::move(logo_id);
        record.steps = std::move(steps);
        record.created_at_ms = record.updated_at_ms = now_ms();
        if (auto invalid = validate(record)) return std::unexpected(KeyflowFailure::invalid(*invalid));
        std::lock_guard lock(mutex_);
        auto list = read_list();
        list.push_back(record);
        write_list(std::move(list));
        return record;
    }

    KeyflowResult<Keyflow> update_keyflow(std::string keyflow_id, std::string name, std::string description,
                                          std::optional<std::string> logo_id, std::vector<KeyflowStep> steps) override {
        const std::string id = trim(keyflow_id);
        if (is_builtin(id)) return std::unexpected(KeyflowFailure::read_only("System Smart Keys are read-only"));
        std::lock_guard lock(mutex_);
        auto list = read_list();
        auto found = std::find_if(list.begin(), list.end(), [&](const Keyflow& k) { return k.id == id; });
        if (found == list.end()) return std::unexpected(KeyflowFailure::not_found("Keyflow not found"));
        Keyflow copy = *found;
        copy.name = trim(name);
        if (copy.name.empty()) return std::unexpected(KeyflowFailure::invalid("name is required"));
        copy.description = trim(description);
        copy.logo_id = std::move(logo_id);
        copy.steps = std::move(steps);
        copy.updated_at_ms = std::max(now_ms(), copy.created_at_ms + 1);
        if (auto invalid = validate(copy)) return std::unexpected(KeyflowFailure::invalid(*invalid));
        *found = copy;
        write_list(std::move(list));
        return copy;
    }

    KeyflowResult<void> delete_keyflow(std::string keyflow_id) override {
        const std::string id = trim(keyflow_id);
        if (is_builtin(id)) return std::unexpected(KeyflowFailure::read_only("System Smart Keys are read-only"));
        std::lock_guard lock(mutex_);
        auto list = read_list();
        std::erase_if(list, [&](const Keyflow& k) { return k.id == id; });
        write_list(std::move(list));
        return {};
    }

    KeyflowResult<void> validate_keyflow_input(std::string name, std::vector<KeyflowStep> steps) override {
        Keyflow trial{.id = "keyflow-validation", .name = trim(name), .steps = std::move(steps)};
        if (trial.name.empty()) return std::unexpected(KeyflowFailure::invalid("name is required"));
        if (auto invalid = validate(trial)) return std::unexpected(KeyflowFailure::invalid(*invalid));
        return {};
    }

    // Saves of the list since the store was made (the migration's not counted).
    int saves() const { return saves_.load(); }
    int migration_saves() const { return migration_saves_; }
    std::vector<Keyflow> saved() const {
        std::lock_guard lock(mutex_);
        return saved_;
    }

    static std::vector<Keyflow> builtins() {
        std::vector<Keyflow> out;
        for (const char* id : {"builtin-open-terminal", "builtin-screenshot"}) {
            Keyflow k{.id = id, .name = id, .library_categories = {"app"}, .built_in = true};
            k.steps.push_back({ScreenshotStep{}});
            out.push_back(std::move(k));
        }
        return out;
    }

private:
    static bool blank(std::string_view s) { return trim(std::string(s)).empty(); }
    static std::string trim(std::string s) {
        const auto not_space = [](unsigned char c) { return !std::isspace(c); };
        s.erase(s.begin(), std::find_if(s.begin(), s.end(), not_space));
        s.erase(std::find_if(s.rbegin(), s.rend(), not_space).base(), s.end());
        return s;
    }
    static bool is_builtin(std::string_view id) { return id.starts_with("builtin-"); }
    static std::uint64_t now_ms() {
        return static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count());
    }
    std::string new_id() {
        std::lock_guard lock(random_mutex_);
        std::uniform_int_distribution<int> hex(0, 15);
        std::string uuid = "xxxxxxxx-xxxx-4xxx-axxx-xxxxxxxxxxxx";
        for (char& c : uuid)
            if (c == 'x') c = "0123456789abcdef"[hex(random_)];
        return "keyflow-" + uuid;
    }

    static std::optional<std::string> validate_steps(const std::vector<KeyflowStep>& steps) {
        for (const auto& step : steps) {
            if (const auto* repeat = std::get_if<RepeatStep>(&step.value)) {
                if (repeat->count < 2 || repeat->count > 20) return "repeat count must be between 2 and 20";
                if (auto inner = validate_steps(repeat->steps)) return inner;
            }
        }
        return std::nullopt;
    }
    static std::optional<std::string> validate(const Keyflow& k) {
        if (k.steps.empty()) return "Keyflow must include at least one step";
        return validate_steps(k.steps);
    }

    // Reading and writing the list take a while, so that two changes running at once without the
    // lock would overlap.
    std::vector<Keyflow> read_list() {
        auto copy = saved_;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return copy;
    }
    void write_list(std::vector<Keyflow> list) {
        std::this_thread::yield();
        saved_ = std::move(list);
        ++saves_;
    }

    mutable std::mutex mutex_;
    std::vector<Keyflow> saved_;
    std::atomic<int> saves_{0};
    int migration_saves_ = 0;
    std::mutex random_mutex_;
    std::mt19937_64 random_{std::random_device{}()};
};

}  // namespace orvane::keyflows::testing

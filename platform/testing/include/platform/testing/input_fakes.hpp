/*
 * Turns input calls into an ordered list of events that a test can compare with what it expects.
 * Handles append to a journal they share with the test, so the list outlives them and still shows
 * what their destruction added. Keys pressed and not yet released are tracked per handle, which
 * decides the releases written at its end.
 */
#pragma once

// Input synthesis for tests: every call is written to a shared journal, including the keys a
// handle releases when it goes away.

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/input_synthesis.hpp"

namespace orvane::platform::fakes {

struct InputEvent {
    enum class Kind { Press, Release, Type, Sleep, Open, Close, Pointer };
    Kind kind;
    std::optional<SyntheticKey> key;
    std::string text;  // typed text, the sleep in milliseconds, or the pointer button's number

    bool operator==(const InputEvent&) const = default;
};

struct InputJournal {
    std::mutex mutex;
    std::vector<InputEvent> events;
    std::optional<std::string> unavailable;    // handles fail to open with this text
    std::optional<std::string> fail_on_click;  // clicks fail with this text

    void add(InputEvent e) {
        std::lock_guard lock(mutex);
        events.push_back(std::move(e));
    }
    // Empties the journal under the lock, so a second call returns only events added since the
    // first.
    std::vector<InputEvent> take() {
        std::lock_guard lock(mutex);
        return std::exchange(events, {});
    }
};

class RecordingInputSynthesis final : public InputSynthesis {
public:
    explicit RecordingInputSynthesis(std::shared_ptr<InputJournal> journal) : journal_(std::move(journal)) {
        journal_->add({InputEvent::Kind::Open, std::nullopt, {}});
    }
    ~RecordingInputSynthesis() override {
        // Latest press first: Ctrl then Shift pressed gives Release Shift, Release Ctrl, Close. A
        // key marked by keep_pressed gets no Release here.
        for (auto it = held_.rbegin(); it != held_.rend(); ++it) {
            if (!std::erase(kept_, *it)) journal_->add({InputEvent::Kind::Release, *it, {}});
        }
        journal_->add({InputEvent::Kind::Close, std::nullopt, {}});
    }
    Result<void> press(const SyntheticKey& key) override {
        journal_->add({InputEvent::Kind::Press, key, {}});
        held_.push_back(key);
        return {};
    }
    Result<void> release(const SyntheticKey& key) override {
        journal_->add({InputEvent::Kind::Release, key, {}});
        // The release is journalled even for a key that is not held; only one matching press is
        // forgotten.
        if (auto it = std::find(held_.begin(), held_.end(), key); it != held_.end()) held_.erase(it);
        return {};
    }
    Result<void> click(const SyntheticKey& key) override {
        // A scripted failure returns before the press, so the journal gets no event and no key
        // stays held.
        if (journal_->fail_on_click) return fail(*journal_->fail_on_click);
        ORVANE_TRY(press(key));
        return release(key);
    }
    Result<void> type(std::string_view text) override {
        journal_->add({InputEvent::Kind::Type, std::nullopt, std::string(text)});
        return {};
    }
    // Writes no event; the mark is read only in the destructor, and an explicit release is still
    // recorded.
    void keep_pressed(const SyntheticKey& key) override { kept_.push_back(key); }
    Result<void> click_pointer_button(PointerButton button) override {
        journal_->add({InputEvent::Kind::Pointer, std::nullopt, std::to_string(static_cast<int>(button))});
        return {};
    }

private:
    std::shared_ptr<InputJournal> journal_;
    std::vector<SyntheticKey> held_;
    std::vector<SyntheticKey> kept_;
};

}  // namespace orvane::platform::fakes

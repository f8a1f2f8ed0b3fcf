#pragma once

// The settings file: one JSON object per user, "settings.json" in the application's configuration
// directory, each top-level member one setting. Nothing is kept in memory; every read goes to the
// file and every write reads, changes and rewrites it whole.
//
// Reads never fail: an absent value stands for a missing or unreadable file, a missing key or a
// value that does not decode, and the caller supplies its default. Writes and removals return
// error texts.
//
// Every read-change-write cycle holds an advisory lock on "settings.json.lock", so writers in
// other threads and other processes (the reset command, a helper) never lose each other's keys.
// The wait for that lock is bounded: behind a holder that does not let go, a write fails with
// "Failed to lock config: timed out". The new content goes to a temporary file that is flushed
// and renamed over the old one, so a crash leaves either the old file or the new one. Content a write cannot build on
// (not UTF-8, not JSON, or a top level that is not an object) is moved aside to "settings.json.corrupt-<time>" before
// the write replaces it. A settings file that is a symbolic link is rewritten at the file the link
// names, and the link stays.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "platform/directories.hpp"
#include "platform/files.hpp"
#include "settings_store/setting_codec.hpp"

namespace orvane::settings_store {

inline constexpr std::string_view kSettingsFileName = "settings.json";

// One member to put into the file: its key and how to build its value.
struct SettingWrite {
    std::string key;
    std::function<Result<void>(nlohmann::json& out)> encode;
};

template <class T>
SettingWrite setting_write(std::string key, T value) {
    return SettingWrite{std::move(key),
                        [v = std::move(value)](nlohmann::json& out) { return SettingCodec<T>::encode(v, out); }};
}

// What a loader that reports its own failures sees of the file.
struct SettingsFileSnapshot {
    enum class State { path_failed, missing, read_failed, unparsable, parsed };
    State state = State::missing;
    std::string error;                           // for path_failed, read_failed and unparsable
    std::shared_ptr<const nlohmann::json> root;  // for parsed: the whole value, any JSON type

    // The member `key` when the parsed value is an object holding it.
    const nlohmann::json* member(std::string_view key) const;
};

inline constexpr std::chrono::milliseconds kSettingsLockWait{5000};

// A damaged settings file that a write kept aside before it started a new one.
struct MovedAsideSettings {
    std::filesystem::path kept_as;  // "settings.json.corrupt-<time>" beside the new file
    std::string reason;             // why the content could not be read
};

class SettingsStore {
public:
    // `lock_wait` bounds each wait for the file lock; tests shorten it.
    explicit SettingsStore(std::shared_ptr<const platform::AppDirectories> directories,
                           std::chrono::milliseconds lock_wait = kSettingsLockWait);

    // The full path of "settings.json"; creates the configuration directory first.
    Result<std::filesystem::path> settings_file_path() const;

    // The value under `key`, decoded as T; absent on any failure.
    template <class T>
    std::optional<T> read_setting(std::string_view key) const {
        std::optional<T> out;
        visit_setting(key, [&out](const nlohmann::json& value) { out = SettingCodec<T>::decode(value); });
        return out;
    }

    // Puts `value` under `key`, replacing any earlier value whole; every other member stays.
    template <class T>
    Result<void> write_setting(std::string_view key, const T& value) {
        std::vector<SettingWrite> writes;
        writes.push_back(setting_write(std::string(key), value));
        return write_settings(std::move(writes));
    }

    // Puts several members in one rewrite: either all of them land or none does.
    Result<void> write_settings(std::vector<SettingWrite> writes);

    // True when `key` was present and the file was rewritten without it.
    Result<bool> remove_settings_config_key(std::string_view key);

    // Deletes the settings file under the lock (the local data reset). True when it existed. A
    // link in its place stays and the file it names goes; a folder there, or a link naming
    // anything but a file, fails and nothing is removed.
    Result<bool> delete_settings_file();

    SettingsFileSnapshot snapshot() const;
    // The same states, with only the member `key` made a value tree (the root then holds that
    // member alone, or nothing): for a reader of one setting that must know whether the file read,
    // without a tree of the whole file.
    SettingsFileSnapshot snapshot_of(std::string_view key) const;

    // The damaged files this store has moved aside, oldest first: the user is told what was kept
    // and where.
    std::vector<MovedAsideSettings> moved_aside() const;

    // Calls `visit` with the member `key` when the file parses as an object holding it.
    void visit_setting(std::string_view key, const std::function<void(const nlohmann::json&)>& visit) const;
    // The same member's value tree itself, for a reader that changes it: none on any failure.
    std::optional<nlohmann::json> take_setting(std::string_view key) const;
    // The same member as the file's text holds it, for a reader whose rules see what a value tree
    // hides (a member given twice inside it): none on any failure.
    std::optional<std::string> setting_text(std::string_view key) const;

private:
    Result<platform::ExclusiveFileLock> lock_file(const std::filesystem::path& settings_path) const;

    struct MovedAsideLog;

    std::shared_ptr<const platform::AppDirectories> directories_;
    std::chrono::milliseconds lock_wait_;
    std::shared_ptr<MovedAsideLog> moved_aside_;
};

}  // namespace orvane::settings_store

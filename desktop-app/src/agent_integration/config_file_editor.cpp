#include "agent_integration/config_file_editor.hpp"

#include <nlohmann/json.hpp>

#include "base/json/record.hpp"
#include "base/json/tree_text.hpp"
#include "platform/files.hpp"

namespace orvane::agent_integration {

namespace fs = std::filesystem;

namespace {
// The whole file, or none when it does not exist.
Result<std::optional<std::string>> read_optional(const fs::path& file) {
    auto bytes = platform::read_whole_file(file);
    if (bytes) return std::optional<std::string>(std::move(*bytes));
    if (bytes.error().not_found) return std::optional<std::string>();
    return fail(bytes.error().message);
}

constexpr int kMaxRereads = 5;
constexpr std::chrono::milliseconds kEditLockWait{5000};
}  // namespace

fs::path edit_target(const fs::path& file) {
    fs::path current = file;
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code ec;
        if (!fs::is_symlink(current, ec)) return current;
        fs::path next = fs::read_symlink(current, ec);
        if (ec) return current;
        current = next.is_absolute() ? next : current.parent_path() / next;
    }
    return current;
}

Result<bool> edit_json_file(const fs::path& file, const JsonEdit& edit, const JsonFileEditTexts& texts) {
    const fs::path target = edit_target(file);
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return fail(std::string(texts.create_dir) + ec.message());
    // Bounded, like the settings store's lock: a stuck holder must not hang an approval.
    auto lock = platform::ExclusiveFileLock::acquire(fs::path(target.string() + ".lock"), kEditLockWait);
    if (!lock) return fail(std::string(texts.write) + lock.error().message());

    for (int attempt = 0;; ++attempt) {
        auto before = read_optional(target);
        if (!before) return fail(std::string(texts.read) + before.error().message());
        nlohmann::json value = nlohmann::json::object();
        if (*before) {
            try {
                value = orvane::json::parse_tree(**before);
            } catch (const nlohmann::json::exception& e) {
                return fail(std::string(texts.parse) + e.what());
            }
        }
        auto changed = edit(value);
        if (!changed) return std::unexpected(changed.error());
        if (!*changed) return false;

        // Someone outside this lock (the agent itself) may have written meanwhile: then the edit
        // is made again on what is there now.
        auto now = read_optional(target);
        if (!now) return fail(std::string(texts.read) + now.error().message());
        if (*now != *before) {
            if (attempt + 1 < kMaxRereads) continue;
            return fail(std::string(texts.write) + "the file kept changing while it was edited");
        }
        if (*before) {
            const fs::path backup(target.string() + std::string(kBackupSuffix));
            if (auto saved = platform::replace_file_atomically(backup, **before, ".quor-pallo-backup.");
                !saved) {
                return fail(std::string(texts.write) + "backup: " + saved.error().message());
            }
        }
        const std::string text = json::value_to_pretty_text(value);
        if (auto written = platform::replace_file_atomically(target, text, "." + target.filename().string() + ".");
            !written) {
            return fail(std::string(texts.write) + written.error().message());
        }
        return true;
    }
}

}  // namespace orvane::agent_integration

#include "agent_integration/config_file_editor.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "base/json/record.hpp"
#include "base/json/tree_text.hpp"
#include "platform/files.hpp"
#include "platform/local_socket.hpp"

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

// A JSON number's value as its significant digits and a power of ten, so that "1.50e2" and "150"
// compare equal; nullopt for what is not a number text (or an exponent beyond any double).
struct DecimalNumber {
    bool negative = false;
    std::string digits;  // no leading or trailing zeros; empty for zero
    long long exponent = 0;
    bool operator==(const DecimalNumber&) const = default;
};

std::optional<DecimalNumber> decimal_number_of(std::string_view text) {
    DecimalNumber out;
    std::size_t i = 0;
    if (i < text.size() && text[i] == '-') out.negative = true, ++i;
    bool fraction = false, any_digit = false;
    for (; i < text.size() && text[i] != 'e' && text[i] != 'E'; ++i) {
        const char c = text[i];
        if (c == '.' && !fraction) {
            fraction = true;
        } else if (c >= '0' && c <= '9') {
            any_digit = true;
            out.digits += c;
            if (fraction) --out.exponent;
        } else {
            return std::nullopt;
        }
    }
    if (!any_digit) return std::nullopt;
    if (i < text.size()) {
        std::string_view power = text.substr(i + 1);
        if (!power.empty() && power[0] == '+') power.remove_prefix(1);
        long long value = 0;
        const auto [end, ec] = std::from_chars(power.data(), power.data() + power.size(), value);
        if (ec != std::errc() || end != power.data() + power.size() || value > 100000 || value < -100000) {
            return std::nullopt;
        }
        out.exponent += value;
    }
    const auto first = out.digits.find_first_not_of('0');
    if (first == std::string::npos) return DecimalNumber{};  // zero, of either sign
    out.digits.erase(0, first);
    while (out.digits.back() == '0') out.digits.pop_back(), ++out.exponent;
    return out;
}

// The first number in `text` (JSON that parsed) that a parse and write would change, such as an
// integer beyond 64 bits that becomes a rounded double.
std::optional<std::string> number_not_kept_exactly(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            for (++i; i < text.size() && text[i] != '"'; ++i) {
                if (text[i] == '\\') ++i;
            }
            continue;
        }
        if (c != '-' && (c < '0' || c > '9')) continue;
        std::size_t end = i;
        while (end < text.size() && std::string_view("0123456789+-.eE").find(text[end]) != std::string_view::npos)
            ++end;
        const std::string_view token = text.substr(i, end - i);
        i = end - 1;
        std::optional<DecimalNumber> written;
        try {
            written = decimal_number_of(json::value_to_text(orvane::json::parse_tree(token)));
        } catch (const nlohmann::json::exception&) {
        }
        const auto original = decimal_number_of(token);
        if (!written || !original || *written != *original) return std::string(token);
    }
    return std::nullopt;
}

// FNV-1a: a stable name for a path, the same in every instance of the program.
std::string path_key(const std::string& path) {
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : path) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    return hex;
}

constexpr int kMaxRereads = 5;
constexpr std::chrono::milliseconds kEditLockWait{5000};
}  // namespace

fs::path edit_target(const fs::path& file) { return platform::path_behind_links(file); }

fs::path json_backup_file(const fs::path& file) {
    return fs::path(edit_target(file).string() + std::string(kBackupSuffix));
}

std::optional<nlohmann::json> read_json_backup(const fs::path& file) {
    auto bytes = platform::read_whole_file(json_backup_file(file));
    if (!bytes) return std::nullopt;
    try {
        return orvane::json::parse_tree(*bytes);
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

Result<fs::path> json_edit_lock_file(const fs::path& file) {
    auto runtime = platform::user_runtime_dir();
    if (!runtime) return std::unexpected(runtime.error());
    const fs::path dir = *runtime / "orvane-settings-locks";
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail("create lock directory " + dir.string() + ": " + ec.message());
    fs::permissions(dir, fs::perms::owner_all, ec);
    return dir / (path_key(edit_target(file).string()) + ".lock");
}

Result<void> finish_json_give_back(const fs::path& file, const std::optional<nlohmann::json>& users_file) {
    const fs::path target = edit_target(file);
    auto lock_file = json_edit_lock_file(file);
    if (!lock_file) return std::unexpected(lock_file.error());
    auto lock = platform::ExclusiveFileLock::acquire(*lock_file, kEditLockWait);
    if (!lock) return fail("give back " + target.string() + ": " + lock.error().message());
    auto bytes = read_optional(target);
    if (!bytes) return fail("give back " + target.string() + ": " + bytes.error().message());
    std::error_code ec;
    if (!*bytes) {
        if (!users_file) fs::remove(json_backup_file(file), ec);
        return {};
    }
    nlohmann::json value;
    try {
        value = orvane::json::parse_tree(**bytes);
    } catch (const nlohmann::json::exception&) {
        return {};  // someone else's text now: left as it is
    }
    if (!users_file) {
        fs::remove(json_backup_file(file), ec);
        if (value.is_object() && value.empty() && !fs::remove(target, ec) && ec) {
            return fail("remove " + target.string() + ": " + ec.message());
        }
        return {};
    }
    if (value == *users_file) fs::remove(json_backup_file(file), ec);
    return {};
}

bool is_blank_json_text(std::string_view text) { return text.find_first_not_of(" \t\r\n") == std::string_view::npos; }

Result<void> require_writable_or_missing(const fs::path& file, std::string_view write_prefix) {
    const fs::path target = edit_target(file);
    if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) == 0) return {};
    const int err = errno;
    if (err == ENOENT) return {};
    return fail(std::string(write_prefix) + platform::os_error_text(err));
}

Result<bool> edit_json_file(const fs::path& file, const JsonEdit& edit, const JsonFileEditTexts& texts,
                            BlankJsonFile blank, EditBackup backup_rule, const UsersOwnFile& users_own) {
    const fs::path target = edit_target(file);
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return fail(std::string(texts.create_dir) + ec.message());
    // Bounded, like the settings store's lock: a stuck holder must not hang an approval.
    auto lock_file = json_edit_lock_file(target);
    if (!lock_file) return fail(std::string(texts.write) + lock_file.error().message());
    auto lock = platform::ExclusiveFileLock::acquire(*lock_file, kEditLockWait);
    if (!lock) return fail(std::string(texts.write) + lock.error().message());

    for (int attempt = 0;; ++attempt) {
        auto before = read_optional(target);
        if (!before) return fail(std::string(texts.read) + before.error().message());
        nlohmann::json value = nlohmann::json::object();
        const bool blank_as_missing = blank == BlankJsonFile::empty_object && *before && is_blank_json_text(**before);
        if (*before && !blank_as_missing) {
            try {
                value = orvane::json::parse_tree(**before);
            } catch (const nlohmann::json::exception& e) {
                return fail(std::string(texts.parse) + e.what());
            }
        }
        const bool keep_found = backup_rule == EditBackup::first_edit && (!users_own || users_own(value));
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
        // The rest of the user's file is kept as it was: a number that would be written back as
        // another value (rounded) refuses the edit, and the file keeps its permissions.
        std::optional<unsigned> mode;
        if (*before) {
            if (auto writable = require_writable_or_missing(target, texts.write); !writable) {
                return std::unexpected(writable.error());
            }
        }
        if (*before && !blank_as_missing) {
            if (auto lost = number_not_kept_exactly(**before)) {
                return fail(std::string(texts.write) + "the number " + *lost +
                            " in the file cannot be written back exactly; the file was left as it is");
            }
            struct stat st {};
            if (::stat(target.c_str(), &st) == 0) mode = static_cast<unsigned>(st.st_mode & 07777);
        }
        const fs::path backup(target.string() + std::string(kBackupSuffix));
        std::error_code backup_ec;
        if (*before && keep_found && !fs::exists(fs::symlink_status(backup, backup_ec))) {
            if (auto saved = platform::replace_file_atomically(backup, **before, ".quor-pallo-backup."); !saved) {
                return fail(std::string(texts.write) + "backup: " + saved.error().message());
            }
        }
        const std::string text = json::value_to_pretty_text(value);
        if (auto written =
                platform::replace_file_atomically(target, text, "." + target.filename().string() + ".", mode);
            !written) {
            return fail(std::string(texts.write) + written.error().message());
        }
        return true;
    }
}

}  // namespace orvane::agent_integration

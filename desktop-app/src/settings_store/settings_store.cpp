#include "settings_store/settings_store.hpp"

#include <chrono>
#include <map>
#include <mutex>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/json/document.hpp"
#include "base/json/record.hpp"
#include "base/log.hpp"
#include "base/utf8.hpp"
#include "platform/files.hpp"
#include "platform/heap.hpp"
#include "settings_store/json_text.hpp"

namespace orvane::settings_store {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSettingsStoreLog = "settings_store";
constexpr std::string_view kTempPrefix = ".settings.json.tmp-";
constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";
constexpr std::string_view kNotAnObject = "Settings config must be a JSON object";
constexpr std::string_view kDeleteFoundDirectory = "Failed to remove config: found a directory";
constexpr std::string_view kDeleteLinkNamesNoFile = "Failed to remove config: its link names no file";
// From this size on a rewrite leaves enough freed memory behind to give it back (a full inbox,
// many keyflows): each write builds the whole text anew, on whichever thread of the blocking pool
// runs it.
constexpr std::size_t kLargeSettingsFileBytes = 1024 * 1024;

fs::path lock_path_for(const fs::path& file) { return fs::path(file.string() + ".lock"); }

// The file a rewrite replaces: a settings file that is a link (a dotfiles checkout, a synced
// folder) is rewritten where the link points, so the link and what it names stay the user's. A
// rename over the link itself would leave the linked file behind with the old settings.
fs::path file_behind_links(const fs::path& file) { return platform::path_behind_links(file); }

// Left behind only by a writer that died between creating and renaming it; every live writer
// holds the lock while its temporary file exists, so under the lock any such file is stale.
void remove_stale_temporaries(const fs::path& dir) {
    std::error_code ec;
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        if (it->path().filename().string().starts_with(kTempPrefix)) {
            std::error_code ignored;
            fs::remove(it->path(), ignored);
        }
    }
}

std::string utc_stamp(std::chrono::system_clock::time_point now) {
    using namespace std::chrono;
    auto day = floor<days>(now);
    year_month_day ymd(day);
    hh_mm_ss hms(floor<seconds>(now - day));
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d%02u%02uT%02ld%02ld%02lldZ", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<long>(hms.hours().count()), static_cast<long>(hms.minutes().count()),
                  static_cast<long long>(hms.seconds().count()));
    return buffer;
}

// Keeps unparsable content for the user instead of silently replacing it.
Result<fs::path> move_aside(const fs::path& file) {
    std::string base = file.string() + ".corrupt-" + utc_stamp(std::chrono::system_clock::now());
    fs::path target = base;
    for (int n = 1; fs::exists(target); ++n) target = base + "-" + std::to_string(n);
    std::error_code ec;
    fs::rename(file, target, ec);
    if (ec) return fail(platform::os_error_text(ec.value()));
    return target;
}

enum class ReadState { missing, text, not_utf8, failed };

struct FileText {
    ReadState state;
    std::string text;  // the content (also for not_utf8), or the error text
};

FileText read_text(const fs::path& path) {
    auto content = platform::read_whole_file(path);
    if (!content) {
        if (content.error().not_found) return {ReadState::missing, {}};
        return {ReadState::failed, content.error().message};
    }
    if (!utf8::is_valid(*content)) return {ReadState::not_utf8, std::move(*content)};
    return {ReadState::text, std::move(*content)};
}

// The reading error of content that is not text; for readers that report it.
std::string_view read_error(const FileText& file) {
    return file.state == ReadState::not_utf8 ? kNotUtf8 : std::string_view(file.text);
}

// The text a snapshot is read from; where there is none, `snap` is given the state that says why.
std::optional<std::string> snapshot_text(const Result<fs::path>& path, SettingsFileSnapshot& snap) {
    if (!path) {
        snap.state = SettingsFileSnapshot::State::path_failed;
        snap.error = path.error().message();
        return std::nullopt;
    }
    auto file = read_text(*path);
    switch (file.state) {
        case ReadState::missing: snap.state = SettingsFileSnapshot::State::missing; return std::nullopt;
        case ReadState::not_utf8:
        case ReadState::failed:
            snap.state = SettingsFileSnapshot::State::read_failed;
            snap.error = std::string(read_error(file));
            return std::nullopt;
        case ReadState::text: break;
    }
    return std::move(file.text);
}

// The permission bits a rewrite gives the file: those the user gave it (none for a new file, which
// is then made 0600). A file the user made read-only is not replaced behind their back.
Result<std::optional<unsigned>> mode_to_keep(const fs::path& path) {
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (status.type() == fs::file_type::not_found) return std::optional<unsigned>();
    if (ec) return fail("Failed to read config: " + platform::os_error_text(ec.value()));
    const auto permissions = status.permissions();
    if ((permissions & fs::perms::owner_write) == fs::perms::none) {
        return fail("Failed to write config: " + path.filename().string() + " is read-only");
    }
    return std::optional<unsigned>(static_cast<unsigned>(permissions & fs::perms::mask));
}

}  // namespace

const nlohmann::json* SettingsFileSnapshot::member(std::string_view key) const {
    if (state != State::parsed || !root || !root->is_object()) return nullptr;
    auto it = root->find(key);
    return it == root->end() ? nullptr : &*it;
}

struct SettingsStore::MovedAsideLog {
    mutable std::mutex mutex;
    std::vector<MovedAsideSettings> files;
};

SettingsStore::SettingsStore(std::shared_ptr<const platform::AppDirectories> directories,
                             std::chrono::milliseconds lock_wait)
    : directories_(std::move(directories)), lock_wait_(lock_wait), moved_aside_(std::make_shared<MovedAsideLog>()) {}

std::vector<MovedAsideSettings> SettingsStore::moved_aside() const {
    std::lock_guard lock(moved_aside_->mutex);
    return moved_aside_->files;
}

Result<platform::ExclusiveFileLock> SettingsStore::lock_file(const fs::path& path) const {
    auto lock = platform::ExclusiveFileLock::acquire(lock_path_for(path), lock_wait_);
    if (!lock) return fail("Failed to lock config: " + lock.error().message());
    return lock;
}

Result<fs::path> SettingsStore::settings_file_path() const {
    auto dir = directories_->config_dir();
    if (!dir) return fail("Failed to get config dir: " + dir.error().message());
    auto created = platform::create_private_directory(*dir);
    if (!created) return fail("Failed to create config dir: " + created.error().message());
    return *dir / kSettingsFileName;
}

SettingsFileSnapshot SettingsStore::snapshot() const {
    SettingsFileSnapshot snap;
    auto text = snapshot_text(settings_file_path(), snap);
    if (!text) return snap;
    auto parsed = parse_json_text(*text);
    if (!parsed) {
        snap.state = SettingsFileSnapshot::State::unparsable;
        snap.error = parsed.error();
        return snap;
    }
    snap.state = SettingsFileSnapshot::State::parsed;
    snap.root = std::make_shared<const nlohmann::json>(std::move(*parsed));
    return snap;
}

namespace {

// The member `key` of a document whose root is an object; a repeated key: the last one counts.
std::optional<json::NodeRef> member_node(const json::Document& document, std::string_view key) {
    json::NodeRef root = document.root();
    if (root.kind() != json::Kind::object) return std::nullopt;
    std::optional<json::NodeRef> found;
    json::NodeRef name = root.first_child();
    for (std::uint32_t i = 0; i < root.node().count; ++i) {
        json::NodeRef value = name.next_sibling();
        if (name.node().text == key) found = value;
        name = value.next_sibling();
    }
    return found;
}

// Only the member asked for becomes a value tree; the rest of the document is just checked.
std::optional<nlohmann::json> member_tree(const json::Document& document, std::string_view key) {
    auto found = member_node(document, key);
    if (!found) return std::nullopt;
    auto tree = json::read_node<nlohmann::json>(document, *found);
    if (!tree) return std::nullopt;
    return std::move(*tree);
}

}  // namespace

SettingsFileSnapshot SettingsStore::snapshot_of(std::string_view key) const {
    SettingsFileSnapshot snap;
    auto text = snapshot_text(settings_file_path(), snap);
    if (!text) return snap;
    auto document = json::parse(*text);
    if (!document) {
        snap.state = SettingsFileSnapshot::State::unparsable;
        snap.error = document.error().message();
        return snap;
    }
    snap.state = SettingsFileSnapshot::State::parsed;
    if (document->root().kind() != json::Kind::object) {
        snap.root = std::make_shared<const nlohmann::json>(nullptr);
        return snap;
    }
    auto root = nlohmann::json::object();
    if (auto tree = member_tree(*document, key)) root.emplace(std::string(key), std::move(*tree));
    snap.root = std::make_shared<const nlohmann::json>(std::move(root));
    return snap;
}

namespace {

// What `read` makes of the file's text and its parsed document, when the file reads as JSON text.
template <class T>
std::optional<T> read_document(const Result<fs::path>& path,
                               const std::function<std::optional<T>(std::string_view, const json::Document&)>& read) {
    if (!path) return std::nullopt;
    auto file = read_text(*path);
    if (file.state != ReadState::text) return std::nullopt;
    auto document = json::parse(file.text);
    if (!document) return std::nullopt;
    return read(file.text, *document);
}

}  // namespace

std::optional<nlohmann::json> SettingsStore::take_setting(std::string_view key) const {
    return read_document<nlohmann::json>(settings_file_path(), [&](std::string_view, const json::Document& document) {
        return member_tree(document, key);
    });
}

std::optional<std::string> SettingsStore::setting_text(std::string_view key) const {
    return read_document<std::string>(
        settings_file_path(), [&](std::string_view text, const json::Document& document) -> std::optional<std::string> {
            auto found = member_node(document, key);
            if (!found) return std::nullopt;
            const json::Node& node = found->node();
            if (node.begin == json::no_position || node.end == json::no_position) return std::nullopt;
            return std::string(text.substr(node.begin, node.end - node.begin));
        });
}

void SettingsStore::visit_setting(std::string_view key, const std::function<void(const nlohmann::json&)>& visit) const {
    if (auto tree = take_setting(key)) visit(*tree);
}

Result<void> SettingsStore::write_settings(std::vector<SettingWrite> writes) {
    const auto settings_path = ORVANE_TRY(settings_file_path());
    auto lock = ORVANE_TRY(lock_file(settings_path));
    const fs::path path = file_behind_links(settings_path);

    auto file = read_text(path);
    if (file.state == ReadState::failed) return fail("Failed to read config: " + file.text);
    const auto mode = ORVANE_TRY(mode_to_keep(path));

    // Content that cannot take the new members (not text, not JSON, not an object) is kept aside
    // for the user and replaced; a missing, empty or null file is simply started anew. The members
    // not written now keep the text they had.
    std::optional<json::Document> document;
    std::optional<std::string> damage;
    if (file.state == ReadState::not_utf8) {
        damage = std::string(kNotUtf8);
    } else if (file.state == ReadState::text) {
        auto parsed = json::parse(file.text);
        if (!parsed) {
            damage = parsed.error().message();
        } else if (parsed->root().kind() == json::Kind::object) {
            document = std::move(*parsed);
        } else if (parsed->root().kind() != json::Kind::null) {
            damage = std::string(kNotAnObject);
        }
    }

    std::map<std::string, nlohmann::json> values;
    for (auto& write : writes) {
        nlohmann::json value;
        auto encoded = write.encode(value);
        if (!encoded) return fail("Serialize error: " + encoded.error().message());
        values.insert_or_assign(std::move(write.key), std::move(value));
    }
    const json::NodeRef root = document ? document->root() : json::NodeRef();
    std::string text = to_pretty_json_keeping(document ? &root : nullptr, values);

    if (damage && !file.text.empty()) {
        auto kept = move_aside(path);
        if (!kept) return fail("Failed to write config: " + kept.error().message());
        log::write(log::Level::warn, kSettingsStoreLog,
                   "[Settings] Settings file did not parse (" + *damage + "); kept it as " + kept->filename().string() +
                       " and started a new one");
        std::lock_guard held(moved_aside_->mutex);
        moved_aside_->files.push_back({*kept, *damage});
    }

    remove_stale_temporaries(path.parent_path());
    auto written = platform::replace_file_atomically(path, text, kTempPrefix, mode);
    if (text.size() >= kLargeSettingsFileBytes) {
        // What this write built, freed first, goes back to the system with the rest of the free heap.
        document.reset();
        file = {};
        values.clear();
        std::string().swap(text);
        platform::give_back_free_heap();
    }
    if (!written) return fail("Failed to write config: " + written.error().message());
    return {};
}

Result<bool> SettingsStore::remove_settings_config_key(std::string_view key) {
    const auto settings_path = ORVANE_TRY(settings_file_path());
    auto lock = ORVANE_TRY(lock_file(settings_path));
    const fs::path path = file_behind_links(settings_path);

    auto file = read_text(path);
    if (file.state == ReadState::missing) return false;
    if (file.state != ReadState::text) {
        return fail("Failed to read config: " + std::string(read_error(file)));
    }
    auto document = json::parse(file.text);
    if (!document) return fail("Failed to parse config: " + document.error().message());
    const json::NodeRef root = document->root();
    if (root.kind() != json::Kind::object) return fail(std::string(kNotAnObject));
    bool present = false;
    json::NodeRef name = root.first_child();
    for (std::uint32_t i = 0; i < root.node().count; ++i) {
        present = present || name.node().text == key;
        name = name.next_sibling().next_sibling();
    }
    if (!present) return false;
    const auto mode = ORVANE_TRY(mode_to_keep(path));

    remove_stale_temporaries(path.parent_path());
    auto written = platform::replace_file_atomically(path, to_pretty_json_keeping(&root, {}, key), kTempPrefix, mode);
    if (!written) return fail("Failed to write config: " + written.error().message());
    return true;
}

Result<bool> SettingsStore::delete_settings_file() {
    auto path = ORVANE_TRY(settings_file_path());
    auto lock = ORVANE_TRY(lock_file(path));
    std::error_code ec;
    // A linked settings file (a dotfiles checkout) is the user's own link: every write lands at the
    // file it names, so that file is what holds the settings and goes, and the link stays for the
    // next write to fill again.
    const bool linked = fs::is_symlink(fs::symlink_status(path, ec));
    const fs::path target = linked ? platform::path_behind_links(path) : path;
    const fs::file_status status = fs::symlink_status(target, ec);
    if (status.type() == fs::file_type::not_found) return false;
    if (ec) return fail("Failed to inspect config: " + platform::os_error_text(ec.value()));
    if (status.type() == fs::file_type::directory) return fail(std::string(kDeleteFoundDirectory));
    if (linked && status.type() != fs::file_type::regular) return fail(std::string(kDeleteLinkNamesNoFile));
    const bool removed = fs::remove(target, ec);
    if (ec) return fail("Failed to remove config: " + platform::os_error_text(ec.value()));
    return removed;
}

// ---- codecs of the plain stored kinds ----

std::optional<bool> SettingCodec<bool>::decode(const nlohmann::json& value) {
    if (!value.is_boolean()) return std::nullopt;
    return value.get<bool>();
}
Result<void> SettingCodec<bool>::encode(const bool& value, nlohmann::json& out) {
    out = value;
    return {};
}

std::optional<std::string> SettingCodec<std::string>::decode(const nlohmann::json& value) {
    if (!value.is_string()) return std::nullopt;
    return value.get<std::string>();
}
Result<void> SettingCodec<std::string>::encode(const std::string& value, nlohmann::json& out) {
    out = value;
    return {};
}

std::optional<std::uint8_t> SettingCodec<std::uint8_t>::decode(const nlohmann::json& value) {
    if (value.is_number_unsigned()) {
        auto n = value.get<std::uint64_t>();
        if (n <= 255) return static_cast<std::uint8_t>(n);
    } else if (value.is_number_integer()) {
        auto n = value.get<std::int64_t>();
        if (n >= 0 && n <= 255) return static_cast<std::uint8_t>(n);
    }
    return std::nullopt;
}
Result<void> SettingCodec<std::uint8_t>::encode(const std::uint8_t& value, nlohmann::json& out) {
    out = static_cast<std::uint64_t>(value);
    return {};
}

std::optional<nlohmann::json> SettingCodec<nlohmann::json>::decode(const nlohmann::json& value) { return value; }
Result<void> SettingCodec<nlohmann::json>::encode(const nlohmann::json& value, nlohmann::json& out) {
    out = value;
    return {};
}

}  // namespace orvane::settings_store

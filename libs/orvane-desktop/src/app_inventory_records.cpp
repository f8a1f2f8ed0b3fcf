/*
 * Turns JSON text into shortcut and installed-app records and defines the display order of apps.
 * Each record type describes its fields in a small table of slots, and one shared reader fills the
 * slots from an object by name or from an array by position. Errors travel as failed results, and
 * exceptions from the parser are converted on the way. Repeated keys are looked for in the raw
 * text, because the parsed tree no longer shows them.
 */
#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/json/duplicate_keys.hpp"
#include "base/json/tree_text.hpp"
#include "base/utf8.hpp"
#include "orvane_desktop/app_inventory.hpp"

namespace orvane::desktop {
namespace {

using RecordJson = nlohmann::json;

char lower_ascii_byte(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string folded_name(std::string_view text) {
    std::string out(text);
    for (auto& c : out) c = lower_ascii_byte(c);
    return out;
}

const char* json_kind_name(const RecordJson& value) {
    switch (value.type()) {
        case RecordJson::value_t::null: return "null";
        case RecordJson::value_t::boolean: return "boolean";
        case RecordJson::value_t::string: return "string";
        case RecordJson::value_t::array: return "sequence";
        case RecordJson::value_t::object: return "map";
        // Signed, unsigned and floating-point values all end up here.
        default: return "number";
    }
}

// One field of a record: its key, whether it must be present, and where it lands.
struct RecordField {
    const char* key;
    bool required;
    // Points to a local variable of the function that builds the table, so the table must not
    // outlive that function.
    std::optional<std::string>* slot;
};

// A null is accepted for an optional field and leaves its slot empty. For a required field it
// fails with "invalid type: null, expected a string".
Result<void> read_field_value(const RecordField& field, const RecordJson& value) {
    if (value.is_string()) {
        *field.slot = value.get<std::string>();
        return {};
    }
    if (value.is_null() && !field.required) {
        field.slot->reset();
        return {};
    }
    return fail(std::string("invalid type: ") + json_kind_name(value) + ", expected a string");
}

// On success every required slot holds a string, which lets the callers dereference those slots
// unchecked. The required count is the minimum array length, so it must equal the number of
// required fields, and these must come first in the table.
Result<void> read_record_fields(const RecordJson& value, std::vector<RecordField>& fields, std::size_t required) {
    if (value.is_object()) {
        std::vector<bool> seen(fields.size(), false);
        for (auto it = value.begin(); it != value.end(); ++it) {
            for (std::size_t i = 0; i < fields.size(); ++i) {
                // Keys that are not in the table are skipped, so extra fields in an object do no
                // harm.
                if (it.key() != fields[i].key) continue;
                if (seen[i]) return fail(std::string("duplicate field `") + fields[i].key + "`");
                seen[i] = true;
                ORVANE_TRY(read_field_value(fields[i], it.value()));
            }
        }
        for (std::size_t i = 0; i < fields.size(); ++i)
            if (fields[i].required && !seen[i]) return fail(std::string("missing field `") + fields[i].key + "`");
        return {};
    }
    if (value.is_array()) {
        // For a shortcut, with 2 required fields out of 5, an array of 1 fails with "expected at
        // least 2 values" and an array of 6 with "expected at most 5 values".
        if (value.size() < required || value.size() > fields.size())
            return fail("invalid length " + std::to_string(value.size()) + ", expected " +
                        (value.size() < required ? "at least " + std::to_string(required)
                                                 : "at most " + std::to_string(fields.size())) +
                        " values");
        // A shorter array leaves the slots after its last element empty; the length check has
        // ensured that these are optional.
        for (std::size_t i = 0; i < value.size(); ++i) ORVANE_TRY(read_field_value(fields[i], value[i]));
        return {};
    }
    return fail(std::string("invalid type: ") + json_kind_name(value) + ", expected a record");
}

Result<WindowsShortcutRecord> shortcut_record_of(const RecordJson& value) {
    std::optional<std::string> path, name, target, identity, aumid;
    // The order here is also the array layout: ["a.lnk", "A"] sets path and name and leaves the
    // rest empty. Moving a row changes how arrays are read.
    std::vector<RecordField> fields{{"path", true, &path},
                                    {"name", true, &name},
                                    {"targetPath", false, &target},
                                    {"identity", false, &identity},
                                    {"appUserModelId", false, &aumid}};
    ORVANE_TRY(read_record_fields(value, fields, 2));
    // Dereferencing path and name relies on the successful read above.
    return WindowsShortcutRecord{std::move(*path), std::move(*name), std::move(target), std::move(identity),
                                 std::move(aumid)};
}

Result<WindowsInstalledAppRecord> installed_app_record_of(const RecordJson& value) {
    std::optional<std::string> name, icon, location;
    std::vector<RecordField> fields{
        {"displayName", true, &name}, {"displayIcon", false, &icon}, {"installLocation", false, &location}};
    // Only the name is required, so an array with one string is a complete record.
    ORVANE_TRY(read_record_fields(value, fields, 1));
    return WindowsInstalledAppRecord{std::move(*name), std::move(icon), std::move(location)};
}

Result<RecordJson> parse_record_json(std::string_view text) {
    try {
        return json::parse_tree(text);
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

// Reads an object as one record and an array as many. Any other JSON value, such as null or a
// number, yields an empty list rather than an error. The first bad record fails the whole call,
// and the records read before it are dropped.
template <class Record, class ReadOne>
Result<std::vector<Record>> read_resolver_output(std::string_view output, std::string_view json_prefix,
                                                 std::string_view record_prefix, ReadOne read_one) {
    // Must stay alive while text is used, since text is a view into it.
    const std::string decoded = utf8::replace_invalid(output);
    const auto text = utf8::trim_white_space(decoded);
    // Blank output counts as "nothing found" and never reaches the parser.
    if (text.empty()) return std::vector<Record>{};
    auto value = parse_record_json(text);
    // The two prefixes let a reader of the message tell broken JSON from a well-formed value that
    // is not a valid record.
    if (!value) return fail(std::string(json_prefix) + value.error().message());
    // The tree keeps the last of two equal keys; a record must refuse the text instead.
    if (auto duplicate = json::duplicate_key_error(text); duplicate && (value->is_object() || value->is_array()))
        return fail(std::string(record_prefix) + *duplicate);
    std::vector<Record> records;
    auto take = [&](const RecordJson& element) -> Result<void> {
        auto record = read_one(element);
        if (!record) return fail(std::string(record_prefix) + record.error().message());
        records.push_back(std::move(*record));
        return {};
    };
    if (value->is_object()) {
        ORVANE_TRY(take(*value));
    } else if (value->is_array()) {
        for (const auto& element : *value) ORVANE_TRY(take(element));
    }
    return records;
}

}  // namespace

// Ignores ASCII case in names and falls back to the id, so "Foo" and "foo" still have a fixed
// order. Equal pairs return false, as the sort requires of its comparison.
bool desktop_app_order(const InstalledDesktopApp& a, const InstalledDesktopApp& b) {
    const auto fa = folded_name(a.name);
    const auto fb = folded_name(b.name);
    if (fa != fb) return fa < fb;
    return a.id < b.id;
}

void sort_desktop_apps(std::vector<InstalledDesktopApp>& apps) {
    // Apps equal in both folded name and id keep their incoming order.
    std::stable_sort(apps.begin(), apps.end(), desktop_app_order);
}

Result<WindowsShortcutRecord> read_shortcut_record_text(std::string_view json_value_text) {
    // Runs before parsing and returns the bare message, without the prefixes of the resolver
    // functions. Blank text gets no special treatment here either.
    if (auto duplicate = json::duplicate_key_error(json_value_text)) return fail(*duplicate);
    return shortcut_record_of(ORVANE_TRY(parse_record_json(json_value_text)));
}

Result<WindowsInstalledAppRecord> read_installed_app_record_text(std::string_view json_value_text) {
    if (auto duplicate = json::duplicate_key_error(json_value_text)) return fail(*duplicate);
    return installed_app_record_of(ORVANE_TRY(parse_record_json(json_value_text)));
}

Result<std::vector<WindowsShortcutRecord>> read_shortcut_resolver_output(std::string_view output) {
    return read_resolver_output<WindowsShortcutRecord>(
        output, "parse shortcut JSON: ", "parse shortcut record: ", shortcut_record_of);
}

Result<std::vector<WindowsInstalledAppRecord>> read_installed_app_resolver_output(std::string_view output) {
    return read_resolver_output<WindowsInstalledAppRecord>(
        output, "parse installed app JSON: ", "parse installed app record: ", installed_app_record_of);
}

}  // namespace orvane::desktop

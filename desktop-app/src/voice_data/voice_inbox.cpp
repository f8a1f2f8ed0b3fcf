#include "voice_data/voice_inbox.hpp"

#include <algorithm>
#include <chrono>
#include <set>

#include "base/logging.hpp"
#include "base/time_text.hpp"
#include "base/utf8.hpp"
#include "voice_data/memory_profile.hpp"
#include "voice_data/text_rules.hpp"

namespace orvane::voice_data {

using json::RecordSpec;

json::EnumSpec json_spec(const VoiceInboxItemType*) { return json::EnumSpec("VoiceInboxItemType"); }
json::EnumSpec json_spec(const VoiceInboxItemStatus*) {
    return json::EnumSpec("VoiceInboxItemStatus").rename("fresh", "new");
}
json::RecordSpec json_spec(const VoiceInboxItem*) { return RecordSpec("VoiceInboxItem").camel_case(); }
json::RecordSpec json_spec(const SaveVoiceInboxItemRequest*) {
    return RecordSpec("SaveVoiceInboxItemRequest").camel_case().field("transcript", {.defaulted = true});
}
json::RecordSpec json_spec(const StagedFlashNote*) {
    return RecordSpec("StagedFlashNote").camel_case().reject_unknown_keys();
}
json::EnumSpec json_spec(const VoiceInboxExportTarget*) { return json::EnumSpec("VoiceInboxExportTarget"); }
json::RecordSpec json_spec(const PrepareVoiceInboxExportRequest*) {
    return RecordSpec("PrepareVoiceInboxExportRequest").camel_case().field("item_ids", {.defaulted = true});
}
json::EnumSpec json_spec(const VoiceInboxExportStatus*) { return json::EnumSpec("VoiceInboxExportStatus"); }
json::RecordSpec json_spec(const VoiceInboxExportResult*) { return RecordSpec("VoiceInboxExportResult").camel_case(); }
json::RecordSpec json_spec(const ArchiveVoiceInboxItemInput*) {
    return RecordSpec("ArchiveVoiceInboxItemInput").camel_case();
}

std::string_view type_name(VoiceInboxItemType type) {
    switch (type) {
        case VoiceInboxItemType::task: return "task";
        case VoiceInboxItemType::idea: return "idea";
        case VoiceInboxItemType::draft: return "draft";
        default: return "note";
    }
}

Result<StagedFlashNote> read_staged_flash_note(std::string_view json_text) {
    return json::from_text<StagedFlashNote>(json_text, model_json_read_options());
}

namespace {

constexpr std::string_view kVoiceInboxLog = "app_lib::voice_inbox";
constexpr std::size_t kMaxTaskItems = 20;
constexpr std::size_t kMaxKeywords = 12;

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == text.size()) break;
        start = end + 1;
    }
    return lines;
}

std::optional<std::string> trimmed_or_none(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string trimmed = utf8::trimmed(*text);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

std::vector<VoiceInboxTaskItem> kept_task_items(const std::vector<VoiceInboxTaskItem>& items) {
    std::vector<VoiceInboxTaskItem> kept;
    for (const auto& item : items) {
        std::string text = utf8::trimmed(item.text);
        if (text.empty()) continue;
        kept.push_back({std::move(text), item.completed});
        if (kept.size() == kMaxTaskItems) break;
    }
    return kept;
}

// The stored value under the inbox key, element by element.
struct StoredInbox {
    bool not_an_array = false;
    std::vector<nlohmann::json> elements;
    std::vector<std::optional<VoiceInboxItem>> items;  // one per element; none when it does not decode
};

StoredInbox read_stored_inbox(const settings_store::SettingsStore& settings) {
    StoredInbox stored;
    settings.visit_setting(kVoiceInboxKey, [&stored](const nlohmann::json& value) {
        if (!value.is_array()) {
            stored.not_an_array = true;
            return;
        }
        stored.elements = value.get<std::vector<nlohmann::json>>();
    });
    for (std::size_t i = 0; i < stored.elements.size(); ++i) {
        auto item = json::from_value<VoiceInboxItem>(stored.elements[i]);
        if (!item) {
            ORVANE_LOG_WARN(kVoiceInboxLog, "[VoiceInbox] Stored item index={} does not read and is kept as it is: {}",
                            i, item.error().message());
            stored.items.emplace_back();
            continue;
        }
        stored.items.emplace_back(std::move(*item));
    }
    return stored;
}

std::vector<VoiceInboxItem> listing_of(const StoredInbox& stored) {
    std::vector<VoiceInboxItem> items;
    for (const auto& item : stored.items)
        if (item) items.push_back(*item);
    std::stable_sort(items.begin(), items.end(),
                     [](const VoiceInboxItem& a, const VoiceInboxItem& b) { return a.created_at > b.created_at; });
    if (items.size() > kVoiceInboxCapacity) items.resize(kVoiceInboxCapacity);
    return items;
}

Result<void> write_stored_inbox(settings_store::SettingsStore& settings, const StoredInbox& stored) {
    std::vector<settings_store::SettingWrite> writes;
    writes.push_back({std::string(kVoiceInboxKey), [&stored](nlohmann::json& out) -> Result<void> {
                          out = nlohmann::json(stored.elements);
                          return {};
                      }});
    return settings.write_settings(std::move(writes));
}

constexpr std::string_view kNotAList = "Voice Inbox cannot be changed: the stored value is not a list";

}  // namespace

std::optional<TaskLine> parse_checklist_line(std::string_view line) {
    std::string_view rest = utf8::trim_white_space(line);
    if (rest.empty()) return std::nullopt;
    // Leading white space and list signs in any mix.
    constexpr std::string_view kBulletSign = "\xE2\x80\xA2";
    while (!rest.empty()) {
        if (rest.front() == '-' || rest.front() == '*') {
            rest.remove_prefix(1);
            continue;
        }
        if (rest.starts_with(kBulletSign)) {
            rest.remove_prefix(kBulletSign.size());
            continue;
        }
        const std::string_view trimmed = utf8::trim_white_space(rest);
        if (trimmed.empty()) return std::nullopt;
        if (trimmed.data() == rest.data()) break;
        rest = rest.substr(static_cast<std::size_t>(trimmed.data() - rest.data()));
    }
    rest = utf8::trim_white_space(rest);
    TaskLine task;
    if (rest.size() > 2) {
        if (rest.starts_with("[ ]")) {
            rest = utf8::trim_white_space(rest.substr(3));
        } else if (rest.starts_with("[x]") || rest.starts_with("[X]")) {
            rest = utf8::trim_white_space(rest.substr(3));
            task.completed = true;
        }
    }
    if (rest.empty()) return std::nullopt;
    task.text = std::string(rest);
    return task;
}

std::optional<VoiceInboxPayload> normalize_voice_inbox_payload(const std::optional<VoiceInboxPayload>& given,
                                                              VoiceInboxItemType type, const std::string& title,
                                                              const std::string& content,
                                                              const std::string& transcript) {
    switch (type) {
        case VoiceInboxItemType::task: {
            std::vector<VoiceInboxTaskItem> items;
            if (given)
                if (const auto* task = std::get_if<VoiceInboxTaskPayload>(&given->value))
                    items = kept_task_items(task->items);
            if (items.empty()) {
                std::vector<VoiceInboxTaskItem> derived;
                for (std::string_view line : split_lines(content))
                    if (auto parsed = parse_checklist_line(line)) derived.push_back({parsed->text, parsed->completed});
                if (derived.empty()) derived.push_back({content, false});
                items = kept_task_items(derived);
            }
            if (items.empty()) return std::nullopt;
            return VoiceInboxPayload{VoiceInboxTaskPayload{std::move(items)}};
        }
        case VoiceInboxItemType::idea:
        case VoiceInboxItemType::draft: {
            if (given)
                if (const auto* markdown = std::get_if<VoiceInboxMarkdownPayload>(&given->value))
                    if (!utf8::is_blank(markdown->markdown))
                        return VoiceInboxPayload{VoiceInboxMarkdownPayload{utf8::trimmed(markdown->markdown)}};
            if (content.empty()) return std::nullopt;
            return VoiceInboxPayload{VoiceInboxMarkdownPayload{content}};
        }
        default: break;
    }
    VoiceInboxExcerptPayload excerpt;
    if (given)
        if (const auto* stored = std::get_if<VoiceInboxExcerptPayload>(&given->value)) excerpt = *stored;
    VoiceInboxExcerptPayload out;
    out.source = trimmed_or_none(excerpt.source);
    out.source_time = trimmed_or_none(excerpt.source_time);
    out.source_title = trimmed_or_none(excerpt.source_title);
    if (!out.source_title && !title.empty()) out.source_title = title;
    std::set<std::string> seen;
    for (const auto& keyword : excerpt.keywords) {
        std::string trimmed = utf8::trimmed(keyword);
        if (trimmed.empty() || !seen.insert(trimmed).second) continue;
        out.keywords.push_back(std::move(trimmed));
        if (out.keywords.size() == kMaxKeywords) break;
    }
    out.summary = trimmed_or_none(excerpt.summary);
    if (!out.summary && !content.empty()) out.summary = content;
    out.original_text = utf8::trimmed(excerpt.original_text);
    if (out.original_text.empty()) out.original_text = !transcript.empty() ? transcript : content;
    if (!out.source && !out.source_time && !out.source_title && out.keywords.empty() && !out.summary &&
        out.original_text.empty())
        return std::nullopt;
    return VoiceInboxPayload{std::move(out)};
}

std::string derive_capture_title(std::string_view body) {
    std::string_view line = body;
    for (std::string_view candidate : split_lines(body)) {
        if (!utf8::is_blank(candidate)) {
            line = candidate;
            break;
        }
    }
    constexpr std::string_view kBulletSign = "\xE2\x80\xA2";
    while (!line.empty()) {
        if (line.front() == ' ' || line.front() == '#' || line.front() == '*' || line.front() == '-') {
            line.remove_prefix(1);
        } else if (line.starts_with(kBulletSign)) {
            line.remove_prefix(kBulletSign.size());
        } else {
            break;
        }
    }
    const std::string_view text = utf8::trim_white_space(line);
    std::string_view chosen = text;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.size();
        std::size_t stop_size = 0;
        for (std::string_view stop : {"!", ".", "?", "\xE3\x80\x82", "\xEF\xBC\x81", "\xEF\xBC\x9F"}) {
            const std::size_t at = text.find(stop, start);
            if (at != std::string_view::npos && at < end) {
                end = at;
                stop_size = stop.size();
            }
        }
        const std::string_view segment = utf8::trim_white_space(text.substr(start, end - start));
        if (!segment.empty()) {
            chosen = segment;
            break;
        }
        if (end == text.size()) break;
        start = end + stop_size;
    }
    std::string title = first_scalars(chosen, 28);
    if (title.empty()) title = "语音捕捉";
    return title;
}

std::optional<std::string> normalize_task_day(std::string_view text) {
    const std::string_view day = utf8::trim_white_space(text);
    if (day.size() != 10 || day[4] != '-' || day[7] != '-') return std::nullopt;
    int parts[3] = {0, 0, 0};
    const std::size_t starts[3] = {0, 5, 8}, lengths[3] = {4, 2, 2};
    for (int p = 0; p < 3; ++p) {
        for (std::size_t i = starts[p]; i < starts[p] + lengths[p]; ++i) {
            if (day[i] < '0' || day[i] > '9') return std::nullopt;
            parts[p] = parts[p] * 10 + (day[i] - '0');
        }
    }
    const std::chrono::year_month_day date{std::chrono::year(parts[0]),
                                           std::chrono::month(static_cast<unsigned>(parts[1])),
                                           std::chrono::day(static_cast<unsigned>(parts[2]))};
    if (!date.ok()) return std::nullopt;
    return std::string(day);
}

VoiceInboxExportResult render_voice_inbox_export_markdown(VoiceInboxExportTarget target,
                                                          const std::vector<VoiceInboxItem>& items) {
    std::string text = "# Voice Inbox\n";
    for (const auto& item : items) {
        text += "\n## " + item.title + "\n";
        text += "\n- Type: " + std::string(type_name(item.type));
        text += "\n- Created: " + item.created_at;
        if (item.task_day && !item.task_day->empty()) text += "\n- Task day: " + *item.task_day;
        text += "\n\n";
        bool rendered = false;
        if (item.payload) {
            if (const auto* task = std::get_if<VoiceInboxTaskPayload>(&item.payload->value); task && !task->items.empty()) {
                for (const auto& line : task->items)
                    text += std::string(line.completed ? "- [x] " : "- [ ] ") + utf8::trimmed(line.text) + "\n";
                rendered = true;
            } else if (const auto* markdown = std::get_if<VoiceInboxMarkdownPayload>(&item.payload->value);
                       markdown && !utf8::is_blank(markdown->markdown)) {
                text += utf8::trimmed(markdown->markdown);
                rendered = true;
            } else if (const auto* excerpt = std::get_if<VoiceInboxExcerptPayload>(&item.payload->value)) {
                std::vector<std::string> meta;
                auto add = [&meta](std::string_view label, const std::optional<std::string>& value) {
                    if (value && !utf8::is_blank(*value)) meta.push_back(std::string(label) + utf8::trimmed(*value));
                };
                add("- Source: ", excerpt->source);
                add("- Source time: ", excerpt->source_time);
                add("- Source title: ", excerpt->source_title);
                if (!excerpt->keywords.empty()) {
                    std::string keywords = "- Keywords: ";
                    for (std::size_t i = 0; i < excerpt->keywords.size(); ++i)
                        keywords += (i > 0 ? ", " : "") + excerpt->keywords[i];
                    meta.push_back(std::move(keywords));
                }
                for (std::size_t i = 0; i < meta.size(); ++i) text += (i > 0 ? "\n" : "") + meta[i];
                if (!meta.empty()) text += "\n\n";
                if (excerpt->summary && !utf8::is_blank(*excerpt->summary))
                    text += "### Summary\n\n" + utf8::trimmed(*excerpt->summary) + "\n\n";
                if (!utf8::is_blank(excerpt->original_text))
                    text += "### Original\n\n" + utf8::trimmed(excerpt->original_text);
                rendered = true;
            }
        }
        if (!rendered) text += item.content;
        if (utf8::is_blank(item.transcript)) {
            text += "\n";
        } else {
            text += "\n\n<details>\n<summary>Original transcript</summary>\n\n" + item.transcript + "\n\n</details>\n";
        }
    }
    return {target, VoiceInboxExportStatus::ready, static_cast<std::uint32_t>(items.size()), std::move(text)};
}

nlohmann::json save_flash_note_parameters_schema() {
    using nlohmann::json;
    auto object = [](json properties, std::vector<std::string> required) {
        return json{{"type", "object"},
                    {"additionalProperties", false},
                    {"properties", std::move(properties)},
                    {"required", std::move(required)}};
    };
    const json nullable_text = {{"type", {"string", "null"}}};
    json task_item = object({{"text", {{"type", "string"}, {"minLength", 1}}},
                             {"completed", {{"type", "boolean"}, {"const", false}}}},
                            {"text", "completed"});
    json task = object({{"kind", {{"type", "string"}, {"const", "task"}}},
                        {"items", {{"type", "array"}, {"minItems", 1}, {"maxItems", 20}, {"items", task_item}}}},
                       {"kind", "items"});
    json markdown = object({{"kind", {{"type", "string"}, {"const", "markdown"}}},
                            {"markdown", {{"type", "string"}, {"minLength", 1}, {"maxLength", 20000}}}},
                           {"kind", "markdown"});
    json excerpt = object({{"kind", {{"type", "string"}, {"const", "excerpt"}}},
                           {"source", nullable_text},
                           {"sourceTime", nullable_text},
                           {"sourceTitle", nullable_text},
                           {"keywords", {{"type", "array"}, {"maxItems", 12}, {"items", {{"type", "string"}}}}},
                           {"summary", nullable_text},
                           {"originalText", {{"type", "string"}}}},
                          {"kind", "source", "sourceTime", "sourceTitle", "keywords", "summary", "originalText"});
    return object({{"type", {{"type", "string"}, {"enum", {"task", "idea", "draft", "note"}}}},
                   {"title", {{"type", "string"}, {"minLength", 1}, {"maxLength", 120}}},
                   {"content", {{"type", "string"}, {"minLength", 1}, {"maxLength", 20000}}},
                   {"taskDay", {{"type", {"string", "null"}}, {"pattern", "^\\d{4}-\\d{2}-\\d{2}$"}}},
                   {"payload", {{"oneOf", {task, markdown, excerpt}}}}},
                  {"type", "title", "content", "taskDay", "payload"});
}

std::vector<VoiceInboxItem> VoiceInboxStore::list_voice_inbox_items() const {
    return listing_of(read_stored_inbox(*settings_));
}

Result<VoiceInboxItem> VoiceInboxStore::save_voice_inbox_item(SaveVoiceInboxItemRequest request) {
    const std::string now = now_rfc3339();
    const std::string title = utf8::trimmed(request.title);
    const std::string content = utf8::trimmed(request.content);
    const std::string transcript = utf8::trimmed(request.transcript);
    if (title.empty()) return fail("Voice Inbox title cannot be empty");
    if (content.empty()) return fail("Voice Inbox content cannot be empty");
    VoiceInboxItem item;
    item.created_at = request.created_at && !utf8::is_blank(*request.created_at) ? utf8::trimmed(*request.created_at)
                                                                                  : now;
    if (request.type == VoiceInboxItemType::task && request.task_day) item.task_day = normalize_task_day(*request.task_day);
    item.payload = normalize_voice_inbox_payload(request.payload, request.type, title, content, transcript);
    item.id = request.id && !utf8::is_blank(*request.id) ? utf8::trimmed(*request.id) : new_uuid_text();
    item.type = request.type;
    item.title = title;
    item.content = content;
    item.transcript = transcript;
    item.status = VoiceInboxItemStatus::fresh;
    item.updated_at = now;

    std::lock_guard lock(inbox_lock_);
    StoredInbox stored = read_stored_inbox(*settings_);
    if (stored.not_an_array) return fail(std::string(kNotAList));
    const std::size_t before = std::count_if(stored.items.begin(), stored.items.end(), [](const auto& i) { return i.has_value(); });
    StoredInbox next;
    next.elements.push_back(json::to_value(item));
    next.items.emplace_back(item);
    for (std::size_t i = 0; i < stored.elements.size(); ++i) {
        if (stored.items[i] && stored.items[i]->id == item.id) continue;
        next.elements.push_back(std::move(stored.elements[i]));
        next.items.push_back(std::move(stored.items[i]));
    }
    std::size_t decoded = 0, live = 0;
    for (const auto& held : next.items) {
        if (!held) continue;
        ++decoded;
        if (held->status != VoiceInboxItemStatus::archived) ++live;
    }
    // A longer stored list is never cut here; a save only makes room for itself.
    const std::size_t room = std::max(kVoiceInboxCapacity, before);
    if (decoded > room) {
        std::optional<std::size_t> oldest;
        for (std::size_t i = 1; i < next.items.size(); ++i) {
            const auto& held = next.items[i];
            if (!held || held->status != VoiceInboxItemStatus::archived) continue;
            if (!oldest || held->created_at <= next.items[*oldest]->created_at) oldest = i;
        }
        if (!oldest || live > kVoiceInboxCapacity) return fail("Voice Inbox is full");
        next.elements.erase(next.elements.begin() + static_cast<std::ptrdiff_t>(*oldest));
        next.items.erase(next.items.begin() + static_cast<std::ptrdiff_t>(*oldest));
    }
    ORVANE_TRY(write_stored_inbox(*settings_, next));
    return item;
}

Result<std::vector<VoiceInboxItem>> VoiceInboxStore::archive_voice_inbox_item(const std::string& item_id) {
    std::lock_guard lock(inbox_lock_);
    const std::string now = now_rfc3339();
    StoredInbox stored = read_stored_inbox(*settings_);
    if (stored.not_an_array) return fail(std::string(kNotAList));
    auto found = std::find_if(stored.items.begin(), stored.items.end(),
                              [&](const auto& held) { return held && held->id == item_id; });
    if (found == stored.items.end()) return fail("Voice Inbox item not found: " + item_id);
    (*found)->status = VoiceInboxItemStatus::archived;
    (*found)->updated_at = now;
    stored.elements[static_cast<std::size_t>(found - stored.items.begin())] = json::to_value(**found);
    ORVANE_TRY(write_stored_inbox(*settings_, stored));
    return listing_of(stored);
}

Result<VoiceInboxItem> VoiceInboxStore::capture_voice_inbox_item(const StagedFlashNote& note,
                                                                 std::string_view transcript) {
    std::string body = utf8::trimmed(note.content);
    const std::string heard = utf8::trimmed(transcript);
    if (body.empty()) body = heard;
    if (body.empty()) return fail("Voice Inbox capture cannot be empty");
    std::string title = utf8::trimmed(note.title);
    if (title.empty()) title = derive_capture_title(body);
    SaveVoiceInboxItemRequest request;
    request.type = note.type;
    request.title = std::move(title);
    request.content = std::move(body);
    request.transcript = heard;
    request.task_day = note.task_day;
    request.payload = note.payload;
    return save_voice_inbox_item(std::move(request));
}

VoiceInboxExportResult VoiceInboxStore::prepare_voice_inbox_export(const PrepareVoiceInboxExportRequest& request) const {
    std::vector<VoiceInboxItem> selected;
    const std::set<std::string> wanted(request.item_ids.begin(), request.item_ids.end());
    for (auto& item : list_voice_inbox_items()) {
        const bool chosen = wanted.empty() ? item.status != VoiceInboxItemStatus::archived : wanted.contains(item.id);
        if (chosen) selected.push_back(std::move(item));
    }
    return render_voice_inbox_export_markdown(request.target, selected);
}

}  // namespace orvane::voice_data

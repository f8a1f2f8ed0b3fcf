/*
 * Holds the inbox rules that work on values alone: how the types are spelled in JSON, how text
 * becomes tasks, titles, days and payloads, and how items become a Markdown export. Task text
 * passes through split_lines, parse_checklist_line and then kept_task_items, which trims and caps.
 * normalize_voice_inbox_payload picks its path by item type and hands notes on to
 * normalize_voice_inbox_excerpt. The functions share no changing state, so they need no lock and
 * no order of calls. The tool schema at the end repeats limits and names used above it and has to
 * be kept in step by hand.
 */
#include "voice_data/voice_inbox.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>

#include "delivery/helpers.hpp"
#include "base/logging.hpp"
#include "base/time_text.hpp"
#include "base/utf8.hpp"
#include "voice_data/memory_profile.hpp"
#include "voice_data/text_rules.hpp"

namespace orvane::voice_data {

using json::RecordSpec;

json::EnumSpec json_spec(const VoiceInboxItemType*) { return json::EnumSpec("VoiceInboxItemType"); }
// `new` is a C++ keyword and cannot name an enumerator, so the JSON word is mapped here. Dropping
// the rename would change the spelling that stored items use.
json::EnumSpec json_spec(const VoiceInboxItemStatus*) {
    return json::EnumSpec("VoiceInboxItemStatus").rename("fresh", "new");
}
json::RecordSpec json_spec(const VoiceInboxItem*) {
    // In the array form the three optional members may be left off (payload takes its position).
    return RecordSpec("VoiceInboxItem")
        .camel_case()
        .field("payload", {.defaulted = true})
        .field("exported_at", {.defaulted = true})
        .field("task_day", {.defaulted = true});
}
json::RecordSpec json_spec(const SaveVoiceInboxItemRequest*) {
    // The array form takes id, type, title and content, then any leading part of the rest.
    return RecordSpec("SaveVoiceInboxItemRequest")
        .camel_case()
        .field("id", {.defaulted = true})
        .field("payload", {.defaulted = true})
        .field("transcript", {.defaulted = true})
        .field("created_at", {.defaulted = true})
        .field("task_day", {.defaulted = true});
}
// Refusing unknown keys is the reading side of "additionalProperties": false in
// save_flash_note_parameters_schema; a member added to the note has to be added to both.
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

// The export prints these words. `default` answers for `note` and for any value outside the enum,
// so a new enumerator without its own case would be printed as "note", and the compiler would not
// warn about the gap.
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

// Both limits appear again as plain numbers in save_flash_note_parameters_schema ("maxItems" 20
// and 12). Raise one without the other and the model is told a different bound from the one
// applied here.
constexpr std::size_t kMaxTaskItems = 20;
constexpr std::size_t kMaxKeywords = 12;

// The views point into `text`, which must outlive them. A line loses its "\n" and one "\r" before
// it, so "a\r\nb" gives "a" and "b". Empty lines are kept: an empty text gives one empty line, and
// "a\n" gives "a" and an empty one.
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

// Blank items are skipped before they count, so the limit applies to tasks that have text.
// Whatever follows the 20th kept task is dropped without an error.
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

}  // namespace

// A list sign or box is not required: any line with text left after the signs is a task. "- * [X]
// buy milk" gives "buy milk", completed; "buy milk" gives the same text, open; "---" gives none.
// The result owns a copy of its text, so it does not depend on `line`.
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
        // White space is found by comparing where the trimmed view starts. If the start moved,
        // only the leading part is cut and the loop looks for more signs; if it did not, real text
        // has been reached. Each pass either shortens `rest` or leaves the loop, so it always
        // ends.
        const std::string_view trimmed = utf8::trim_white_space(rest);
        if (trimmed.empty()) return std::nullopt;
        if (trimmed.data() == rest.data()) break;
        rest = rest.substr(static_cast<std::size_t>(trimmed.data() - rest.data()));
    }
    rest = utf8::trim_white_space(rest);
    TaskLine task;
    // A box is three bytes long, and just one is taken off: "[ ] [x] a" becomes the open task "[x]
    // a". No space is needed after it, so "[x]a" is the completed task "a". A box with nothing
    // behind it leaves `rest` empty and gives no task.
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

// A given payload counts only if its kind suits the type and it has something in it; otherwise one
// is built from the content. An idea that arrives with a task payload thus ends up with its
// content as markdown. None is returned when the fallback texts are empty too.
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
            // Reached when no items were given or all of them were blank. Content "- [x] a\nb"
            // then gives a completed "a" and an open "b".
            if (items.empty()) {
                std::vector<VoiceInboxTaskItem> derived = parse_task_lines(content);
                // Content made only of list signs parses to no task, so it is taken whole: "---"
                // becomes one open task with that text. Empty content is pushed as well, but
                // kept_task_items drops it and the result is none.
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
            // A plain `empty()` is enough, and the content is stored as it stands, because the
            // caller must pass it already trimmed. Untrimmed white space would get through as a
            // payload.
            if (content.empty()) return std::nullopt;
            return VoiceInboxPayload{VoiceInboxMarkdownPayload{content}};
        }
        default: break;
    }
    // A note's own excerpt that comes to nothing would come to nothing without it too: the title,
    // content and transcript stand in for the same fields either way.
    VoiceInboxExcerptPayload excerpt;
    if (given)
        if (const auto* stored = std::get_if<VoiceInboxExcerptPayload>(&given->value)) excerpt = *stored;
    return normalize_voice_inbox_excerpt(std::move(excerpt), title, content, transcript);
}

// Fills a fresh payload field by field, so that only trimmed values get into the result. The
// excerpt's own value comes first in each field; the title, content and transcript are used only
// where it has none.
std::optional<VoiceInboxPayload> normalize_voice_inbox_excerpt(VoiceInboxExcerptPayload excerpt,
                                                               const std::string& title, const std::string& content,
                                                               const std::string& transcript) {
    VoiceInboxExcerptPayload out;
    out.source = delivery::trim_optional_owned_text(std::move(excerpt.source));
    out.source_time = delivery::trim_optional_owned_text(std::move(excerpt.source_time));
    out.source_title = delivery::trim_optional_owned_text(std::move(excerpt.source_title));
    if (!out.source_title) out.source_title = delivery::trim_optional_owned_text(title);
    std::set<std::string> seen;
    for (const auto& keyword : excerpt.keywords) {
        std::string trimmed = utf8::trimmed(keyword);
        // Duplicates are judged on the trimmed text, with case counting: " AI", "AI" and "ai" give
        // "AI" and "ai", in the order first met. `insert` copies the string, which is why it can
        // still be moved into the list below.
        if (trimmed.empty() || !seen.insert(trimmed).second) continue;
        out.keywords.push_back(std::move(trimmed));
        if (out.keywords.size() == kMaxKeywords) break;
    }
    out.summary = delivery::trim_optional_owned_text(std::move(excerpt.summary));
    if (!out.summary) out.summary = delivery::trim_optional_owned_text(content);
    out.original_text = utf8::trimmed(excerpt.original_text);
    // The transcript is preferred to the content here, while the summary above falls back to the
    // content. A note with both therefore keeps the spoken text beside the written one.
    if (out.original_text.empty())
        out.original_text = utf8::trimmed(!utf8::is_blank(transcript) ? transcript : content);
    // Lists each field filled above. A field added to the excerpt belongs in this test too, or a
    // payload that holds nothing else would be thrown away.
    if (!out.source && !out.source_time && !out.source_title && out.keywords.empty() && !out.summary &&
        out.original_text.empty())
        return std::nullopt;
    return VoiceInboxPayload{std::move(out)};
}

// Sets no limit of its own: 30 lines with text give 30 tasks, and kept_task_items cuts them to 20
// when a payload is built.
std::vector<VoiceInboxTaskItem> parse_task_lines(std::string_view text) {
    std::vector<VoiceInboxTaskItem> items;
    for (std::string_view line : split_lines(text))
        if (auto parsed = parse_checklist_line(line)) items.push_back({std::move(parsed->text), parsed->completed});
    return items;
}

// Takes the first line with text, strips its heading and list signs, and keeps the first sentence:
// "\n# Buy milk. Then rest" gives "Buy milk". The result is never empty.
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
    // Stands when no sentence has any text in it: "..." is all stops, so every segment is empty
    // and the title is "..." itself.
    std::string_view chosen = text;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.size();
        std::size_t stop_size = 0;
        // Finds whichever stop comes first after `start`. Some stops are one byte and others
        // three, so the size of the one found is kept, to step over it whole and not into the
        // middle of a character. Leading stops only make empty segments: "?! Buy milk." is passed
        // over twice and then gives "Buy milk".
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
    // An empty body, or one of nothing but list signs, ends here with a fixed title, which matters
    // because the inbox refuses an empty one.
    if (title.empty()) title = "语音捕捉";
    return title;
}

// The two lambdas eat `day` from the front through their reference to it, so the calls below must
// stay in the order year, dash, month, dash, day.
std::optional<std::string> normalize_task_day(std::string_view text) {
    std::string_view day = utf8::trim_white_space(text);
    // Year, month and day as "%Y-%m-%d" reads them: four digits for the year, one or two for the
    // month and the day ("2026-3-5" is the 5th of March).
    const auto number = [&day](std::size_t least, std::size_t most) -> std::optional<unsigned> {
        std::size_t digits = 0;
        unsigned value = 0;
        // At most four digits are ever read, so `value` cannot overflow. With too few digits `day`
        // is left as it was.
        while (digits < most && digits < day.size() && day[digits] >= '0' && day[digits] <= '9')
            value = value * 10 + static_cast<unsigned>(day[digits++] - '0');
        if (digits < least) return std::nullopt;
        day.remove_prefix(digits);
        return value;
    };
    const auto dash = [&day]() {
        if (day.empty() || day.front() != '-') return false;
        day.remove_prefix(1);
        return true;
    };
    const auto year = number(4, 4);
    if (!year || !dash()) return std::nullopt;
    const auto month = number(1, 2);
    if (!month || !dash()) return std::nullopt;
    const auto month_day = number(1, 2);
    // Something left over means the text was more than a date: "2026-03-051" leaves "1" after the
    // day and gives none.
    if (!month_day || !day.empty()) return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year(static_cast<int>(*year)), std::chrono::month(*month),
                                           std::chrono::day(*month_day)};
    // The digits may have the right shape and still name no real day: "2026-02-30" gets this far
    // and is turned down here.
    if (!date.ok()) return std::nullopt;
    // Ten characters and the closing null fit easily, since the year has exactly four digits and
    // the month and day at most two.
    char formatted[16];
    std::snprintf(formatted, sizeof formatted, "%04u-%02u-%02u", *year, *month, *month_day);
    return std::string(formatted);
}

// Writes one section per item in the order given: heading, facts, body and, if there is one, the
// transcript in a fold-out block. `target` is only passed through to the result; both targets get
// the same Markdown. With no items the text is just the top heading and the count is 0.
VoiceInboxExportResult render_voice_inbox_export_markdown(VoiceInboxExportTarget target,
                                                          const std::vector<VoiceInboxItem>& items) {
    std::string text = "# Voice Inbox\n";
    for (const auto& item : items) {
        text += "\n## " + item.title + "\n";
        text += "\n- Type: " + std::string(type_name(item.type));
        text += "\n- Created: " + item.created_at;
        if (item.task_day && !item.task_day->empty()) text += "\n- Task day: " + *item.task_day;
        text += "\n\n";
        // Stays false when the payload is missing, its task list is empty or its markdown is
        // blank, and the item's content is then printed as the body. An excerpt sets it to true
        // even if it wrote nothing.
        bool rendered = false;
        if (item.payload) {
            if (const auto* task = std::get_if<VoiceInboxTaskPayload>(&item.payload->value);
                task && !task->items.empty()) {
                for (const auto& line : task->items)
                    text += std::string(line.completed ? "- [x] " : "- [ ] ") + utf8::trimmed(line.text) + "\n";
                rendered = true;
            } else if (const auto* markdown = std::get_if<VoiceInboxMarkdownPayload>(&item.payload->value);
                       markdown && !utf8::is_blank(markdown->markdown)) {
                text += utf8::trimmed(markdown->markdown);
                rendered = true;
            } else if (const auto* excerpt = std::get_if<VoiceInboxExcerptPayload>(&item.payload->value)) {
                // The lines are gathered first so that the blank line after them is written only
                // when there are any; otherwise an excerpt without facts would start with a stray
                // gap.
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

// Every object is closed and requires all of its properties, so a value the model does not have is
// sent as null and not left out. The names are the camel case ones that StagedFlashNote and its
// payload are read by.
nlohmann::json save_flash_note_parameters_schema() {
    using nlohmann::json;
    auto object = [](json properties, std::vector<std::string> required) {
        return json{{"type", "object"},
                    {"additionalProperties", false},
                    {"properties", std::move(properties)},
                    {"required", std::move(required)}};
    };
    const json nullable_text = {{"type", {"string", "null"}}};
    // "completed" can only be false: the model may stage open tasks but not finished ones.
    json task_item = object(
        {{"text", {{"type", "string"}, {"minLength", 1}}}, {"completed", {{"type", "boolean"}, {"const", false}}}},
        {"text", "completed"});
    // The constant "kind" differs in each of the three payload forms, so a value can match only
    // one of them, as "oneOf" demands.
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
    // The schema checks less than the code does. The "taskDay" pattern looks at shape alone, so
    // "2026-13-40" passes it and it takes normalize_task_day to refuse it; a null passes because a
    // pattern applies only to strings. Nor is "payload" tied to "type": a task with an excerpt is
    // valid here, and normalize_voice_inbox_payload is what fits the two together.
    return object({{"type", {{"type", "string"}, {"enum", {"task", "idea", "draft", "note"}}}},
                   {"title", {{"type", "string"}, {"minLength", 1}, {"maxLength", 120}}},
                   {"content", {{"type", "string"}, {"minLength", 1}, {"maxLength", 20000}}},
                   {"taskDay", {{"type", {"string", "null"}}, {"pattern", "^\\d{4}-\\d{2}-\\d{2}$"}}},
                   {"payload", {{"oneOf", {task, markdown, excerpt}}}}},
                  {"type", "title", "content", "taskDay", "payload"});
}

}  // namespace orvane::voice_data

/*
 * Keeps the voice inbox as one JSON list under a single settings key, and reads, adds to, archives
 * in and exports from that list. A change takes inbox_lock_, decodes the list with
 * read_stored_inbox, alters it in memory and writes the whole list back with write_stored_inbox.
 * Elements that do not decode travel along untouched, so a save does not lose them. Listings are
 * sorted and capped by listing_of, and the export selects from such a listing. A stored value that
 * is not a list reads as an empty listing and makes changes fail.
 */
#include "voice_data/voice_inbox.hpp"

#include <algorithm>
#include <set>

#include "base/logging.hpp"
#include "base/time_text.hpp"
#include "base/utf8.hpp"
#include "voice_data/text_rules.hpp"

namespace orvane::voice_data {

namespace {

constexpr std::string_view kVoiceInboxLog = "app_lib::voice_inbox";

// The stored value under the inbox key, element by element.
struct StoredInbox {
    // Set when the key holds anything but an array, JSON null included. Listings then come out
    // empty, while save and archive refuse, because writing would replace a value that was never
    // understood.
    bool not_an_array = false;
    // elements[i] and items[i] describe the same entry, so an insert, erase or move in one vector
    // must be matched in the other. Only after write_stored_inbox does this stop holding, as
    // elements is then empty.
    std::vector<nlohmann::json> elements;
    std::vector<std::optional<VoiceInboxItem>> items;  // one per element; none when it does not decode
};

// A missing key gives two empty vectors with not_an_array false, which is what lets the first save
// create the list. One bad element costs only itself: it is logged and gets an empty slot in
// items, so later indexes stay aligned.
StoredInbox read_stored_inbox(const settings_store::SettingsStore& settings) {
    StoredInbox stored;
    // The member's own tree, its elements moved out: a save costs one tree of the inbox, not two.
    if (auto value = settings.take_setting(kVoiceInboxKey)) {
        if (!value->is_array()) {
            stored.not_an_array = true;
        } else {
            stored.elements.reserve(value->size());
            for (auto& element : *value) stored.elements.push_back(std::move(element));
        }
    }
    for (std::size_t i = 0; i < stored.elements.size(); ++i) {
        auto item = json::from_value<VoiceInboxItem>(stored.elements[i]);
        if (!item) {
            ORVANE_LOG_WARN(kVoiceInboxLog, "[VoiceInbox] Stored item index={} does not read and is kept as it is: {}",
                            i, item.error().message());
            stored.items.emplace_back();
            continue;
        }
        // A payload goes back in this build's spelling whenever the inbox is written (an older file
        // may hold its task lines as arrays); the rest of the element is kept as it was stored.
        auto& element = stored.elements[i];
        // This alone writes nothing; the new spelling reaches the settings file when a save or an
        // archive next writes the list.
        if (item->payload && element.is_object() && element.contains("payload"))
            element["payload"] = json::to_value(*item->payload);
        stored.items.emplace_back(std::move(*item));
    }
    return stored;
}

// Works from the decoded items and not from the elements, so archive can still call it after the
// write has emptied elements.
std::vector<VoiceInboxItem> listing_of(const StoredInbox& stored) {
    std::vector<VoiceInboxItem> items;
    for (const auto& item : stored.items)
        if (item) items.push_back(*item);
    // created_at is compared as text, so newest-first order relies on timestamps sharing one
    // format and offset. Equal timestamps keep their stored order, in which a later save stands
    // nearer the front.
    std::stable_sort(items.begin(), items.end(),
                     [](const VoiceInboxItem& a, const VoiceInboxItem& b) { return a.created_at > b.created_at; });
    // Cuts only what is returned. With 60 decoded items and a capacity of 50, the 10 oldest stay
    // stored but do not show.
    if (items.size() > kVoiceInboxCapacity) items.resize(kVoiceInboxCapacity);
    return items;
}

// The elements go into the written value (the write encodes once); the decoded items stay.
Result<void> write_stored_inbox(settings_store::SettingsStore& settings, StoredInbox& stored) {
    std::vector<settings_store::SettingWrite> writes;
    writes.push_back({std::string(kVoiceInboxKey), [&stored](nlohmann::json& out) -> Result<void> {
                          out = nlohmann::json::array();
                          for (auto& element : stored.elements) out.push_back(std::move(element));
                          // The elements were moved out above, so what is left of them must not be
                          // used again. A stored inbox can be written once; a second write from
                          // the same object would send an empty list.
                          stored.elements.clear();
                          return {};
                      }});
    return settings.write_settings(std::move(writes));
}

constexpr std::string_view kNotAList = "Voice Inbox cannot be changed: the stored value is not a list";

// The bounds the assistant's flash notes already keep, held for every way an item comes in: with
// at most 50 items kept, they bound what the inbox adds to the settings file.
constexpr std::size_t kInboxTitleChars = 120;
constexpr std::size_t kInboxTextChars = 20000;

// Counts code points by skipping UTF-8 continuation bytes, whose top bits are 10. In "né" the
// bytes are 0x6E, 0xC3 and 0xA9; 0xA9 & 0xC0 gives 0x80 and is skipped, so the count is 2.
std::size_t inbox_character_count(std::string_view text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

Result<void> require_inbox_text_at_most(std::string_view name, std::string_view text, std::size_t max) {
    // A text never has more characters than bytes, so the byte size settles short texts without a
    // scan. A title of 120 two-byte letters has 240 bytes, is counted, and passes at exactly 120.
    if (text.size() > max && inbox_character_count(text) > max)
        return fail("Voice Inbox " + std::string(name) + " exceeds " + std::to_string(max) + " characters");
    return {};
}

// Bounds each text by itself and sets no total: a task payload with three items of 20000
// characters passes. The payload is checked as it was sent, before normalize_voice_inbox_payload
// sees it, so surrounding spaces count too.
Result<void> require_inbox_payload_fits(const std::optional<VoiceInboxPayload>& payload) {
    if (!payload) return {};
    if (const auto* task = std::get_if<VoiceInboxTaskPayload>(&payload->value)) {
        for (const auto& item : task->items)
            ORVANE_TRY(require_inbox_text_at_most("payload.items.text", item.text, kInboxTextChars));
    } else if (const auto* markdown = std::get_if<VoiceInboxMarkdownPayload>(&payload->value)) {
        ORVANE_TRY(require_inbox_text_at_most("payload.markdown", markdown->markdown, kInboxTextChars));
    } else if (const auto* excerpt = std::get_if<VoiceInboxExcerptPayload>(&payload->value)) {
        const std::pair<std::string_view, const std::optional<std::string>*> optional_texts[] = {
            {"payload.source", &excerpt->source},
            {"payload.sourceTime", &excerpt->source_time},
            {"payload.sourceTitle", &excerpt->source_title},
            {"payload.summary", &excerpt->summary}};
        for (const auto& [name, text] : optional_texts)
            if (*text) ORVANE_TRY(require_inbox_text_at_most(name, **text, kInboxTextChars));
        for (const auto& keyword : excerpt->keywords)
            ORVANE_TRY(require_inbox_text_at_most("payload.keywords", keyword, kInboxTextChars));
        ORVANE_TRY(require_inbox_text_at_most("payload.originalText", excerpt->original_text, kInboxTextChars));
    }
    return {};
}

}  // namespace

std::vector<VoiceInboxItem> VoiceInboxStore::list_voice_inbox_items() const {
    return listing_of(read_stored_inbox(*settings_));
}

Result<VoiceInboxItem> VoiceInboxStore::save_voice_inbox_item(SaveVoiceInboxItemRequest request) {
    std::lock_guard lock(inbox_lock_);
    return save_item_holding_lock(std::move(request));
}

// The caller must hold inbox_lock_: the list is read and written back in separate steps, and a
// change landing between them would be overwritten. The lock is not taken here because capture
// already holds it when it calls.
Result<VoiceInboxItem> VoiceInboxStore::save_item_holding_lock(SaveVoiceInboxItemRequest request) {
    const std::string now = now_rfc3339();
    const std::string title = utf8::trimmed(request.title);
    const std::string content = utf8::trimmed(request.content);
    const std::string transcript = utf8::trimmed(request.transcript);
    if (title.empty()) return fail("Voice Inbox title cannot be empty");
    if (content.empty()) return fail("Voice Inbox content cannot be empty");
    ORVANE_TRY(require_inbox_text_at_most("title", title, kInboxTitleChars));
    ORVANE_TRY(require_inbox_text_at_most("content", content, kInboxTextChars));
    ORVANE_TRY(require_inbox_text_at_most("transcript", transcript, kInboxTextChars));
    ORVANE_TRY(require_inbox_payload_fits(request.payload));
    VoiceInboxItem item;
    item.created_at =
        request.created_at && !utf8::is_blank(*request.created_at) ? utf8::trimmed(*request.created_at) : now;
    // A task day sent with any other item type is dropped without an error.
    if (request.type == VoiceInboxItemType::task && request.task_day)
        item.task_day = normalize_task_day(*request.task_day);
    item.payload = normalize_voice_inbox_payload(request.payload, request.type, title, content, transcript);
    // A blank id counts as absent and gets a new uuid, so that save adds an item. A given id
    // replaces the stored item that carries it.
    item.id = request.id && !utf8::is_blank(*request.id) ? utf8::trimmed(*request.id) : new_uuid_text();
    item.type = request.type;
    item.title = title;
    item.content = content;
    item.transcript = transcript;
    // Saving over an archived item therefore brings it back as fresh.
    item.status = VoiceInboxItemStatus::fresh;
    item.updated_at = now;

    StoredInbox stored = read_stored_inbox(*settings_);
    if (stored.not_an_array) return fail(std::string(kNotAList));
    // Counts only elements that decode. Unreadable ones neither use up room nor can be picked for
    // removal below.
    const std::size_t before =
        std::count_if(stored.items.begin(), stored.items.end(), [](const auto& i) { return i.has_value(); });
    StoredInbox next;
    next.elements.push_back(json::to_value(item));
    next.items.emplace_back(item);
    for (std::size_t i = 0; i < stored.elements.size(); ++i) {
        // The new item already sits at index 0, so older holders of its id are left behind here. A
        // replacement cannot raise the count and so never needs to evict.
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
    // With 50 readable items stored, a new id makes 51 against a room of 50, and one archived item
    // must go. With 60 stored the room is 60, so the list stays at 60 and is not trimmed to 50.
    if (decoded > room) {
        std::optional<std::size_t> oldest;
        for (std::size_t i = 1; i < next.items.size(); ++i) {
            const auto& held = next.items[i];
            if (!held || held->status != VoiceInboxItemStatus::archived) continue;
            // On equal timestamps the later index wins: saves go to the front, so the entry
            // further back was saved earlier.
            if (!oldest || held->created_at <= next.items[*oldest]->created_at) oldest = i;
        }
        // Items that are not archived are never evicted. With 60 stored, 10 of them archived, a
        // new id makes 51 live items, and the save fails although an archived one could have been
        // dropped. Nothing has been written at this point.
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
    // The element is replaced whole by the encoding of the decoded item, whereas the other
    // elements go back as they were read.
    stored.elements[static_cast<std::size_t>(found - stored.items.begin())] = json::to_value(**found);
    ORVANE_TRY(write_stored_inbox(*settings_, stored));
    return listing_of(stored);
}

Result<VoiceInboxItem> VoiceInboxStore::capture_voice_inbox_item(const StagedFlashNote& note,
                                                                 std::string_view transcript,
                                                                 const std::optional<std::string>& item_id) {
    std::string body = utf8::trimmed(note.content);
    const std::string heard = utf8::trimmed(transcript);
    // An empty note falls back to the transcript, and an empty title is then derived from
    // whichever text was chosen, so the body has to be settled first.
    if (body.empty()) body = heard;
    if (body.empty()) return fail("Voice Inbox capture cannot be empty");
    std::string title = utf8::trimmed(note.title);
    if (title.empty()) title = derive_capture_title(body);
    SaveVoiceInboxItemRequest request;
    request.id = item_id;
    request.type = note.type;
    request.title = std::move(title);
    request.content = std::move(body);
    request.transcript = heard;
    request.task_day = note.task_day;
    request.payload = note.payload;
    // Held across both the id check and the save, so two captures with the same id cannot both
    // find it absent.
    std::lock_guard lock(inbox_lock_);
    if (item_id) {
        // A capture under an id that is already there was done before: it is not done again.
        const StoredInbox stored = read_stored_inbox(*settings_);
        for (const auto& held : stored.items)
            if (held && held->id == *item_id) return *held;
    }
    return save_item_holding_lock(std::move(request));
}

VoiceInboxExportResult VoiceInboxStore::prepare_voice_inbox_export(
    const PrepareVoiceInboxExportRequest& request) const {
    std::vector<VoiceInboxItem> selected;
    const std::set<std::string> wanted(request.item_ids.begin(), request.item_ids.end());
    for (auto& item : list_voice_inbox_items()) {
        // With no ids given, everything but archived items is exported; naming an id exports it
        // even when archived. The result keeps the listing's order, not the request's, and ids not
        // in the listing are passed over silently.
        const bool chosen = wanted.empty() ? item.status != VoiceInboxItemStatus::archived : wanted.contains(item.id);
        if (chosen) selected.push_back(std::move(item));
    }
    return render_voice_inbox_export_markdown(request.target, selected);
}

}  // namespace orvane::voice_data

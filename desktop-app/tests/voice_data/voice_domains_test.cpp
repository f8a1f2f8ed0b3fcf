// The voice inbox procedures over a real settings file, and the dictionary and feedback reads over
// a real database file, called as the transport calls them.
#include "voice_data/voice_domains.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "../support/declared_type_check.hpp"
#include "database/pool.hpp"
#include "voice_data/procedure_types.hpp"
#include "../support/domain_test_support.hpp"
#include "platform/testing/fakes.hpp"
#include "platform/testing/files.hpp"
#include "voice_data/voice_dictionary.hpp"
#include "voice_data/voice_inbox.hpp"
#include "voice_data/voice_personalization.hpp"
#include "surfaces/procedures.hpp"

namespace orvane::voice_data {
namespace {

using InboxAnswer = surfaces::testing::CallAnswer;
using surfaces::testing::run_sqlite3;

// Item i as JSON text without a payload key. The stamp has i / 60 in its day and i % 60 in its
// seconds, so a higher i is a later item: 0 gives 2026-12-01T08:00:00, 59 gives 08:00:59. The
// tests rely on this to know which item is newest or oldest.
std::string stored_item(int i, const char* status = "new") {
    char stamp[40];
    std::snprintf(stamp, sizeof stamp, "2026-12-%02dT08:00:%02d+00:00", 1 + i / 60, i % 60);
    return R"({"id":"item-)" + std::to_string(i) + R"(","type":"note","title":"Title )" + std::to_string(i) +
           R"(","content":"Body","transcript":"","status":")" + status + R"(","createdAt":")" + stamp +
           R"(","updatedAt":")" + stamp + R"(","exportedAt":null,"taskDay":null})";
}

// Puts the inbox procedures on a router over a settings store in a temporary directory. Members
// are built in declared order: settings_ takes its path from home_, and router_ comes last, so it
// is destroyed before the runtime and the settings its procedures were made with.
class VoiceInboxDomain : public ::testing::Test {
protected:
    void SetUp() override {
        router_.provide("voiceInbox",
                        voice_inbox_procedures(runtime_, std::make_shared<voice_data::VoiceInboxStore>(settings_)));
    }
    InboxAnswer call(const std::string& name, const std::string& input = "null") {
        return surfaces::testing::call_on(runtime_.executor(), router_, "voiceInbox." + name, input);
    }
    std::filesystem::path file() { return home_.path() / "config" / "settings.json"; }
    // Splices the text in as it stands, so a test can store something that is not a list. The
    // theme key shows whether a write keeps other settings. The temporary stream closes at the end
    // of its statement, so the bytes are written before the next call reads them.
    void store(const std::string& inbox_value) {
        std::filesystem::create_directories(file().parent_path());
        std::ofstream(file()) << R"({"theme":"dark","voice_inbox_items":)" << inbox_value << "}";
    }
    // Reads the file itself and not the listing, which leaves out damaged elements and stops at
    // 50. Throws, and so fails the test, when the key is missing.
    nlohmann::json stored() {
        return json::parse_tree(testing_support::read_file_bytes(file())).at("voice_inbox_items");
    }

    platform::fakes::TempDir home_;
    Runtime runtime_{{.workers = 2, .blocking_threads = 2}};
    std::shared_ptr<settings_store::SettingsStore> settings_ = std::make_shared<settings_store::SettingsStore>(
        std::make_shared<platform::fakes::FakeAppDirectories>(home_.path()));
    surfaces::ProcedureRouter router_;
};

// Takes one settings file through list, export, archive and save. It holds item-0 to item-59,
// oldest first, and then the damaged element, 61 in all, so an item's number is also its index in
// the file.
TEST_F(VoiceInboxDomain, SixtyItemsAndADamagedOneLoseNothingOnDisk) {
    std::string value = "[";
    // The 15 oldest archived: a save past the cap lets the oldest archived one go.
    const auto status_of = [](int i) { return i < 15 ? "archived" : "new"; };
    for (int i = 0; i < 60; ++i) value += stored_item(i, status_of(i)) + ",";
    value += R"({"id":"damaged","type":"someday"}])";
    store(value);

    auto listed = call("listItems");
    ASSERT_TRUE(listed.ok) << listed.text;
    const auto items = json::parse_tree(listed.text);
    // Sixty of the 61 elements can be read, and the newest 50 are item-59 down to item-10. Being
    // archived does not hide an item: item-10 to item-14 are archived and still listed.
    ASSERT_EQ(items.size(), 50u);
    EXPECT_EQ(items.front().at("id"), "item-59");
    EXPECT_EQ(items.back().at("id"), "item-10");

    // Preparing an export must not mark the items as exported or touch the settings, so the bytes
    // are taken here and compared after the call.
    const std::string before_export = testing_support::read_file_bytes(file());
    auto exported = call("prepareExport", R"({"itemIds":["item-12","item-11"],"target":"clipboard"})");
    ASSERT_TRUE(exported.ok) << exported.text;
    const auto result = json::parse_tree(exported.text);
    EXPECT_EQ(result.at("itemCount"), 2);
    EXPECT_EQ(result.at("status"), "ready");
    EXPECT_LT(result.at("text").get<std::string>().find("Title 12"),
              result.at("text").get<std::string>().find("Title 11"));
    EXPECT_EQ(testing_support::read_file_bytes(file()), before_export);

    // Archive changes the one element and writes back every other one, the damaged one included.
    auto archived = call("archiveItem", R"({"itemId":"item-20"})");
    ASSERT_TRUE(archived.ok) << archived.text;
    EXPECT_EQ(json::parse_tree(archived.text).size(), 50u);
    auto after = stored();
    ASSERT_EQ(after.size(), 61u);
    EXPECT_EQ(after[20].at("status"), "archived");
    EXPECT_EQ(after[60], json::parse_tree(R"({"id":"damaged","type":"someday"})"));
    // Samples both ends, both neighbours of the changed element and one more archived one. The
    // expected trees have no payload key, so an untouched element that had been read into an item
    // and written back would differ by its null payload.
    for (int i : {0, 2, 19, 21, 59}) EXPECT_EQ(after[i], json::parse_tree(stored_item(i, status_of(i)))) << i;

    auto saved = call("saveItem", R"({"type":"task","title":" Buy milk ","content":"Milk","taskDay":"2026-12-24"})");
    ASSERT_TRUE(saved.ok) << saved.text;
    EXPECT_EQ(json::parse_tree(saved.text).at("title"), "Buy milk");
    after = stored();
    // The new item first; the oldest archived one made room; every other element stays.
    ASSERT_EQ(after.size(), 61u);
    EXPECT_EQ(after[0].at("title"), "Buy milk");
    // item-0 went as the new item took the front, so the others keep their indexes: 61 - 1 + 1 =
    // 61. One save lets one archived item go; it does not bring the file down to 50.
    EXPECT_EQ(after[1], json::parse_tree(stored_item(1, "archived")));
    EXPECT_EQ(after[59], json::parse_tree(stored_item(59)));
    EXPECT_EQ(after[60], json::parse_tree(R"({"id":"damaged","type":"someday"})"));
    EXPECT_EQ(json::parse_tree(testing_support::read_file_bytes(file())).at("theme"), "dark");

    auto missing = call("archiveItem", R"(["nope"])");
    EXPECT_EQ(missing.text, "NOT_FOUND Voice Inbox item not found: nope");
}

// With an object stored, the inbox reads as empty but both writes fail, since a fresh list would
// wipe out what is there. Bytes are compared, so even a rewrite with equal content would show.
TEST_F(VoiceInboxDomain, AStoredValueThatIsNotAListIsNeverReplaced) {
    store(R"({"not":"a list"})");
    const std::string before = testing_support::read_file_bytes(file());
    EXPECT_EQ(call("listItems").text, "[]");
    EXPECT_FALSE(call("saveItem", R"({"type":"note","title":"t","content":"c"})").ok);
    EXPECT_FALSE(call("archiveItem", R"({"itemId":"a"})").ok);
    EXPECT_EQ(testing_support::read_file_bytes(file()), before);
    auto empty = call("prepareExport", R"({"target":"markdown"})");
    EXPECT_EQ(json::parse_tree(empty.text).at("text"), "# Voice Inbox\n");
}

TEST_F(VoiceInboxDomain, StoredItemsInTheirArrayForm) {
    // Nine elements read (no exportedAt, no taskDay); four do not (transcript, at 5, is required)
    // and stay on disk as they are.
    store(R"([["a","note","Nine","c",null,"","new","2026-12-19T08:00:00+00:00","2026-12-19T08:00:00+00:00"],)"
          R"(["b","note","Four","c"]])");
    auto listed = json::parse_tree(call("listItems").text);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].at("title"), "Nine");
    EXPECT_TRUE(listed[0].at("exportedAt").is_null());
    ASSERT_TRUE(call("archiveItem", R"({"itemId":"a"})").ok);
    EXPECT_EQ(stored()[1], json::parse_tree(R"(["b","note","Four","c"])"));
    // Archiving wrote this element back in object form; a lookup by name would throw on an array.
    EXPECT_EQ(stored()[0].at("status"), "archived");
    auto four = json::from_value<voice_data::VoiceInboxItem>(json::parse_tree(R"(["b","note","Four","c"])"));
    ASSERT_FALSE(four);
    // The number is the index of the first required value that is absent, not the count given.
    // Four values fill 0 to 3, payload at 4 may be absent and transcript at 5 may not, hence 5.
    EXPECT_EQ(four.error().message(), "invalid length 5, expected struct VoiceInboxItem with 11 elements");
}

// A stored item as the inbox reads it from the settings file's value tree: "ok" and the item
// written back, or the reading's error text.
std::string read_stored_item(std::string_view value) {
    auto item = json::from_value<voice_data::VoiceInboxItem>(json::parse_tree(value));
    if (!item) return item.error().message();
    return "ok " + json::to_text(*item);
}

TEST(VoiceInboxStoredItem, ReaderTable) {
    // The eight required members, without braces, so that a row can put further members in front.
    constexpr std::string_view kBase =
        R"("id":"a","type":"note","title":"T","content":"C","transcript":"s","status":"new",)"
        R"("createdAt":"2026-12-19T08:00:00+00:00","updatedAt":"2026-12-19T08:00:00+00:00")";
    const std::string base = "{" + std::string(kBase) + "}";
    // What an accepted row writes back: a null payload goes in before transcript and two nulls go
    // at the end. Members come out in this order whatever the order of the input.
    const std::string written =
        "ok {" + std::string(kBase).insert(std::string(kBase).find(R"("transcript")"), R"("payload":null,)") +
        R"(,"exportedAt":null,"taskDay":null})";
    // Left without its closing bracket, so a row can close it at eleven values or add a twelfth
    // first.
    const std::string eleven = R"(["a","note","T","C",null,"s","new","2026-12-19T08:00:00+00:00",)"
                               R"("2026-12-19T08:00:00+00:00",null,null)";
    struct Row {
        std::string input;
        std::string expected;
    };
    // Two rows have two faults and pin which one is reported, so changing the order of the checks
    // changes these texts. A null where a string is required is a type error, not a missing field.
    const Row rows[] = {
        // payload, exportedAt and taskDay left out: none of them.
        {base, written},
        // A null payload is no payload; members the record does not declare are dropped.
        {R"({"payload":null,"colour":"red",)" + std::string(kBase) + "}", written},
        {R"({"exportedAt":null,"taskDay":null,)" + std::string(kBase) + "}", written},
        // The first missing required member in table order is named: title before status.
        {R"({"id":"a","type":"note","content":"C","transcript":"s","createdAt":"x","updatedAt":"y"})",
         "missing field `title`"},
        // Members are read in byte order of their names: "content" fails before "type" is read.
        {R"({"id":"a","type":"memo","title":"T","content":7,"transcript":"s","status":"new",)"
         R"("createdAt":"x","updatedAt":"y"})",
         "invalid type: integer `7`, expected a string"},
        {R"({"id":"a","type":"memo","title":"T","content":"C","transcript":"s","status":"new",)"
         R"("createdAt":"x","updatedAt":"y"})",
         "unknown variant `memo`, expected one of `task`, `idea`, `draft`, `note`"},
        {R"({"id":"a","type":"note","title":"T","content":"C","transcript":"s","status":"done",)"
         R"("createdAt":"x","updatedAt":"y"})",
         "unknown variant `done`, expected one of `new`, `reviewed`, `exported`, `archived`"},
        {R"({"id":"a","type":"note","title":"T","content":"C","transcript":null,"status":"new",)"
         R"("createdAt":"x","updatedAt":"y"})",
         "invalid type: null, expected a string"},
        // The array form: eleven values in table order; the last two may be left off.
        {eleven + "]", written},
        {eleven + R"(,"extra"])", "invalid length 12, expected fewer elements in array"},
        {R"(["a","note","T"])", "invalid length 3, expected struct VoiceInboxItem with 11 elements"},
        {R"("a")", "invalid type: string \"a\", expected struct VoiceInboxItem"},
        {"7", "invalid type: integer `7`, expected struct VoiceInboxItem"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.input);
        EXPECT_EQ(read_stored_item(row.input), row.expected);
    }
}

// Runs the input check on its own, without calling the procedure, so accepted rows save nothing
// and no settings file is needed.
TEST_F(VoiceInboxDomain, InputFormsAndTheirErrors) {
    struct Case {
        const char* procedure;
        const char* input;
        const char* answer;  // empty: accepted
    };
    // Leaving a member out and giving it as null are different cases: id, createdAt and taskDay
    // take null, while transcript and itemIds may be left out but not null. In the array form the
    // reported length is again the index of the first required value not given. id at 0 may be
    // absent and type at 1 may not, so both [] and ["x"] report 1. ["markdown"] fails because
    // itemIds has the first place there.
    const Case cases[] = {
        {"saveItem", R"({"title":"t"})", "missing field `type`"},
        {"saveItem", R"({"type":"note","title":"t"})", "missing field `content`"},
        {"saveItem", R"({"type":"later","title":"t","content":"c"})",
         "unknown variant `later`, expected one of `task`, `idea`, `draft`, `note`"},
        {"saveItem", R"({"type":"note","title":null,"content":"c"})", "invalid type: null, expected a string"},
        {"saveItem", R"({"type":"note","title":"t","content":"c","id":null,"createdAt":null,"taskDay":null})", ""},
        {"saveItem", R"({"type":"note","title":"t","content":"c","transcript":null})",
         "invalid type: null, expected a string"},
        {"saveItem", "[]", "invalid length 1, expected struct SaveVoiceInboxItemRequest with 8 elements"},
        {"saveItem", R"(["x"])", "invalid length 1, expected struct SaveVoiceInboxItemRequest with 8 elements"},
        {"saveItem", R"([null,"note","t"])",
         "invalid length 3, expected struct SaveVoiceInboxItemRequest with 8 elements"},
        {"saveItem", R"([null,"note","t","c"])", ""},
        {"saveItem", R"([null,"note","t","c",null,"heard"])", ""},
        {"saveItem", R"([null,"note","t","c",null,"",null,null])", ""},
        {"saveItem", R"([null,"note","t","c",null,"",null,null,1])",
         "invalid length 9, expected fewer elements in array"},
        {"archiveItem", "[]", "invalid length 0, expected struct ArchiveVoiceInboxItemInput with 1 element"},
        {"archiveItem", "{}", "missing field `itemId`"},
        {"prepareExport", R"({"target":"markdown"})", ""},
        {"prepareExport", R"({"itemIds":null,"target":"markdown"})", "invalid type: null, expected a sequence"},
        {"prepareExport", R"(["markdown"])", "invalid type: string \"markdown\", expected a sequence"},
        {"prepareExport", R"({"target":"pdf"})", "unknown variant `pdf`, expected `clipboard` or `markdown`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.procedure) + " " + c.input);
        const auto* entry = router_.find(std::string("voiceInbox.") + c.procedure);
        ASSERT_NE(entry, nullptr);
        auto checked = entry->check_input(json::parse_tree(c.input));
        if (std::string(c.answer).empty()) {
            EXPECT_TRUE(checked) << checked.error();
        } else {
            ASSERT_FALSE(checked);
            EXPECT_EQ(checked.error(), c.answer);
        }
    }
}

// Takes one database through import, refused saves, an accepted save and the feedback list. The
// steps build on each other: the imported term is the one the later save switches off.
TEST(VoicePersonalizationDomains, DictionaryWaitsForItsHydrationSavesWholeListsAndFeedbackIsTheConfirmedOnes) {
    platform::fakes::TempDir home;
    const auto db_file = home.path() / "dorvik.db";
    auto pool = database::DbPool::connect(db_file).value();
    Runtime runtime({.workers = 2, .blocking_threads = 2});
    voice_data::VoicePersonalizationParts parts;
    // A coroutine lambda keeps its captures in the closure and not in the coroutine's frame, so
    // this function object has to stay alive until the await is done. It holds its own shared
    // pointer to the pool.
    parts.open_pool = [pool]() -> asio::awaitable<Result<std::shared_ptr<database::DbPool>>> { co_return pool; };
    // One legacy term with an empty id and spaces around its phrase; the import trims the phrase.
    parts.legacy_dictionary = [] {
        return std::optional(voice_data::LegacyVoiceDictionaryConfig{{{"", " Orvane ", true, 2.0f}}});
    };
    parts.dictionary = std::make_shared<voice_data::VoiceDictionaryState>();
    parts.blocking = runtime.blocking_executor();
    parts.clock = [] { return std::chrono::steady_clock::time_point{}; };
    auto personalization = std::make_shared<voice_data::VoicePersonalizationRuntime>(std::move(parts));
    surfaces::ProcedureRouter router;
    router.provide("voiceDictionary", voice_dictionary_procedures(personalization));
    router.provide("voiceMemory", voice_memory_procedures(personalization));

    // Nothing hydrated yet: the read itself waits for the import.
    auto config = surfaces::testing::call_on(runtime.executor(), router, "voiceDictionary.getConfig");
    ASSERT_TRUE(config.ok) << config.text;
    const auto entries = json::parse_tree(config.text).at("entries");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].at("phrase"), "Orvane");

    // A list with one bad entry is refused whole, before anything is merged or written.
    const auto rows_before = run_sqlite3(db_file, "SELECT id, phrase, enabled FROM voice_vocabulary_terms;");
    // Each list starts with an entry that is fine on its own. The faults are a missing phrase, a
    // usageCount of 4294967296, which is 2^32 and one more than 32 unsigned bits hold, and a
    // string in place of a boolean.
    for (const char* bad : {R"({"entries":[{"phrase":"kept"},{"id":"x"}]})",
                            R"({"entries":[{"phrase":"kept"},{"phrase":"y","usageCount":4294967296}]})",
                            R"({"entries":[{"phrase":"kept","enabled":"yes"}]})"}) {
        SCOPED_TRACE(bad);
        auto refused = surfaces::testing::call_on(runtime.executor(), router, "voiceDictionary.setConfig", bad);
        EXPECT_FALSE(refused.ok);
        EXPECT_EQ(refused.status, 400);
        EXPECT_EQ(refused.text.rfind("BAD_REQUEST Bad request: ", 0), 0u) << refused.text;
    }
    auto missing = surfaces::testing::call_on(runtime.executor(), router, "voiceDictionary.setConfig",
                                              R"({"entries":[{"phrase":"kept"},{"id":"x"}]})");
    EXPECT_EQ(missing.text, "BAD_REQUEST Bad request: missing field `phrase`");
    EXPECT_EQ(run_sqlite3(db_file, "SELECT id, phrase, enabled FROM voice_vocabulary_terms;"), rows_before);

    // A save answers the merged list; the term it leaves out stays, switched off, and the read
    // that follows sees the same list.
    auto saved = surfaces::testing::call_on(runtime.executor(), router, "voiceDictionary.setConfig",
                                            R"({"entries":[{"phrase":"  deep   learning "}]})");
    ASSERT_TRUE(saved.ok) << saved.text;
    const auto saved_entries = json::parse_tree(saved.text).at("entries");
    ASSERT_EQ(saved_entries.size(), 2u);
    // Both at position 0, so by phrase, byte by byte.
    EXPECT_EQ(saved_entries[0].at("phrase"), "Orvane");
    // Orvane is first because O is 0x4F and d is 0x64. It was imported switched on and is off now
    // because the save did not name it.
    EXPECT_EQ(saved_entries[0].at("enabled"), false);
    // Runs of spaces inside the phrase shrink to one and the ends are trimmed. The entry came
    // without an id and is given one of 36 characters, the length of a UUID in text form.
    EXPECT_EQ(saved_entries[1].at("phrase"), "deep learning");
    EXPECT_EQ(saved_entries[1].at("enabled"), true);
    EXPECT_EQ(saved_entries[1].at("id").get<std::string>().size(), 36u);
    EXPECT_EQ(surfaces::testing::call_on(runtime.executor(), router, "voiceDictionary.getConfig").text, saved.text);
    // The declared type describes both what was saved and what was refused.
    router.describe("voiceDictionary", voice_dictionary_types());
    const auto& declared = *router.find("voiceDictionary.setConfig")->input_type;
    EXPECT_EQ(declared.collection(), (std::vector<std::string>{"VoiceDictionaryConfig", "VoiceDictionaryEntry"}));
    EXPECT_EQ(testing_support::declared_type_verdict(
                  declared, {json::parse_tree(saved.text), json::parse_tree(R"({"entries":[{"phrase":"a"}]})")}),
              "ok");
    // The same fault as in a refused save above, an id without a phrase: the declared type and the
    // reader have to agree on it.
    EXPECT_NE(testing_support::declared_type_verdict(declared, {json::parse_tree(R"({"entries":[{"id":"x"}]})")}),
              "ok");
    EXPECT_EQ(run_sqlite3(db_file, "SELECT phrase, enabled FROM voice_vocabulary_terms ORDER BY phrase;"),
              "Orvane|0\ndeep learning|1\n");

    // An INSERT prints nothing, so success is an empty output. Two rows must stay out of the list:
    // edit is of another kind, and blank has an original text of spaces alone.
    ASSERT_EQ(run_sqlite3(db_file,
                          "INSERT INTO voice_memory_feedback_events (id, source_window, feedback_kind, original_text, "
                          "final_text, status, created_at) VALUES "
                          "('old', 'main', 'confirm', 'a', 'A', 'pending', '2026-12-01T00:00:00+00:00'),"
                          "('new', 'main', 'confirm', 'b', 'B', 'pending', '2026-12-02T00:00:00+00:00'),"
                          "('edit', 'main', 'edit', 'c', 'C', 'pending', '2026-12-03T00:00:00+00:00'),"
                          "('blank', 'main', 'confirm', '  ', 'D', 'pending', '2026-12-04T00:00:00+00:00');"),
              "");
    auto events = surfaces::testing::call_on(runtime.executor(), router, "voiceMemory.listFeedbackEvents");
    ASSERT_TRUE(events.ok) << events.text;
    const auto listed = json::parse_tree(events.text);
    // The two rows left out are the newest ones, so their absence shows the filter at work and not
    // the order.
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].at("id"), "new");
    EXPECT_EQ(listed[1].at("id"), "old");
    // Compared as text because parsing would lose the order of the members. The INSERT gave no
    // session, and that is answered as an explicit null.
    EXPECT_EQ(events.text.rfind(R"([{"id":"new","sessionId":null,"sourceWindow":"main")", 0), 0u);
    pool->close();
}

// The vocabulary's terms of `chars` "é" each, named apart by a number, as one setConfig input.
std::string vocabulary_input(std::size_t terms, std::size_t chars = 1, std::size_t first = 0) {
    nlohmann::json entries = nlohmann::json::array();
    for (std::size_t i = 0; i < terms; ++i) {
        // The number is part of the length: one term of 101 is "0" and 100 é, 101 characters in
        // 201 bytes. phrase.size() counts bytes, but it is read while the phrase is still ASCII
        // digits, so it equals the characters. A number longer than chars is not cut: with chars
        // 1, term 998 is "998".
        std::string phrase = std::to_string(first + i);
        for (std::size_t c = phrase.size(); c < chars; ++c) phrase += "é";
        entries.push_back({{"phrase", phrase}});
    }
    return nlohmann::json{{"entries", entries}}.dump();
}

TEST(VoicePersonalizationDomains, TheVocabularyRefusesASavePastItsBoundsAndWritesNothing) {
    platform::fakes::TempDir home;
    const auto db_file = home.path() / "dorvik.db";
    auto pool = database::DbPool::connect(db_file).value();
    Runtime runtime({.workers = 2, .blocking_threads = 2});
    voice_data::VoicePersonalizationParts parts;
    parts.open_pool = [pool]() -> asio::awaitable<Result<std::shared_ptr<database::DbPool>>> { co_return pool; };
    parts.legacy_dictionary = [] { return std::optional<voice_data::LegacyVoiceDictionaryConfig>(); };
    parts.dictionary = std::make_shared<voice_data::VoiceDictionaryState>();
    parts.blocking = runtime.blocking_executor();
    parts.clock = [] { return std::chrono::steady_clock::time_point{}; };
    auto personalization = std::make_shared<voice_data::VoicePersonalizationRuntime>(std::move(parts));
    surfaces::ProcedureRouter router;
    router.provide("voiceDictionary", voice_dictionary_procedures(personalization));
    auto set = [&](const std::string& input) {
        return surfaces::testing::call_on(runtime.executor(), router, "voiceDictionary.setConfig", input);
    };
    // max() over an empty table is NULL, which coalesce turns into 0. SQLite's length() counts the
    // characters of a text, not its bytes, so a phrase of 199 bytes shows as 100.
    auto rows = [&] {
        return run_sqlite3(db_file, "SELECT count(*), coalesce(max(length(phrase)), 0) FROM voice_vocabulary_terms;");
    };
    const std::string terms_refusal =
        "CONFLICT The vocabulary keeps at most 1000 terms, switched-off ones included; this save would keep ";

    struct Case {
        std::string what, input;
        int status;
        std::string refusal;  // empty when saved
        std::string rows_after;
    };
    // The cases share one database and must run in this order. Once the 100-character term is
    // saved, 1,001 new terms and that one make 1002: refused. 999 and the old one make 1000, which
    // fits. Names 0 to 999 would add one more, 1001: refused. The last row names 0 to 998 again
    // and adds nothing.
    const Case cases[] = {
        {"a term of 101 characters", vocabulary_input(1, 101), 409,
         "CONFLICT The vocabulary keeps terms of at most 100 characters", "0|0\n"},
        {"a term of 100 characters", vocabulary_input(1, 100), 200, "", "1|100\n"},
        {"1,001 terms", vocabulary_input(1001), 409, terms_refusal + "1002", "1|100\n"},
        // 999 named and the long one left out, switched off: 1,000 kept.
        {"1,000 terms", vocabulary_input(999), 200, "", "1000|100\n"},
        {"one term past 1,000", vocabulary_input(1000), 409, terms_refusal + "1001", "1000|100\n"},
        {"the same 1,000 again", vocabulary_input(999), 200, "", "1000|100\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto answer = set(c.input);
        EXPECT_EQ(answer.status, c.status) << answer.text.substr(0, 200);
        if (!c.refusal.empty()) {
            EXPECT_EQ(answer.text, c.refusal);
        }
        EXPECT_EQ(rows(), c.rows_after);
    }
    // The list held in memory agrees with the table: 999 terms switched on and one switched off.
    EXPECT_EQ(personalization->dictionary()->entries().size(), 1000u);
}

}  // namespace
}  // namespace orvane::voice_data

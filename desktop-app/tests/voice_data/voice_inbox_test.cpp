/*
 * Checks the inbox store over a settings file in a temporary directory, and the inbox's parsing,
 * normalizing, title and export functions without a store. Store tests mostly put raw JSON text in
 * the file, call the store, and then look at the file by its bytes or through a Python script, so
 * the result is not judged by the program's own JSON code. The store and the fixture share one
 * settings object, which lets a test write another key beside the inbox. Several tests need
 * /usr/bin/python3, and the schema and export tests also need its jsonschema and markdown modules.
 */
#include "voice_data/voice_inbox.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "platform/testing/fakes.hpp"
#include "../support/form_rows.hpp"
#include "voice_data_support.hpp"

namespace orvane::voice_data {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so the before-and-after comparisons are
// made on files a test has already written.
std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The output of /usr/bin/python3 running `script` with `args`.
std::string python(const std::string& script, const std::vector<std::string>& args, const fs::path& dir) {
    const fs::path file = dir / "check.py";
    std::ofstream(file) << script;
    // Each argument is put between single quotes for the shell and so must not contain one; double
    // quotes, backslashes and newlines reach Python as they are. Standard error is joined to the
    // output, so a traceback shows up in the failed comparison. If the pipe cannot be opened, the
    // result is an empty string.
    std::string command = "/usr/bin/python3 '" + file.string() + "'";
    for (const auto& arg : args) command += " '" + arg + "'";
    command += " 2>&1";
    std::string output;
    if (std::FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
        pclose(pipe);
    }
    return output;
}

// Members are built in declared order: settings takes its path from dir, and store takes settings.
// Moving store above settings would hand it a pointer that is not built yet.
class VoiceInboxTest : public ::testing::Test {
protected:
    fs::path settings_file() const { return dir.path() / "config" / "settings.json"; }
    void write_settings(const std::string& text) {
        fs::create_directories(settings_file().parent_path());
        std::ofstream(settings_file()) << text;
    }
    // Sets the three required fields and leaves the rest at their defaults; a test that needs an
    // id, a day or a creation time sets it afterwards.
    SaveVoiceInboxItemRequest request(VoiceInboxItemType type, std::string title, std::string content) {
        SaveVoiceInboxItemRequest r;
        r.type = type;
        r.title = std::move(title);
        r.content = std::move(content);
        return r;
    }
    std::string stored_item(const std::string& id, const std::string& created, const std::string& status = "new") {
        return R"({"id":")" + id + R"(","type":"note","title":"t","content":"c","transcript":"","status":")" + status +
               R"(","createdAt":")" + created + R"(","updatedAt":")" + created + R"("})";
    }

    platform::fakes::TempDir dir;
    std::shared_ptr<settings_store::SettingsStore> settings = std::make_shared<settings_store::SettingsStore>(
        std::make_shared<platform::fakes::FakeAppDirectories>(dir.path()));
    VoiceInboxStore store{settings};
};

// The bad element has no status, so the store cannot read it, and it has nested values that would
// show a change. The file goes from a, bad, b to new, a, bad, b: a save puts its item in front,
// and archiving changes a where it stands. That makes four elements with bad at index 2.
TEST_F(VoiceInboxTest, ABadElementIsSkippedAndKeptInPlaceThroughSaveAndArchive) {
    const std::string bad = R"({"id":"bad","type":"note","title":"no status","content":"c","transcript":"",)"
                            R"("createdAt":"2026-01-02","updatedAt":"x","extra":{"kept":[1,2.5,"\u00e9"]}})";
    write_settings(R"({"theme":"dark","voice_inbox_items":[)" + stored_item("a", "2026-01-01") + "," + bad + "," +
                   stored_item("b", "2026-01-03") + "]}");
    auto listed = store.list_voice_inbox_items();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].id, "b");
    ASSERT_TRUE(store.save_voice_inbox_item(request(VoiceInboxItemType::idea, "New idea", "body")));
    ASSERT_TRUE(store.archive_voice_inbox_item("a"));
    // Python compares parsed values, so é may be stored as an escape or as the character itself.
    const std::string check = R"(
import json, sys
items = json.load(open(sys.argv[1]))["voice_inbox_items"]
bad = json.loads(sys.argv[2])
print(len(items), [i.get("id") for i in items].index("bad"), items[2] == bad, json.load(open(sys.argv[1]))["theme"])
)";
    EXPECT_EQ(python(check, {settings_file().string(), bad}, dir.path()), "4 2 True dark\n");
}

TEST_F(VoiceInboxTest, AValueThatIsNotAListIsNeverReplaced) {
    write_settings(R"({"voice_inbox_items": {"not": "a list"}})");
    const std::string before = read_bytes(settings_file());
    EXPECT_TRUE(store.list_voice_inbox_items().empty());
    auto saved = store.save_voice_inbox_item(request(VoiceInboxItemType::note, "t", "c"));
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.error().message().find("not a list"), std::string::npos);
    auto archived = store.archive_voice_inbox_item("x");
    ASSERT_FALSE(archived);
    EXPECT_EQ(read_bytes(settings_file()), before);
}

// A save changes the stored list as a whole, so two that overlapped without exclusion could drop
// an item, and the theme writer works on the same file. 8 savers of 5 items make 40, under the
// limit of 50, so no item is let go by rule.
TEST_F(VoiceInboxTest, EightSaversBesideAnotherKeysWriterLoseNothing) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < 5; ++i) {
                auto saved = store.save_voice_inbox_item(
                    request(VoiceInboxItemType::note, "t" + std::to_string(t) + "-" + std::to_string(i), "c"));
                EXPECT_TRUE(saved) << saved.error().message();
            }
        });
    }
    threads.emplace_back([this] {
        for (int i = 0; i < 20; ++i) EXPECT_TRUE(settings->write_setting<std::string>("theme", std::to_string(i)));
    });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(store.list_voice_inbox_items().size(), 40u);
    EXPECT_EQ(settings->read_setting<std::string>("theme"), "19");
}

// At the limit a save trades the oldest archived item for the new one, until no archived item is
// left. The file starts with 50 items, of which i0 and i1 are archived.
TEST_F(VoiceInboxTest, FiftyItemRules) {
    std::string items;
    for (int i = 0; i < 50; ++i) {
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "2026-01-01T00:00:%02d+00:00", i);
        items += (i ? "," : "") + stored_item("i" + std::to_string(i), stamp, i < 2 ? "archived" : "new");
    }
    write_settings(R"({"voice_inbox_items":[)" + items + "]}");
    // Past 50: the oldest archived item goes, even before an older new one.
    auto first = request(VoiceInboxItemType::note, "older than all", "c");
    // Dated before the stored items: if age alone decided, this new item would be the one to go,
    // and not i0.
    first.created_at = "2000-01-01T00:00:00+00:00";
    ASSERT_TRUE(store.save_voice_inbox_item(first));
    auto listed = store.list_voice_inbox_items();
    ASSERT_EQ(listed.size(), 50u);
    for (const auto& item : listed) EXPECT_NE(item.id, "i0");
    // This save uses up i1, leaving 48 of the first items and the two new ones, none of them
    // archived.
    ASSERT_TRUE(store.save_voice_inbox_item(request(VoiceInboxItemType::note, "second", "c")));
    // 50 live items now: the next one is refused and the file stays.
    const std::string before = read_bytes(settings_file());
    auto full = store.save_voice_inbox_item(request(VoiceInboxItemType::note, "third", "c"));
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().message(), "Voice Inbox is full");
    EXPECT_EQ(read_bytes(settings_file()), before);
}

// A file may hold more than the 50 that are listed. i59 is the last of the 60 and is archived
// already, so the call changes no status; the point is that the ten beyond the cut are written
// back too.
TEST_F(VoiceInboxTest, ALongerStoredListIsShownCutButNeverCutOnDisk) {
    std::string items;
    for (int i = 0; i < 60; ++i)
        items += (i ? "," : "") + stored_item("i" + std::to_string(i), "2026-01-01", "archived");
    write_settings(R"({"voice_inbox_items":[)" + items + "]}");
    EXPECT_EQ(store.list_voice_inbox_items().size(), 50u);
    ASSERT_TRUE(store.archive_voice_inbox_item("i59"));
    EXPECT_EQ(python("import json,sys; print(len(json.load(open(sys.argv[1]))['voice_inbox_items']))",
                     {settings_file().string()}, dir.path()),
              "60\n");
}

// A task day is read as year-month-day with a one- or two-digit month and day, and stored padded;
// what names no real day is dropped without an error. The stored file holds the padded form.
TEST_F(VoiceInboxTest, TaskDaysAreReadWithShortMonthsAndDaysAndStoredPadded) {
    // Shape and calendar are both checked. 2024-2-29 is kept and 2025-2-29 is dropped, as 2024 is
    // a leap year; 2026-003-05 fails for a three-digit month, 2026--5 for an empty one and 26-3-5
    // for a short year.
    const struct {
        const char* given;
        std::optional<std::string> stored;
    } rows[] = {
        {"2026-3-5", "2026-03-05"},    {" 2026-3-05 ", "2026-03-05"}, {"2026-12-4", "2026-12-04"},
        {"2026-03-05", "2026-03-05"},  {"2024-2-29", "2024-02-29"},   {"2025-2-29", std::nullopt},
        {"2026-02-30", std::nullopt},  {"2026-13-1", std::nullopt},   {"2026-0-1", std::nullopt},
        {"2026-003-05", std::nullopt}, {"2026-3-5x", std::nullopt},   {"2026--5", std::nullopt},
        {"26-3-5", std::nullopt},      {"tomorrow", std::nullopt},    {"", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.given);
        auto task = request(VoiceInboxItemType::task, "Plan", "Plan trip");
        task.task_day = row.given;
        auto saved = store.save_voice_inbox_item(task);
        ASSERT_TRUE(saved) << saved.error().message();
        EXPECT_EQ(saved->task_day, row.stored);
        // A save puts its item first, so index 0 is this row's item although earlier rows stay in
        // the file. A dropped day is stored as null, which Python prints as None; a missing key
        // would raise an error instead.
        EXPECT_EQ(python("import json,sys; print(json.load(open(sys.argv[1]))['voice_inbox_items'][0]['taskDay'])",
                         {settings_file().string()}, dir.path()),
                  row.stored.value_or("None") + "\n");
    }
}

TEST_F(VoiceInboxTest, SaveRulesAndArchive) {
    // Both fields are blank here and the title is the one reported, so it is checked first.
    auto blank = store.save_voice_inbox_item(request(VoiceInboxItemType::note, "  ", ""));
    EXPECT_EQ(blank.error().message(), "Voice Inbox title cannot be empty");
    EXPECT_EQ(store.save_voice_inbox_item(request(VoiceInboxItemType::note, "t", " ")).error().message(),
              "Voice Inbox content cannot be empty");
    auto task = request(VoiceInboxItemType::task, "Plan", "Plan trip");
    task.task_day = "2026-02-30";
    auto saved = store.save_voice_inbox_item(task);
    ASSERT_TRUE(saved);
    EXPECT_FALSE(saved->task_day);
    EXPECT_EQ(saved->id.size(), 36u);
    // Saving under the id of a stored item replaces that item, so the count below stays at 1.
    task.task_day = " 2026-02-28 ";
    task.id = saved->id;
    auto again = store.save_voice_inbox_item(task);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->task_day, "2026-02-28");
    EXPECT_EQ(store.list_voice_inbox_items().size(), 1u);
    auto draft = request(VoiceInboxItemType::draft, "d", "c");
    draft.task_day = "2026-02-28";
    EXPECT_FALSE(store.save_voice_inbox_item(draft)->task_day);
    // The id is matched as given, without trimming: with one trailing space it is not found.
    EXPECT_EQ(store.archive_voice_inbox_item(saved->id + " ").error().message(),
              "Voice Inbox item not found: " + saved->id + " ");
    auto archived = store.archive_voice_inbox_item(saved->id);
    ASSERT_TRUE(archived);
    // The draft was saved after the task and comes first, so the archived task is at index 1.
    EXPECT_EQ(archived->at(1).status, VoiceInboxItemStatus::archived);
    // Written with every key, nulls included.
    const std::string text = json::to_text(archived->at(1));
    EXPECT_NE(text.find(R"("exportedAt":null)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("status":"archived")"), std::string::npos) << text;
}

using form_rows::check_form_rows;
using form_rows::FormRow;

TEST(VoiceInboxItemTypeForm, FourLowerCaseNames) {
    // A row is the input, whether it is accepted, and then the text written back or the error. A
    // name may also come as a map with that name as its one key and null as its value, and is
    // written back as a plain string. Two keys, or a value other than null, are refused, and names
    // are case-sensitive.
    const FormRow rows[] = {
        {R"("task")", true, R"("task")"},
        {R"("note")", true, R"("note")"},
        {R"({"idea":null})", true, R"("idea")"},
        {R"("Task")", false, "unknown variant `Task`, expected one of `task`, `idea`, `draft`, `note`"},
        {R"({"idea":null,"note":null})", false, "invalid value: map, expected map with a single key"},
        {R"({"idea":1})", false, "invalid type: integer `1`"},
        {R"(1)", false, "invalid type: integer `1`, expected string or map"},
    };
    check_form_rows<VoiceInboxItemType>(rows);
}

// The stored word is a C++ keyword that no enumerator can have as its name, so the text form has
// to be spelled out apart from the code's own name.
TEST(VoiceInboxItemStatusForm, FreshIsSpelledNew) {
    const FormRow rows[] = {
        {R"("new")", true, R"("new")"},
        {R"("archived")", true, R"("archived")"},
        {R"({"reviewed":null})", true, R"("reviewed")"},
        {R"("fresh")", false, "unknown variant `fresh`, expected one of `new`, `reviewed`, `exported`, `archived`"},
        {R"(null)", false, "invalid type: null, expected string or map"},
    };
    check_form_rows<VoiceInboxItemStatus>(rows);
}

// With two names the error joins them by "or", without the "one of" used for four. An empty map
// fails like one with two keys.
TEST(VoiceInboxExportTargetForm, ClipboardOrMarkdown) {
    const FormRow rows[] = {
        {R"("clipboard")", true, R"("clipboard")"},
        {R"({"markdown":null})", true, R"("markdown")"},
        {R"("file")", false, "unknown variant `file`, expected `clipboard` or `markdown`"},
        {R"({})", false, "invalid value: map, expected map with a single key"},
    };
    check_form_rows<VoiceInboxExportTarget>(rows);
}

TEST(VoiceInboxRules, TaskLines) {
    // A missing text means that the line gives no item. Bullets go first, then one box, then the
    // spaces around what is left: "  •  [X]  Done " becomes "Done", checked.
    const std::tuple<std::string, std::optional<std::string>, bool> cases[] = {
        {"- [ ] Buy milk", "Buy milk", false},
        {"* [x] Call the bank", "Call the bank", true},
        {"  •  [X]  Done ", "Done", true},
        {"•   ", std::nullopt, false},
        {"", std::nullopt, false},
        {"- - [ ] x", "x", false},
        {"[x]", std::nullopt, false},  // the mark is taken and nothing is left
        {"plain", "plain", false},
        {"[ ]", std::nullopt, false},
    };
    for (const auto& [line, text, completed] : cases) {
        auto parsed = parse_checklist_line(line);
        ASSERT_EQ(parsed.has_value(), text.has_value()) << line;
        if (!parsed) continue;
        EXPECT_EQ(parsed->text, *text) << line;
        EXPECT_EQ(parsed->completed, completed) << line;
    }
}

// Bullets and boxes: every leading "-", "*", "\u2022" and white space (Unicode's) goes, then a
// box of " ", "x" or "X" gives the checked state; any other line that is left is its own text.
TEST(VoiceInboxRules, ChecklistMarks) {
    struct Case {
        std::string_view line;
        std::optional<std::string_view> text;
        bool checked = false;
    };
    // A box needs one space, x or X between its brackets, so [y] and [] stay as text. It counts at
    // the start alone, as "a - [x] b" shows, and needs no space after it, as "[X]bread" shows. The
    // row with eggs uses U+3000, U+00A0 and U+2003, which a test for ASCII spaces would leave in.
    const Case cases[] = {
        {"- [x] milk", "milk", true},
        {"* [ ] milk", "milk", false},
        {"\u2022 milk", "milk", false},
        {"[X]", std::nullopt},
        {"-", std::nullopt},
        {" \t ", std::nullopt},
        {"[y] milk", "[y] milk", false},
        {"--- milk", "milk", false},
        {"-*\u2022 - [X]bread ", "bread", true},
        {"\u3000-\u00a0[ ]\u2003eggs\u3000", "eggs", false},
        {"[x]  ", std::nullopt},
        {"[]", "[]", false},
        {"a - [x] b", "a - [x] b", false},
    };
    for (const Case& c : cases) {
        auto parsed = parse_checklist_line(c.line);
        ASSERT_EQ(parsed.has_value(), c.text.has_value()) << c.line;
        if (!parsed) continue;
        EXPECT_EQ(parsed->text, *c.text) << c.line;
        EXPECT_EQ(parsed->completed, c.checked) << c.line;
    }
}

TEST(VoiceInboxRules, TaskLinesOfAText) {
    // Both line endings are taken, so A has no trailing carriage return. The empty line and the
    // lone bullet give no item.
    const auto items = parse_task_lines("- [x] A\r\n\n* [ ] B\n\u2022 C\n-\n");
    const std::vector<VoiceInboxTaskItem> expected = {{"A", true}, {"B", false}, {"C", false}};
    EXPECT_EQ(items, expected);
    EXPECT_TRUE(parse_task_lines("[x]").empty());
}

TEST(VoiceInboxRules, ExcerptKeywordsKeepCaseAndStopAtTwelve) {
    VoiceInboxExcerptPayload given;
    // Keywords are trimmed, empty ones are dropped and repeats are removed by exact match, keeping
    // the first: " a " and "a" are one keyword, "A" is another.
    given.keywords = {" a ", "a", "A", "", "b"};
    auto note = normalize_voice_inbox_excerpt(given, "", "", "");
    ASSERT_TRUE(note);
    EXPECT_EQ(std::get<VoiceInboxExcerptPayload>(note->value).keywords, (std::vector<std::string>{"a", "A", "b"}));

    given.keywords.clear();
    for (int i = 0; i < 14; ++i) given.keywords.push_back("k" + std::to_string(i));
    note = normalize_voice_inbox_excerpt(given, "", "", "");
    ASSERT_TRUE(note);
    // Refers into note, so note must not be assigned again while kept is in use. Of k0 to k13 the
    // first twelve stay, ending at k11.
    const auto& kept = std::get<VoiceInboxExcerptPayload>(note->value).keywords;
    ASSERT_EQ(kept.size(), 12u);
    EXPECT_EQ(kept.back(), "k11");

    // White space counts as nothing: with blank fields and blank fallback texts there is no
    // payload at all, rather than an empty one.
    VoiceInboxExcerptPayload blank;
    blank.source = "  ";
    blank.summary = "\t";
    blank.keywords = {" "};
    EXPECT_FALSE(normalize_voice_inbox_excerpt(blank, "", "", ""));
}

TEST(VoiceInboxRules, PayloadsFitTheirType) {
    // Without a payload, a task gets its items from the content, one for each line that parses.
    // The empty line and the lone bullet drop out, which leaves two.
    auto task = normalize_voice_inbox_payload(std::nullopt, VoiceInboxItemType::task, "t",
                                              "- [ ] Buy milk\n* [x] Call the bank\r\n\n•  ", "");
    ASSERT_TRUE(task);
    const auto& lines = std::get<VoiceInboxTaskPayload>(task->value).items;
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].text, "Call the bank");
    EXPECT_TRUE(lines[1].completed);

    std::vector<VoiceInboxTaskItem> many;
    // The blank item is dropped before the cap of 20 is applied: 25 items become 24, the first 20
    // are kept, and index 3 holds "item 4".
    for (int i = 0; i < 25; ++i) many.push_back({i == 3 ? "   " : "item " + std::to_string(i), false});
    auto capped = normalize_voice_inbox_payload(VoiceInboxPayload{VoiceInboxTaskPayload{many}},
                                                VoiceInboxItemType::task, "t", "c", "");
    EXPECT_EQ(std::get<VoiceInboxTaskPayload>(capped->value).items.size(), 20u);
    EXPECT_EQ(std::get<VoiceInboxTaskPayload>(capped->value).items[3].text, "item 4");

    // A payload of a kind that does not fit the item's type is set aside, and one that fits is
    // built from the content.
    auto idea = normalize_voice_inbox_payload(VoiceInboxPayload{VoiceInboxTaskPayload{many}}, VoiceInboxItemType::idea,
                                              "t", "the idea", "");
    EXPECT_EQ(std::get<VoiceInboxMarkdownPayload>(idea->value).markdown, "the idea");

    VoiceInboxExcerptPayload given;
    // Indexes 0, 3, 6, 9 and 12 give " dup ", so the 15 keywords come down to one "dup" and 10
    // others, 11 in all and under the cap of 12. Title, content and transcript fill the fields
    // this payload leaves empty.
    for (int i = 0; i < 15; ++i) given.keywords.push_back(i % 3 == 0 ? " dup " : "k" + std::to_string(i));
    auto note =
        normalize_voice_inbox_payload(VoiceInboxPayload{given}, VoiceInboxItemType::note, "Title", "Body", "heard");
    const auto& excerpt = std::get<VoiceInboxExcerptPayload>(note->value);
    EXPECT_EQ(excerpt.source_title, "Title");
    EXPECT_EQ(excerpt.summary, "Body");
    EXPECT_EQ(excerpt.original_text, "heard");
    EXPECT_EQ(excerpt.keywords.size(), 11u);  // 15 minus 4 repeats of "dup"
    EXPECT_EQ(excerpt.keywords[0], "dup");
}

TEST(VoiceInboxRules, CaptureTitles) {
    std::string long_line;
    for (int i = 0; i < 40; ++i) long_line += "字";
    // A title comes from the first line that is not blank, without its heading or list marks, up
    // to the end of the first sentence. A line of marks alone gives a fixed title and does not
    // move on to the second line. The long line is 40 characters of 3 bytes; the cut falls after
    // 28 characters, 84 bytes, so no character is split.
    const std::pair<std::string, std::string> cases[] = {
        {"## 明天开会！带上报告。", "明天开会"},  {"...", "..."},
        {"- - -\nsecond line", "语音捕捉"},       {"\n\n  * Hello world. More", "Hello world"},
        {long_line, long_line.substr(0, 28 * 3)},
    };
    for (const auto& [body, title] : cases) EXPECT_EQ(derive_capture_title(body), title) << body;
}

TEST_F(VoiceInboxTest, CaptureUsesTheTranscriptWhenTheContentIsBlank) {
    StagedFlashNote note;
    note.type = VoiceInboxItemType::note;
    note.payload = VoiceInboxPayload{VoiceInboxExcerptPayload{}};
    auto empty = store.capture_voice_inbox_item(note, "  ");
    EXPECT_EQ(empty.error().message(), "Voice Inbox capture cannot be empty");
    // With no title and no content in the note, content, transcript and title are all taken from
    // the trimmed transcript.
    auto saved = store.capture_voice_inbox_item(note, " remember the milk ");
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->content, "remember the milk");
    EXPECT_EQ(saved->transcript, "remember the milk");
    EXPECT_EQ(saved->title, "remember the milk");
}

// A second capture under one id succeeds and gives back the first item unchanged, while
// save_voice_inbox_item replaces the item that has the id. The body is changed in between so that
// an overwrite would show.
TEST_F(VoiceInboxTest, ACaptureUnderAnIdThatIsThereWritesNothing) {
    StagedFlashNote note;
    note.type = VoiceInboxItemType::idea;
    note.title = "first";
    note.content = "first body";
    note.payload = VoiceInboxPayload{VoiceInboxMarkdownPayload{"first body"}};
    auto saved = store.capture_voice_inbox_item(note, "", std::string("7f8e0f5e-0000-5000-8000-000000000001"));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->id, "7f8e0f5e-0000-5000-8000-000000000001");
    note.content = "second body";
    auto again = store.capture_voice_inbox_item(note, "", saved->id);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->content, "first body");
    EXPECT_EQ(again->updated_at, saved->updated_at);
    ASSERT_EQ(store.list_voice_inbox_items().size(), 1u);
    // Without an id every capture is a new item.
    ASSERT_TRUE(store.capture_voice_inbox_item(note, ""));
    EXPECT_EQ(store.list_voice_inbox_items().size(), 2u);
}

TEST(VoiceInboxForms, StagedFlashNoteIsClosed) {
    // taskDay may be left out here, though the schema in the next test refuses a sample without
    // it.
    EXPECT_TRUE(read_staged_flash_note(R"({"type":"idea","title":"t","content":"c","payload":{"kind":"markdown",)"
                                       R"("markdown":"m"}})"));
    auto extra = read_staged_flash_note(R"({"type":"idea","title":"t","content":"c","payload":null})");
    ASSERT_FALSE(extra);
    auto unknown = read_staged_flash_note(
        R"({"type":"idea","title":"t","content":"c","taskDay":null,"payload":{"kind":"task"},"mood":1})");
    ASSERT_FALSE(unknown);
    EXPECT_NE(unknown.error().message().find("unknown field `mood`"), std::string::npos) << unknown.error().message();
    auto request = json::from_text<SaveVoiceInboxItemRequest>(R"({"type":"task","title":"t","content":"c"})");
    ASSERT_TRUE(request);
    // A transcript that is left out reads as empty, but an explicit null is refused.
    EXPECT_EQ(request->transcript, "");
    EXPECT_FALSE(json::from_text<SaveVoiceInboxItemRequest>(R"({"type":"task","title":"t","content":"c",)"
                                                            R"("transcript":null})"));
    EXPECT_FALSE(json::from_text<VoiceInboxItem>(R"({"id":"a","type":"Task"})"));
    EXPECT_TRUE(json::from_text<PrepareVoiceInboxExportRequest>(R"({"target":"markdown"})")->item_ids.empty());
}

TEST(VoiceInboxFlashNote, SchemaChecksTheSamplesAsJsonSchemaDoes) {
    platform::fakes::TempDir dir;
    const std::string schema = nlohmann::json(save_flash_note_parameters_schema()).dump();
    EXPECT_EQ(schema, save_flash_note_parameters_schema().dump());
    std::string items21;
    for (int i = 0; i < 21; ++i) items21 += std::string(i ? "," : "") + R"({"text":"x","completed":false})";
    std::string keywords13;
    for (int i = 0; i < 13; ++i) keywords13 += std::string(i ? "," : "") + "\"k\"";
    // check_schema raises if the schema itself is not valid, and the traceback then takes the
    // place of the ok and no words. A space follows each word, which is why the expected text ends
    // in one.
    const std::string check = R"(
import json, sys, jsonschema
schema = json.loads(sys.argv[1])
jsonschema.Draft202012Validator.check_schema(schema)
v = jsonschema.Draft202012Validator(schema)
for sample in sys.argv[2:]:
    print("ok" if v.is_valid(json.loads(sample)) else "no", end=" ")
)";
    const std::string base = R"("type":"task","title":"t","content":"c","taskDay":"2026-03-01",)";
    // In order: an accepted task; then five refused samples, with 21 items, an item already
    // completed, 13 keywords, a title of 121 characters and no taskDay; then an excerpt like the
    // fourth sample but without keywords, which is accepted.
    const std::vector<std::string> samples = {
        "{" + base + R"("payload":{"kind":"task","items":[{"text":"x","completed":false}]}})",
        "{" + base + R"("payload":{"kind":"task","items":[)" + items21 + "]}}",
        "{" + base + R"("payload":{"kind":"task","items":[{"text":"x","completed":true}]}})",
        R"({"type":"note","title":"t","content":"c","taskDay":null,"payload":{"kind":"excerpt","source":null,)"
        R"("sourceTime":null,"sourceTitle":null,"keywords":[)" +
            keywords13 + R"(],"summary":null,"originalText":""}})",
        R"({"type":"note","title":")" + std::string(121, 't') +
            R"(","content":"c","taskDay":null,"payload":{"kind":"markdown","markdown":"m"}})",
        R"({"type":"note","title":"t","content":"c","payload":{"kind":"markdown","markdown":"m"}})",
        R"({"type":"note","title":"t","content":"c","taskDay":null,"payload":{"kind":"excerpt","source":null,)"
        R"("sourceTime":null,"sourceTitle":null,"keywords":[],"summary":null,"originalText":""}})",
    };
    std::vector<std::string> args{schema};
    args.insert(args.end(), samples.begin(), samples.end());
    EXPECT_EQ(python(check, args, dir.path()), "ok no no no no no ok ");
}

TEST(VoiceInboxExport, MarkdownParsesIntoHeadingsAndListItems) {
    VoiceInboxItem task;
    task.id = "a";
    task.type = VoiceInboxItemType::task;
    task.title = "Errands";
    task.created_at = "2026-03-01T08:00:00+00:00";
    task.task_day = "2026-03-02";
    // The spaces at both ends show that the export writes the transcript untrimmed.
    task.transcript = " buy milk and call ";
    task.payload = VoiceInboxPayload{VoiceInboxTaskPayload{{{"first", false}, {"second", true}}}};
    VoiceInboxItem note;
    note.id = "b";
    note.title = "Reading";
    note.created_at = "2026-02-01";
    note.payload =
        VoiceInboxPayload{VoiceInboxExcerptPayload{std::nullopt, std::nullopt, std::nullopt, {}, "short", ""}};
    auto result = render_voice_inbox_export_markdown(VoiceInboxExportTarget::clipboard, {task, note});
    EXPECT_EQ(result.item_count, 2u);
    ASSERT_TRUE(result.text);
    // The blank lines are part of the check, since Markdown uses them to tell where a list or an
    // HTML block ends.
    EXPECT_NE(result.text->find("- Task day: 2026-03-02\n\n- [ ] first\n- [x] second\n\n\n<details>"),
              std::string::npos)
        << *result.text;
    EXPECT_NE(result.text->find("\n\n buy milk and call \n\n</details>\n"), std::string::npos);
    EXPECT_NE(result.text->find("### Summary\n\nshort\n\n\n"), std::string::npos) << *result.text;
    EXPECT_EQ(render_voice_inbox_export_markdown(VoiceInboxExportTarget::markdown, {}).text, "# Voice Inbox\n");

    platform::fakes::TempDir dir;
    // The HTML is wrapped in one root element because an XML document must have exactly one.
    // Markup that is not well formed raises an error, and the comparison fails.
    const std::string check = R"(
import sys, markdown, xml.etree.ElementTree as ET
html = markdown.markdown(sys.argv[1])
root = ET.fromstring("<root>" + html + "</root>")
print([e.text for e in root.iter("h1")], [e.text for e in root.iter("h2")], [e.text for e in root.iter("h3")],
      len(list(root.iter("li"))))
)";
    // The two checklist lines and the task day are among the seven list items.
    EXPECT_EQ(python(check, {*result.text}, dir.path()), "['Voice Inbox'] ['Errands', 'Reading'] ['Summary'] 7\n");
}

}  // namespace
}  // namespace orvane::voice_data

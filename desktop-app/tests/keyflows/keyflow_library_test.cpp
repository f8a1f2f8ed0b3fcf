// The keyflow library over a real settings file in a temporary folder: what listing keeps and
// rewrites, the library operations with their texts, and changes that run side by side.

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/json/record.hpp"
#include "base/json/tree_text.hpp"
#include "keyflows/catalog.hpp"
#include "keyflows/library.hpp"
#include "platform/testing/fakes.hpp"
#include "settings_store/settings_store.hpp"

namespace orvane::keyflows {
namespace {

namespace fs = std::filesystem;

struct LibraryDesk {
    orvane::platform::fakes::TempDir dir;
    std::shared_ptr<settings_store::SettingsStore> settings = std::make_shared<settings_store::SettingsStore>(
        std::make_shared<orvane::platform::fakes::FakeAppDirectories>(dir.path()));
    std::uint64_t clock = 1000;
    int ids = 0;
    std::shared_ptr<KeyflowLibrary> library = std::make_shared<KeyflowLibrary>(
        KeyflowLibrary::Parts{.settings = settings,
                              .now_ms = [this] { return clock; },
                              .new_id = [this] { return "keyflow-" + std::to_string(++ids); }});

    fs::path file() const { return *settings->settings_file_path(); }
    void write_file(const std::string& text) const { std::ofstream(file()) << text; }
    std::string read_file() const {
        std::ifstream in(file());
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    nlohmann::json saved() const { return nlohmann::json::parse(read_file()).value("keyflows", nlohmann::json()); }
};

std::vector<KeyflowStep> one_wait() { return {KeyflowStep{WaitStep{5}}}; }

std::string saved_entry(const std::string& id, const std::string& extra = "") {
    return R"({"id":")" + id + R"(","name":"n","steps":[{"type":"wait","millis":1}],"createdAtMs":1,"updatedAtMs":2)" +
           extra + "}";
}

std::vector<std::string> ids_of(const std::vector<Keyflow>& list) {
    std::vector<std::string> ids;
    for (const auto& keyflow : list) ids.push_back(keyflow.id);
    return ids;
}

// The ids that follow the 15 built-ins.
std::vector<std::string> user_ids_after_catalog(const std::vector<Keyflow>& list) {
    auto ids = ids_of(list);
    ids.erase(ids.begin(), ids.begin() + std::min<std::size_t>(15, ids.size()));
    return ids;
}

TEST(KeyflowLibrary, WithNothingSavedTheListIsTheCatalogAndNothingIsWritten) {
    for (const std::string content : {"", R"({"keyflows":{"a":1}})", R"({"keyflows":"x"})", R"({"keyflows":[]})"}) {
        LibraryDesk desk;
        if (!content.empty()) desk.write_file(content);
        auto list = desk.library->seed_default_keyflows();
        EXPECT_EQ(list.size(), 15u) << content;
        EXPECT_EQ(list.front().id, "builtin-codex-screenshot-area");
        if (content.empty()) {
            EXPECT_FALSE(fs::exists(desk.file()));
        } else {
            EXPECT_EQ(desk.read_file(), content);
        }
    }
}

TEST(KeyflowLibrary, ListingDropsWhatIsNotTheUsersAndRewritesTheFileOnce) {
    LibraryDesk desk;
    desk.write_file(
        R"({"theme":"dark","keyflows":[)" + saved_entry("mine") + "," + saved_entry("builtin-ai-status") + "," +
        saved_entry("builtin-vibe-submit") + "," + saved_entry("other", R"(,"builtIn":true)") + "," +
        saved_entry("  ") + "," + saved_entry(" spaced") + "," +
        R"({"id":"gone","name":"g","createdAtMs":1,"updatedAtMs":1,"steps":[{"type":"if_frontmost","app":{},"thenSteps":[],"elseSteps":[{"type":"activate_agent_binding"}]}]},)" +
        R"({"id":"no-steps","name":"n","createdAtMs":1,"updatedAtMs":1},)" + saved_entry("mine") + "]}");
    auto list = desk.library->seed_default_keyflows();
    ASSERT_EQ(list.size(), 18u);
    EXPECT_EQ(list[9].id, "builtin-ai-status");
    EXPECT_TRUE(list[9].built_in);
    EXPECT_EQ(user_ids_after_catalog(list), (std::vector<std::string>{"mine", " spaced", "mine"}));
    const auto saved = desk.saved();
    ASSERT_EQ(saved.size(), 3u);
    EXPECT_EQ(saved[1]["id"], " spaced");
    EXPECT_FALSE(saved[0].contains("builtIn"));
    EXPECT_EQ(nlohmann::json::parse(desk.read_file())["theme"], "dark");
    const std::string rewritten = desk.read_file();
    desk.library->seed_default_keyflows();
    EXPECT_EQ(desk.read_file(), rewritten);
}

TEST(KeyflowLibrary, CreateUpdateAndDeleteKeepTheirPlacesAndTexts) {
    LibraryDesk desk;
    auto created = desk.library->create_keyflow("  Greet  ", "  says hi ", "lucide:hand", one_wait());
    ASSERT_TRUE(created) << created.error().message;
    EXPECT_EQ(created->id, "keyflow-1");
    EXPECT_EQ(created->name, "Greet");
    EXPECT_EQ(created->description, "says hi");
    EXPECT_EQ(created->created_at_ms, 1000u);
    ASSERT_TRUE(desk.library->create_keyflow("Second", " ", std::nullopt, one_wait()));

    desk.clock = 2000;
    auto updated = desk.library->update_keyflow(" keyflow-1 ", "Hello", "", std::nullopt, one_wait());
    ASSERT_TRUE(updated) << updated.error().message;
    EXPECT_EQ(updated->logo_id, std::nullopt);
    EXPECT_EQ(updated->created_at_ms, 1000u);
    EXPECT_EQ(updated->updated_at_ms, 2000u);
    auto list = desk.library->seed_default_keyflows();
    EXPECT_EQ(user_ids_after_catalog(list), (std::vector<std::string>{"keyflow-1", "keyflow-2"}));
    EXPECT_EQ(list[15].name, "Hello");
    EXPECT_EQ(list[16].description, "");

    using Kind = KeyflowFailure::Kind;
    EXPECT_EQ(desk.library->update_keyflow("builtin-ai-status", " ", "", std::nullopt, one_wait()).error(),
              (KeyflowFailure{Kind::read_only, "System Smart Keys are read-only"}));
    EXPECT_EQ(desk.library->delete_keyflow(" builtin-daily-copy ").error(),
              (KeyflowFailure{Kind::read_only, "System Smart Keys are read-only"}));
    EXPECT_EQ(desk.library->update_keyflow("nobody", "n", "", std::nullopt, one_wait()).error(),
              (KeyflowFailure{Kind::not_found, "Keyflow not found"}));
    EXPECT_EQ(desk.library->update_keyflow("keyflow-1", " ", "", std::nullopt, one_wait()).error(),
              (KeyflowFailure{Kind::invalid, "name is required"}));
    EXPECT_EQ(desk.library->create_keyflow("n", "", " ", one_wait()).error(),
              (KeyflowFailure{Kind::invalid, "logoId is required"}));
    EXPECT_EQ(desk.library->create_keyflow("n", "", std::nullopt, {}).error(),
              (KeyflowFailure{Kind::invalid, "Keyflow must include at least one step"}));
    EXPECT_EQ(desk.library->validate_keyflow_input(" ", one_wait()).error(),
              (KeyflowFailure{Kind::invalid, "name is required"}));
    EXPECT_TRUE(desk.library->validate_keyflow_input("n", one_wait()));

    ASSERT_TRUE(desk.library->delete_keyflow("unknown"));
    EXPECT_EQ(desk.saved().size(), 2u);
    ASSERT_TRUE(desk.library->delete_keyflow(" keyflow-1"));
    EXPECT_EQ(ids_of(desk.library->list_keyflows()), (std::vector<std::string>{"keyflow-2"}));
}

TEST(KeyflowLibrary, SavingDropsCatalogEntries) {
    LibraryDesk desk;
    auto list = merge_with_builtin_keyflows({});
    Keyflow mine = list.front();
    mine.id = "mine";
    mine.built_in = false;
    list.push_back(mine);
    ASSERT_TRUE(desk.library->save_keyflows(list));
    EXPECT_EQ(desk.saved().size(), 1u);
    EXPECT_EQ(collect_keyflow_ids({mine, mine}).size(), 1u);
}

TEST(KeyflowLibrary, TwoCreatesAtOnceAreBothKept) {
    LibraryDesk desk;
    std::vector<std::thread> writers;
    for (int i = 0; i < 2; ++i) {
        writers.emplace_back([&desk, i] {
            for (int n = 0; n < 10; ++n)
                ASSERT_TRUE(desk.library->create_keyflow("w" + std::to_string(i), "", std::nullopt, one_wait()));
        });
    }
    for (auto& writer : writers) writer.join();
    EXPECT_EQ(desk.library->list_keyflows().size(), 20u);
}

TEST(KeyflowLibrary, AChangeNeverWritesOverASettingsFileThatDidNotParse) {
    LibraryDesk desk;
    const std::string damaged = R"({"keyflows":[)" + saved_entry("mine") + R"(], "theme": )";
    desk.write_file(damaged);
    EXPECT_EQ(desk.library->seed_default_keyflows().size(), 15u);
    auto created = desk.library->create_keyflow("n", "", std::nullopt, one_wait());
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().kind, KeyflowFailure::Kind::fault);
    EXPECT_TRUE(created.error().message.starts_with("Failed to read config")) << created.error().message;
    EXPECT_FALSE(desk.library->delete_keyflow("mine"));
    EXPECT_EQ(desk.read_file(), damaged);
}

// `count` type_text steps of `chars` letters each.
std::vector<KeyflowStep> typed_steps(std::size_t count, std::size_t chars) {
    return std::vector<KeyflowStep>(count, KeyflowStep{TypeTextStep{.text = std::string(chars, 'a')}});
}

// The bytes a keyflow takes in the saved list, as compact JSON text.
std::size_t stored_bytes(const nlohmann::json& saved_entry) { return json::dump_tree(saved_entry).size(); }
std::size_t stored_bytes(const Keyflow& keyflow) { return stored_bytes(json::to_value(keyflow)); }

TEST(KeyflowLibrary, AtTheCountBoundACreateIsRefusedAndNothingIsWritten) {
    LibraryDesk desk;
    std::string entries;
    for (std::size_t i = 0; i + 1 < kMostSavedKeyflows; ++i)
        entries += (i ? "," : "") + saved_entry("saved-" + std::to_string(i));
    desk.write_file(R"({"keyflows":[)" + entries + "]}");
    // The 200th is kept, the 201st refused; the built-ins are not counted.
    ASSERT_TRUE(desk.library->create_keyflow("last", "", std::nullopt, one_wait()));
    const std::string full = desk.read_file();
    auto refused = desk.library->create_keyflow("one more", "", std::nullopt, one_wait());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              (KeyflowFailure{KeyflowFailure::Kind::full,
                              "At most 200 keyflows can be saved; delete one before creating another"}));
    EXPECT_EQ(desk.read_file(), full);
    EXPECT_EQ(desk.library->seed_default_keyflows().size(), 15u + kMostSavedKeyflows);
    // An edit of one of them is no growth.
    EXPECT_TRUE(desk.library->update_keyflow("saved-3", "renamed", "", std::nullopt, one_wait()));
}

TEST(KeyflowLibrary, AtTheTextBoundAChangeThatGrowsTheListIsRefusedAndNothingIsWritten) {
    LibraryDesk desk;
    // Two of the largest a keyflow may be: 200 steps of 4,000 characters.
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(desk.library->create_keyflow("big", "", std::nullopt, typed_steps(200, 4000)));
    std::size_t used = 0;
    for (const auto& entry : desk.saved()) used += stored_bytes(entry);
    ASSERT_LT(used, kMostSavedKeyflowBytes);

    // A third that fills the rest to the byte: full steps, then one whose length makes up the difference.
    Keyflow fill{.id = "keyflow-3", .name = "fill", .created_at_ms = desk.clock, .updated_at_ms = desk.clock};
    fill.steps = {KeyflowStep{TypeTextStep{.text = "a"}}};
    const std::size_t room = kMostSavedKeyflowBytes - used;
    while (room - stored_bytes(fill) > 3999)
        fill.steps.insert(fill.steps.begin(),
                          typed_steps(1, std::min<std::size_t>(4000, (room - stored_bytes(fill)) / 2))[0]);
    const std::size_t short_by = room - stored_bytes(fill);
    std::get<TypeTextStep>(fill.steps.back().value).text += std::string(short_by, 'a');
    ASSERT_EQ(used + stored_bytes(fill), kMostSavedKeyflowBytes);
    auto filled = desk.library->create_keyflow("fill", "", std::nullopt, fill.steps);
    ASSERT_TRUE(filled) << filled.error().message;

    const std::string at_bound = desk.read_file();
    const KeyflowFailure past{KeyflowFailure::Kind::full,
                              "Keyflows can hold at most 2 MB of saved text in all; this change would pass it"};
    auto one_more = desk.library->create_keyflow("x", "", std::nullopt, one_wait());
    ASSERT_FALSE(one_more);
    EXPECT_EQ(one_more.error(), past);
    auto longer = fill.steps;
    std::get<TypeTextStep>(longer.back().value).text += "a";
    auto grown = desk.library->update_keyflow("keyflow-3", "fill", "", std::nullopt, longer);
    ASSERT_FALSE(grown);
    EXPECT_EQ(grown.error(), past);
    EXPECT_EQ(desk.read_file(), at_bound);
    // The same size again, and a smaller one, are no growth.
    EXPECT_TRUE(desk.library->update_keyflow("keyflow-3", "fill", "", std::nullopt, fill.steps));
    EXPECT_TRUE(desk.library->update_keyflow("keyflow-3", "fill", "", std::nullopt, one_wait()));
    EXPECT_TRUE(desk.library->create_keyflow("x", "", std::nullopt, one_wait()));
}

TEST(KeyflowLibrary, NewIdsAreKeyflowAndAVersionFourUuid) {
    const std::string id = new_keyflow_id();
    ASSERT_EQ(id.size(), 44u);
    EXPECT_TRUE(id.starts_with("keyflow-"));
    EXPECT_EQ(id[8 + 14], '4');
    EXPECT_NE(id, new_keyflow_id());
}

}  // namespace
}  // namespace orvane::keyflows

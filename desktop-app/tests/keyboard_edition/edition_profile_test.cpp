#include "keyboard_edition/edition_profile.hpp"

#include <gtest/gtest.h>

#include "edition_support.hpp"

namespace orvane::keyboard_edition {
namespace {

using Json = nlohmann::json;
using testing::edition_profile;
using testing::edition_profile_json;

Result<KeyboardEditionProfile> check(const KeyboardEditionProfile& profile) {
    return validate_keyboard_profile(profile);
}

TEST(EditionProfile, SlotRulesAndTheirTexts) {
    const Json agent = {{"type", "select_agent"}, {"provider", "codex"}, {"session_id", "s-1"}};
    const Json macro21 = {{"type", "software_macro"}, {"steps", Json::array()}};
    Json steps21 = Json::array();
    for (int i = 0; i < 21; ++i) steps21.push_back({{"shortcut", "a"}, {"delayAfterMs", 0}});
    struct Case {
        std::map<std::string, Json> actions;
        std::string error;  // empty: accepted
    };
    const Case cases[] = {
        {{}, ""},
        {{{"m1", agent}, {"m4", {{"type", "select_agent"}, {"provider", "claude-code"}, {"session_id", "x"}}}}, ""},
        {{{"m2", {{"type", "select_agent"}, {"provider", "Codex"}, {"session_id", "s"}}}},
         "m2 only accepts a concrete Codex or Claude Code session"},
        {{{"m1", {{"type", "select_agent"}, {"provider", "codex"}, {"session_id", " \t "}}}},
         "m1 only accepts a concrete Codex or Claude Code session"},
        {{{"m3", {{"type", "send_key"}, {"shortcut", "Ctrl+C"}}}},
         "m3 only accepts a concrete Codex or Claude Code session"},
        {{{"k1", agent}}, "k1 only accepts a shortcut, remap, software macro, or Ziviz Eva"},
        {{{"k1", {{"type", "send_key"}, {"shortcut", "   "}}}},
         "k1 only accepts a shortcut, remap, software macro, or Ziviz Eva"},
        {{{"k2", {{"type", "software_remap"}, {"target_shortcut", ""}}}},
         "k2 only accepts a shortcut, remap, software macro, or Ziviz Eva"},
        {{{"k12", {{"type", "keyflow"}, {"keyflow_id", "\n"}}}},
         "k12 only accepts a shortcut, remap, software macro, or Ziviz Eva"},
        {{{"k5", {{"type", "software_macro"}, {"steps", steps21}}}}, "must contain between 1 and 20 steps"},
        {{{"k5", macro21}}, "must contain between 1 and 20 steps"},
        {{{"k6",
           {{"type", "software_macro"}, {"steps", Json::array({{{"shortcut", "Ctrl+A"}, {"delayAfterMs", 5001}}})}}}},
         "delay cannot exceed 5000 ms"},
        // The first failing slot in canonical order is the one reported.
        {{{"k1", agent}, {"m2", {{"type", "send_key"}, {"shortcut", "x"}}}},
         "m2 only accepts a concrete Codex or Claude Code session"},
    };
    for (const auto& c : cases) {
        auto checked = check(edition_profile(c.actions));
        if (c.error.empty()) {
            EXPECT_TRUE(checked) << checked.error().message();
            continue;
        }
        ASSERT_FALSE(checked) << c.error;
        EXPECT_EQ(checked.error().message(), c.error);
    }
}

TEST(EditionProfile, CountAndIdsComeFirst) {
    auto profile = edition_profile();
    auto fifteen = profile;
    fifteen.slots.pop_back();
    auto seventeen = profile;
    seventeen.slots.push_back(profile.slots.front());
    // k3 twice, k7 missing.
    auto doubled = profile;
    doubled.slots[10].id = "k3";
    // An unknown id in the place of m1.
    auto unknown = profile;
    unknown.slots[0].id = "M1";
    const std::pair<KeyboardEditionProfile, std::string> cases[] = {
        {fifteen, "Keyboard profile must contain exactly 16 slots"},
        {seventeen, "Keyboard profile must contain exactly 16 slots"},
        {doubled, "Keyboard profile is missing k7"},
        {unknown, "Keyboard profile is missing m1"},
    };
    for (const auto& [input, error] : cases) {
        auto checked = check(input);
        ASSERT_FALSE(checked) << error;
        EXPECT_EQ(checked.error().message(), error);
    }
}

TEST(EditionProfile, ComesBackInCanonicalOrderWithTextsUntouched) {
    auto profile = edition_profile(
        {{"k1", {{"type", "send_key"}, {"shortcut", "  Ctrl+C  "}}},
         {"k4", {{"type", "software_macro"}, {"steps", Json::array({{{"shortcut", "ctrl+v"}, {"delayAfterMs", 5}}})}}},
         {"m1", {{"type", "select_agent"}, {"provider", "codex"}, {"session_id", " s "}}}});
    auto reversed = profile;
    std::reverse(reversed.slots.begin(), reversed.slots.end());
    auto checked = check(reversed);
    ASSERT_TRUE(checked) << checked.error().message();
    std::vector<std::string> ids;
    for (const auto& slot : checked->slots) ids.push_back(slot.id);
    EXPECT_EQ(ids, std::vector<std::string>(kEditionSlotIds.begin(), kEditionSlotIds.end()));
    // Texts are kept as given; the macro's steps as its check wrote them.
    const Json written = Json::parse(json::to_text(*checked));
    EXPECT_EQ(written["slots"][4]["action"], (Json{{"type", "send_key"}, {"shortcut", "  Ctrl+C  "}}));
    EXPECT_EQ(written["slots"][0]["action"],
              (Json{{"type", "select_agent"}, {"provider", "codex"}, {"session_id", " s "}}));
    EXPECT_EQ(written["slots"][7]["action"]["steps"][0], (Json{{"shortcut", "Ctrl+V"}, {"delayAfterMs", 5}}));
    EXPECT_EQ(check(default_keyboard_edition_profile()).value(), default_keyboard_edition_profile());
}

TEST(EditionProfile, ActionsAreReadAndWrittenInSnakeCase) {
    struct Case {
        Json action;
        std::string written;  // empty: the read fails
    };
    const Case cases[] = {
        {{{"provider", "codex"}, {"session_id", "s"}, {"type", "select_agent"}},
         R"({"type":"select_agent","provider":"codex","session_id":"s"})"},
        {{{"type", "software_remap"}, {"target_shortcut", "Ctrl+C"}, {"extra", 1}},
         R"({"type":"software_remap","target_shortcut":"Ctrl+C"})"},
        {{{"type", "keyflow"}, {"keyflow_id", "kf"}}, R"({"type":"keyflow","keyflow_id":"kf"})"},
        {{{"type", "software_remap"}, {"targetShortcut", "Ctrl+C"}}, ""},
        {{{"type", "keyflow"}, {"keyflowId", "kf"}}, ""},
        {{{"type", "remap"}, {"target_shortcut", "x"}}, ""},
        {{{"shortcut", "x"}}, ""},
    };
    for (const auto& c : cases) {
        auto read = json::from_value<config::KeyboardEditionAction>(c.action);
        if (c.written.empty()) {
            EXPECT_FALSE(read) << c.action;
            continue;
        }
        ASSERT_TRUE(read) << c.action << ": " << read.error().message();
        EXPECT_EQ(json::to_text(*read), c.written);
    }
}

}  // namespace
}  // namespace orvane::keyboard_edition

#include "voice_input/completion.hpp"

#include <gtest/gtest.h>

#include "shortcut/targets.hpp"
#include "../shortcut/voice_seams_doubles.hpp"

namespace orvane::voice_input {
namespace {

struct RecordingReporting final : VoiceDoneReporting {
    std::vector<std::string> calls;
    void emit_voice_done_event(std::uint64_t generation, const std::optional<std::string>& client,
                               const std::string& source_window, const std::string& text, bool committed) override {
        calls.push_back("done " + std::to_string(generation) + " " + client.value_or("-") + " " + source_window + " " +
                        text + (committed ? " committed" : " kept"));
    }
    void record_voice_latency_mark(const std::string& key, std::string_view mark, std::string detail) override {
        calls.push_back("mark " + key + " " + std::string(mark) + " " + detail);
    }
    void emit_voice_turn_state_changed(const std::optional<std::string>& client, const std::string& source_window,
                                       std::string_view state) override {
        calls.push_back("state " + client.value_or("-") + " " + source_window + " " + std::string(state));
    }
};

TEST(VoiceFlowDone, ReportsDoneThenTheMarkInScalarValuesThenTheState) {
    auto reporting = std::make_shared<RecordingReporting>();
    const std::string text = "ab\xE2\x82\xAC";  // two letters and a euro sign: 5 bytes
    ASSERT_EQ(text.size(), 5u);
    auto done = voice_flow_done_event(reporting, 4, "client-1", "main", text, "session-9");
    done(true);
    EXPECT_EQ(reporting->calls, (std::vector<std::string>{"done 4 client-1 main " + text + " committed",
                                                          "mark session-9 voice_done {\"textChars\":3}",
                                                          "state client-1 main completed"}));
}

TEST(VoiceFlowDone, TheFloaterHearsOnlyItsCurrentGeneration) {
    auto surface = std::make_shared<shortcut::InMemoryVoiceSurface>();
    const auto first = surface->begin_generation();
    auto stale = publish_voice_done_floater(surface, first, "old");
    const auto second = surface->begin_generation();
    auto current = publish_voice_done_floater(surface, second, "new");
    stale(true);
    current(false);
    EXPECT_EQ(surface->emitted(),
              std::vector<shortcut::AppEvent>{shortcut::voice_input_done_event(second, "new", "floater", false)});
}

TEST(VoiceShortcutTargetRegistration, BlankTextsRegisterNothingAndTheSameIdReplaces) {
    struct Case {
        std::string target_id, source_window, error;
    };
    shortcut::VoiceShortcutTargets targets;
    const auto fallback = targets.select_voice_shortcut_target();
    for (const Case& c : {Case{"", "main", "Voice shortcut target id cannot be empty"},
                          Case{"  ", "main", "Voice shortcut target id cannot be empty"},
                          Case{"page", "", "Voice shortcut target source_window cannot be empty"}}) {
        auto applied = targets.set_voice_shortcut_target_for_window("main", c.target_id, c.source_window, 5, true);
        ASSERT_FALSE(applied);
        EXPECT_EQ(applied.error().message(), c.error);
        EXPECT_EQ(targets.select_voice_shortcut_target(), fallback);
    }
    EXPECT_EQ(targets.set_voice_shortcut_target_for_window("", "page", "main", 5, true).error().message(),
              "Voice shortcut target window cannot be empty");

    ASSERT_TRUE(targets.set_voice_shortcut_target_for_window("main", "page", "first", 5, true));
    ASSERT_TRUE(targets.set_voice_shortcut_target_for_window("main", "page", "second", 1, true));
    EXPECT_EQ(targets.select_voice_shortcut_target().source_window, "second");
    EXPECT_EQ(targets.select_voice_shortcut_target().priority, 1);
}

}  // namespace
}  // namespace orvane::voice_input

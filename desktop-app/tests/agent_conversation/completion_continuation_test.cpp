// The armed offer to answer an agent's finished turn by voice: one slot, a 90-second life on an
// injected clock, and the claim, release and finish of the shortcut that carries it out.

#include <gtest/gtest.h>

#include "agent_conversation/assembly.hpp"
#include "agent_conversation/completion_continuation.hpp"
#include "shortcut/types.hpp"

namespace orvane::agent_conversation {
namespace {

using namespace std::chrono_literals;

// The "request" of arm_completion_continuation: each row a text, then the record written back, or
// the start of the reader's error. Every member is a text, the surface generation too.
TEST(ArmCompletionContinuationRequestForm, FiveRequiredTexts) {
    const struct {
        std::string_view text;
        bool reads;
        std::string_view written_or_error;
    } rows[] = {
        {R"({"completionKey":"k","feedItemId":"f","provider":"codex","sessionId":"s","surfaceGeneration":"7"})", true,
         R"({"completionKey":"k","feedItemId":"f","provider":"codex","sessionId":"s","surfaceGeneration":"7"})"},
        {R"({"surfaceGeneration":"7","sessionId":"s","provider":"codex","feedItemId":"f","completionKey":"k","x":[]})",
         true, R"({"completionKey":"k","feedItemId":"f","provider":"codex","sessionId":"s","surfaceGeneration":"7"})"},
        {R"(["k","f","codex","s","7"])", true,
         R"({"completionKey":"k","feedItemId":"f","provider":"codex","sessionId":"s","surfaceGeneration":"7"})"},
        {R"({"completionKey":"k","feedItemId":"f","provider":"codex","sessionId":"s","surfaceGeneration":7})", false,
         "invalid type: integer `7`, expected a string"},
        {R"({"completionKey":"k","feedItemId":"f","provider":"codex","sessionId":"s"})", false,
         "missing field `surfaceGeneration`"},
        {R"({"completion_key":"k","feedItemId":"f","provider":"codex","sessionId":"s","surfaceGeneration":"7"})", false,
         "missing field `completionKey`"},
        {R"(["k","f","codex","s"])", false,
         "invalid length 4, expected struct ArmCompletionContinuationRequest with 5 elements"},
    };
    for (const auto& row : rows) {
        auto read = json::from_text<ArmCompletionContinuationRequest>(row.text);
        if (row.reads) {
            ASSERT_TRUE(read) << row.text << ": " << read.error().message();
            EXPECT_EQ(json::to_text(*read), row.written_or_error) << row.text;
        } else {
            ASSERT_FALSE(read) << row.text;
            EXPECT_TRUE(read.error().message().starts_with(row.written_or_error)) << read.error().message();
        }
    }
}

struct Store {
    std::chrono::steady_clock::time_point now{};
    bool vibe = true;
    CompletionContinuationStore store{[this] { return now; }, [this] { return vibe; }};
};

ArmCompletionContinuationRequest request(std::string key = "done-1", std::string provider = "codex") {
    return {std::move(key), "feed-1", std::move(provider), "session-1", "gen-1"};
}

TEST(CompletionContinuation, AnArmedContinuationLivesNinetySeconds) {
    for (const auto age : {89s, 90s}) {
        SCOPED_TRACE(age.count());
        Store s;
        ASSERT_EQ(s.store.arm(request()).value(), (ArmCompletionContinuationResponse{true, true}));
        s.now += age;
        auto claimed = s.store.claim();
        EXPECT_EQ(claimed.has_value(), age < 90s);
        if (claimed) {
            EXPECT_EQ(claimed->provider, "codex");
            EXPECT_TRUE(s.store.finish(*claimed));
        }
        EXPECT_FALSE(s.store.clear("done-1", "gen-1")) << "gone either way";
    }
}

// A test may shorten the life with whole seconds from 1 to 90; anything else leaves it at 90 s.
// Arming again before the shortened life ends starts it anew, which is how the pages keep an
// offer they show true.
TEST(CompletionContinuation, ATestMayShortenTheLifeAndArmingAgainStartsItAnew) {
    const std::pair<std::optional<std::string>, std::chrono::milliseconds> rows[] = {
        {std::nullopt, 90s}, {"", 90s},   {"6", 6s},   {"90", 90s}, {"1", 1s},
        {"0", 90s},          {"91", 90s}, {"-5", 90s}, {"6s", 90s}, {"006", 90s},
    };
    for (const auto& [text, lifetime] : rows) {
        SCOPED_TRACE(text.value_or("(unset)"));
        EXPECT_EQ(continuation_lifetime_from(text), lifetime);
    }
    std::chrono::steady_clock::time_point now{};
    CompletionContinuationStore store([&] { return now; }, [] { return true; }, 6s);
    EXPECT_EQ(store.lifetime(), 6s);
    ASSERT_EQ(store.arm(request()).value(), (ArmCompletionContinuationResponse{true, true}));
    now += 4s;
    ASSERT_EQ(store.arm(request()).value(), (ArmCompletionContinuationResponse{true, true}));
    now += 4s;  // 8 s after the first arm, 4 s after the second
    auto claimed = store.claim();
    ASSERT_TRUE(claimed) << "arming again did not start the life anew";
    EXPECT_TRUE(store.release_claim(*claimed));
    now += 2s;  // 6 s after the second arm
    EXPECT_FALSE(store.claim());
}

TEST(CompletionContinuation, ArmingChecksItsFieldsInOrderAndNormalisesTheProvider) {
    struct Case {
        ArmCompletionContinuationRequest given;
        std::string answer;  // the error, or the stored provider
    };
    const std::vector<Case> cases = {
        {{" ", "f", "nope", "s", "g"}, "completionKey is required"},
        {{"k", "\t", "codex", "s", "g"}, "feedItemId is required"},
        {{"k", "f", "gemini", "", "g"}, std::string(kUnsupportedContinuationProvider)},
        {{"k", "f", "codex", " ", "g"}, "sessionId is required"},
        {{"k", "f", "codex", "s", ""}, "surfaceGeneration is required"},
        {{"k", "f", " Claude_Code ", "s", "g"}, "claude-code"},
        {{"k", "f", "CLAUDE", "s", "g"}, "claude-code"},
        {{"k", "f", "co-dex", "s", "g"}, "codex"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        Store s;
        auto armed = s.store.arm(c.given);
        if (!armed) {
            EXPECT_EQ(armed.error().message(), c.answer);
            EXPECT_FALSE(s.store.claim()) << "a refused arm stores nothing";
            continue;
        }
        auto claimed = s.store.claim();
        ASSERT_TRUE(claimed);
        EXPECT_EQ(claimed->provider, c.answer);
    }
}

TEST(CompletionContinuation, ClaimReleaseClearAndFinishFollowTheSlotsStates) {
    Store s;
    ASSERT_TRUE(s.store.arm(request()));
    auto claimed = s.store.claim();
    ASSERT_TRUE(claimed);
    EXPECT_FALSE(s.store.claim()) << "a second claim finds it taken";
    EXPECT_EQ(s.store.arm(request("done-2")).value(), (ArmCompletionContinuationResponse{false, true}))
        << "a claimed continuation is never replaced";
    EXPECT_TRUE(s.store.release_claim(*claimed));
    claimed = s.store.claim();
    ASSERT_TRUE(claimed);
    EXPECT_FALSE(s.store.clear(" done-1 ", " gen-1 ")) << "clearing a claimed one only disarms it";
    EXPECT_FALSE(s.store.release_claim(*claimed)) << "a disarmed claim does not go back";
    EXPECT_TRUE(s.store.finish(*claimed)) << "a finish still removes it";
    EXPECT_FALSE(s.store.claim());

    ASSERT_TRUE(s.store.arm(request("done-3")));
    ASSERT_TRUE(s.store.arm(request("done-4")));
    EXPECT_FALSE(s.store.clear("done-3", "gen-1")) << "arming again replaced the first";
    EXPECT_TRUE(s.store.clear("done-4", "gen-1"));
}

TEST(CompletionContinuation, WithoutAVibeCodingShortcutNothingIsArmedAndAnUnclaimedOneGoes) {
    Store s;
    ASSERT_TRUE(s.store.arm(request()));
    s.vibe = false;
    EXPECT_EQ(s.store.arm({"", "", "", "", ""}).value(), (ArmCompletionContinuationResponse{false, false}))
        << "not validated on this path";
    EXPECT_FALSE(s.store.claim());
}

// Which shortcut actions let the pages offer a continuation: any with a shortcut whose press runs
// the vibe-coding turn, held or tapped; the program's own defaults among them.
TEST(CompletionContinuation, AVibeCodingShortcutOfEitherActivationModeEnablesTheOffer) {
    using Mode = shortcut::VoiceShortcutActivationMode;
    const auto defaults = [](Mode voice_mode, std::string_view polish_template) {
        return shortcut::default_shortcut_actions("Ctrl+Shift+Space", voice_mode, "Ctrl+Shift+P", polish_template);
    };
    const auto system_vibe = [](Mode mode, std::string shortcut_text) {
        shortcut::SystemVoiceAction vibe;
        vibe.scenario = shortcut::SystemVoiceActionScenario::vibe_coding;
        shortcut::ShortcutAction action;
        action.id = "vibe";
        action.shortcut = std::move(shortcut_text);
        action.activation_mode = mode;
        action.steps = {{vibe}};
        return std::vector<shortcut::ShortcutAction>{action};
    };
    // `pressed`: the offer tells the user to press the shortcut rather than hold it.
    const struct {
        const char* name;
        std::vector<shortcut::ShortcutAction> actions;
        bool enabled;
        bool pressed;
    } cases[] = {
        {"the program's defaults (a held polish under vibe_coding)", defaults(Mode::long_press, "vibe_coding"), true,
         false},
        {"the defaults with a tapped voice shortcut", defaults(Mode::short_press, "vibe_coding"), true, false},
        {"the defaults under another template", defaults(Mode::long_press, "casual"), false, false},
        {"a held vibe-coding system action", system_vibe(Mode::long_press, "F8"), true, false},
        {"a tapped vibe-coding system action", system_vibe(Mode::short_press, "F8"), true, true},
        {"a vibe-coding system action without a shortcut", system_vibe(Mode::short_press, " "), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(vibe_coding_shortcut_exists(c.actions), c.enabled);
        EXPECT_EQ(vibe_coding_shortcut_is_pressed(c.actions), c.pressed);
        Store s;
        s.vibe = vibe_coding_shortcut_exists(c.actions);
        EXPECT_EQ(s.store.arm(request()).value(), (ArmCompletionContinuationResponse{c.enabled, c.enabled}));
    }
}

}  // namespace
}  // namespace orvane::agent_conversation

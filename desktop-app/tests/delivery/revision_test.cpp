/*
 * Drives spoken edits of a waiting voice result through ResultRevision, over a delivery state
 * whose neighbours live in memory. The fixture stages "buy milk" for surface 4 and scripts an
 * editing session on that same surface; a test then adjusts the script and runs
 * stop_result_editing(4) to its end. On that path the stop yields an instruction, the assistant
 * answers it, and the answer is either staged as a new revision or dropped while the earlier text
 * waits on. The outcome is read back from the pending result, the emitted events, the captured log
 * and what the script recorded.
 */
#include "delivery/revision.hpp"

#include <gtest/gtest.h>

#include "platform/testing/run_awaitable.hpp"
#include "log_capture.hpp"
#include "state_fixture.hpp"

namespace orvane::delivery {
namespace {

using orvane::testing_support::run_awaitable;
using testing::StateFixture;

// A scripted editing turn: the session's generation, how its stop ends and what the assistant says.
struct ScriptedEditing final : ResultEditingServices {
    // Compared with the generation the stop is given; a test that sets another value here makes
    // the stop stale.
    std::optional<std::uint64_t> session_generation;
    EditingStopOutcome stop = editing_stop::Cancelled{};
    // An unexpected value stands for an assistant that failed; a RevisionAnswer carries the text
    // and whether mutation tools were asked for.
    std::expected<RevisionAnswer, std::string> answer = RevisionAnswer{};
    // Runs after the request is recorded and before the answer is returned, so a test can change
    // the state while the assistant is still at work. May stay empty.
    std::function<void()> during_revision;
    std::vector<RevisionRequest> requests;
    std::vector<std::string> presentations;
    std::vector<std::uint64_t> processing;

    boost::asio::awaitable<std::optional<std::uint64_t>> active_voice_session_generation() override {
        co_return session_generation;
    }
    void emit_voice_input_processing(std::uint64_t generation) override { processing.push_back(generation); }
    boost::asio::awaitable<EditingStopOutcome> stop_voice_session(std::uint64_t) override { co_return stop; }
    boost::asio::awaitable<std::expected<RevisionAnswer, std::string>> run_revision(RevisionRequest request) override {
        requests.push_back(std::move(request));
        if (during_revision) during_revision();
        // A member is returned, so it is copied and the script stays whole for another turn.
        co_return answer;
    }
    boost::asio::awaitable<std::expected<void, std::string>> finish_assistant_turn(std::string presentation) override {
        presentations.push_back(std::move(presentation));
        co_return std::expected<void, std::string>();
    }
};

struct RevisionFixture : StateFixture {
    ScriptedEditing editing;
    // Built from the inherited state and from editing, so editing has to stay declared above it.
    ResultRevision revision{state, editing};
    std::uint64_t first_revision = 0;

    RevisionFixture() {
        auto gate = start_turn(4, 9);
        // Staged as awaiting confirmation, with the input-done event and the clipboard copy
        // skipped, so what the tests find of these comes from the revision.
        state.stage_pending_voice_result(StateFixture::result("buy milk"), VoiceInputDone::Skip, ClipboardCopy::Skip,
                                         PendingResultStatus::AwaitingConfirmation, gate);
        first_revision = state.pending_result()->revision;
        // The editing capture runs on the same surface generation.
        editing.session_generation = 4;
        // The gate names process 9 and surface 4 again, the pair start_turn was given, so the
        // instruction belongs to the turn that staged the result.
        editing.stop = editing_stop::Stopped{{9, std::nullopt, 4}, "make it oat milk", ""};
    }
};

TEST(ResultRevision, AppliesTheInstructionAsANewRevision) {
    RevisionFixture f;
    // The blanks around the answer must be gone from the staged text, from the event and from the
    // presentation alike.
    f.editing.answer = RevisionAnswer{"  buy oat milk \n", false};
    // Read after the fixture has staged the first result, so the difference counts only what the
    // revision arms.
    const int arms = f.activity.arms;
    run_awaitable(f.revision.stop_result_editing(4));
    const auto record = f.state.pending_result();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->text, "buy oat milk");
    // The original text stays that of the first dictation; a revision replaces only the current
    // text.
    EXPECT_EQ(record->original_text, "buy milk");
    EXPECT_GT(record->revision, f.first_revision);
    EXPECT_EQ(record->status, PendingResultStatus::AwaitingConfirmation);
    // The record must name the layer registration now in force, not the one made for the first
    // result.
    EXPECT_EQ(record->voice_result_layer_revision, f.layers.revision());
    // Its keys go back at the user's next other key, as the first result's did.
    EXPECT_EQ(f.activity.arms, arms + 1);
    // Letting go takes the layers down, which shows that the revision had registered them.
    EXPECT_TRUE(f.state.let_go_of_result_keys("key"));
    EXPECT_FALSE(f.layers.registered());
    EXPECT_EQ(f.editing.presentations, std::vector<std::string>{"buy oat milk"});
    ASSERT_EQ(f.editing.requests.size(), 1u);
    EXPECT_EQ(f.editing.requests[0].instruction, "make it oat milk");
    // The identity comes from the target locked when the result was staged, "xterm" in the
    // fixture.
    EXPECT_EQ(f.editing.requests[0].target_platform_identity, "xterm");
    EXPECT_EQ(f.events("voice-input-done").back()["text"], "buy oat milk");
    EXPECT_EQ(f.events("manual-delivery-ready").back()["deliveryStatus"], "pending");
    EXPECT_EQ(f.events("manual-delivery-ready").back()["keysHeld"], true) << "the revision holds the keys anew";
}

// Each row changes the fixture's script and lists what must follow. In all of them the waiting
// text stays "buy milk"; they differ in whether an assistant turn is finished, what is logged and
// whether an error reaches the surface. A presentation appears only where the assistant gave a
// usable answer that was not staged.
TEST(ResultRevision, ScriptedTurns) {
    struct Case {
        const char* name;
        std::function<void(RevisionFixture&)> script;
        std::optional<std::string> presentation;  // none: no assistant turn
        std::string text_after;
        std::string log;
        // What the floater is told above the result that waits again, if anything.
        std::optional<std::string> told = std::nullopt;
    };
    const Case cases[] = {
        {"unchanged answer",
         [](RevisionFixture& f) {
             // Trimmed, this equals the waiting text, so the turn closes with the unchanged
             // message instead of a new revision.
             f.editing.answer = RevisionAnswer{" buy milk ", false};
         },
         std::string(kRevisionUnchangedMessage), "buy milk", ""},
        {"result changed meanwhile",
         [](RevisionFixture& f) {
             f.editing.answer = RevisionAnswer{"buy oat milk", false};
             // Claims the result between request and answer. The answer does differ from the text,
             // yet it must not replace a result that has moved on since the request.
             f.editing.during_revision = [&f] { f.state.claim_pending_result_for_confirmation(std::nullopt); };
         },
         std::string(kRevisionChangedMessage), "buy milk", ""},
        {"mutation tools",
         [](RevisionFixture& f) {
             // The true flag alone refuses the answer, whatever its text is.
             f.editing.answer = RevisionAnswer{"x", true};
         },
         std::nullopt, "buy milk",
         "[Shortcut] Failed to apply voice editing instruction: Dovuz Uvozeradi result revision cannot stage",
         "The revision failed; the earlier text still waits: Dovuz Uvozeradi result revision cannot stage mutation "
         "tools."},
        {"assistant error",
         [](RevisionFixture& f) { f.editing.answer = std::unexpected(std::string("LLM state is not available")); },
         std::nullopt, "buy milk", "[Shortcut] Failed to apply voice editing instruction: LLM state is not available",
         "The revision failed; the earlier text still waits: LLM state is not available"},
        {"an answer of nothing",
         [](RevisionFixture& f) {
             // Not blank until trimmed; without that step an empty text would replace the user's
             // words.
             f.editing.answer = RevisionAnswer{" \n ", false};
         },
         std::nullopt, "buy milk",
         "[Shortcut] Failed to apply voice editing instruction: The model gave an empty answer",
         "The revision failed; the earlier text still waits: The model gave an empty answer"},
        {"blank instruction",
         [](RevisionFixture& f) {
             // Nothing was said, which is no failure: no assistant turn is finished and no error
             // is told.
             f.editing.stop = editing_stop::Stopped{{9, std::nullopt, 4}, "  ", " "};
         },
         std::nullopt, "buy milk", ""},
        {"stop failed", [](RevisionFixture& f) { f.editing.stop = editing_stop::Failed{"mic gone"}; }, std::nullopt,
         "buy milk", "[Shortcut] Failed to stop voice editing capture: mic gone",
         "The revision failed; the earlier text still waits: mic gone"},
        {"stale stop", [](RevisionFixture& f) { f.editing.session_generation = 5; }, std::nullopt, "buy milk",
         "[VoicePolish] Ignoring stale result-editing stop command"},
    };
    for (const auto& c : cases) {
        // Made afresh for each row and before its fixture, so a count of one line belongs to this
        // row alone.
        testing::LogCapture logs(log::Level::info);
        RevisionFixture f;
        // Has to run after the fixture's constructor, which sets the default session and stop that
        // the script overrides.
        c.script(f);
        run_awaitable(f.revision.stop_result_editing(4));
        if (c.presentation) {
            EXPECT_EQ(f.editing.presentations, std::vector<std::string>{*c.presentation}) << c.name;
        } else {
            EXPECT_TRUE(f.editing.presentations.empty()) << c.name;
        }
        EXPECT_EQ(f.state.pending_result()->text, c.text_after) << c.name;
        // An empty log column means the row makes no claim about the log, not that the log must be
        // empty.
        if (!c.log.empty()) {
            EXPECT_EQ(logs.starting_with(c.log).size(), 1u) << c.name;
        }
        // A failure is told after the result was shown again, on the surface it waits on.
        const auto told = f.events("voice-input-error");
        if (!c.told) {
            EXPECT_TRUE(told.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(told.size(), 1u) << c.name;
        EXPECT_EQ(told[0]["message"], *c.told) << c.name;
        EXPECT_EQ(told[0]["surfaceGeneration"], "4") << c.name;
        const auto& emitted = f.surface.emitted();
        // Guards the index size() - 2 below. The last two events must be the result shown again
        // and then the error, in that order.
        ASSERT_GE(emitted.size(), 2u) << c.name;
        EXPECT_EQ(emitted[emitted.size() - 2].name, "manual-delivery-ready") << c.name;
        EXPECT_EQ(emitted.back().name, "voice-input-error") << c.name;
    }
}

// The recording of an instruction fails before its stop (the speech service went away): only the
// turn of the surface the result waits on gives it back, told as a failed revision; a turn of any
// other surface is a dictation of its own and leaves the result alone.
TEST(ResultRevision, AFailedInstructionRecordingGivesTheResultBackOnlyFromItsOwnSurface) {
    // No turn is run here; the state is asked directly, as for a recording that broke off before
    // any stop.
    RevisionFixture f;
    EXPECT_TRUE(f.state.result_waits_under(4));
    EXPECT_FALSE(f.state.result_waits_under(5));
    // Surface 5 is not the one the result waits on, so the call reports false and emits no error.
    EXPECT_FALSE(f.state.give_back_after_failed_revision(5, "connection error"));
    EXPECT_TRUE(f.events("voice-input-error").empty());

    // Surface 4 matches: the text and status stay as they were, and the error uses the same
    // wording as a failed revision turn.
    EXPECT_TRUE(f.state.give_back_after_failed_revision(4, "connection error"));
    EXPECT_EQ(f.state.pending_result()->text, "buy milk");
    EXPECT_EQ(f.state.pending_result()->status, PendingResultStatus::AwaitingConfirmation);
    const auto told = f.events("voice-input-error");
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0]["message"], "The revision failed; the earlier text still waits: connection error");
    const auto& emitted = f.surface.emitted();
    ASSERT_GE(emitted.size(), 2u);
    EXPECT_EQ(emitted[emitted.size() - 2].name, "manual-delivery-ready");
    EXPECT_EQ(emitted.back().name, "voice-input-error");
}

TEST(ResultRevision, TerminalResultsAreNotRevised) {
    testing::LogCapture logs(log::Level::info);
    RevisionFixture f;
    // The claim comes before the failure, so the result goes through delivery and ends in
    // DeliveryFailed, a state from which no edit may start.
    f.state.claim_pending_result_for_confirmation(std::nullopt);
    f.state.fail_pending_delivery(f.first_revision, "paste text failed", std::nullopt);
    run_awaitable(f.revision.stop_result_editing(4));
    // The refusal comes before the assistant is asked, so no request is made for a result that
    // cannot take the answer.
    EXPECT_TRUE(f.editing.requests.empty());
    EXPECT_EQ(
        logs.starting_with("[VoiceDelivery] Ignored revision for terminal delivery result state=DeliveryFailed").size(),
        1u);
}

// Revision numbers are never handed out twice, even when staging fails. If the first result has
// revision N, the refused staging uses up N + 1 and the next result gets N + 2.
TEST(ResultRevision, AFailedRevisionStillUsesUpARevision) {
    RevisionFixture f;
    auto pending = *f.state.pending_result();
    pending.revision += 100;  // not the one in the slot
    EXPECT_FALSE(f.revision.stage_revised_pending_result(pending, "other"));
    auto gate = f.start_turn(5, 10);
    f.state.stage_pending_voice_result(StateFixture::result("next"), VoiceInputDone::Skip, ClipboardCopy::Skip,
                                       PendingResultStatus::AwaitingConfirmation, gate);
    EXPECT_EQ(f.state.pending_result()->revision, f.first_revision + 2);
}

TEST(ResultRevision, RevisionAfterTheVoiceProcessEndedStillStagesWithAWarning) {
    testing::LogCapture logs(log::Level::warn);
    RevisionFixture f;
    // The voice process ends while its result still waits. The edit is staged all the same, but
    // the record then names no process generation and one warning is logged.
    f.voice_process.set_active(std::nullopt);
    EXPECT_TRUE(f.revision.stage_revised_pending_result(*f.state.pending_result(), "changed"));
    EXPECT_FALSE(f.state.pending_result()->voice_process_generation);
    EXPECT_EQ(logs.starting_with("[Shortcut] Revised pending result staged without active shortcut session").size(),
              1u);
}

}  // namespace
}  // namespace orvane::delivery

/*
 * Drives the pet's activity tracker, directly and through the hook targets in front of it, with
 * the tracker's outlets replaced by recorders. Items and reports go in, then the tests compare the
 * tracker's snapshots, which show what it kept, with the recorded events, which show what it sent.
 * The two can differ: a push may be announced without changing the feed, and a message may be sent
 * but not kept. The clock is fixed, so a payload can be compared as exact text.
 */
#include "pet_activity/activity_tracker.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/json/record.hpp"
#include "base/json/tree_text.hpp"
#include "pet_activity/pet_hook_targets.hpp"

namespace orvane::pet_activity {
namespace {

using config::CompanionAction;
using config::CompanionMessageKind;

// The outlets capture this, so a desk must stay where it was built: a copy or a moved desk would
// share a tracker that still writes to the first one's vectors. The vectors are declared before
// the tracker so that they exist when its outlets are made and are destroyed after the desk's hold
// on it is gone.
struct TrackerDesk {
    std::vector<std::pair<std::string, std::string>> emitted;  // name, payload
    std::vector<std::string> published;
    std::shared_ptr<PetActivityTracker> tracker = std::make_shared<PetActivityTracker>(ActivityOutlets{
        .emit = [this](std::string_view name, const std::string& payload) { emitted.emplace_back(name, payload); },
        .publish = [this](std::string_view name, const nlohmann::json&) { published.emplace_back(name); },
        .now_ms = [] { return std::uint64_t{1700000000000}; }});
};

// Builds an item whose other ids follow from id: "a" gives the item id "item-a" and, with a
// request, the request id "req-a". Status and request are set independently, so an entry can be
// pending without carrying a request, as the eviction cases use it.
CompanionMessage entry(std::string id, CompanionMessageStatus status = CompanionMessageStatus::passive,
                       bool with_request = false) {
    CompanionMessage m;
    m.id = std::move(id);
    m.provider = "claude-code";
    m.session_id = "s1";
    m.item_id = "item-" + m.id;
    m.kind = CompanionMessageKind::user_prompt;
    m.timestamp_ms = 5;
    m.status = status;
    if (with_request) m.request = CompanionAction{"req-" + m.id, config::CompanionActionKind::approval, {}, {}, {}};
    return m;
}

// Keeps the feed's order, so callers can check positions as well as presence.
std::vector<std::string> ids(const std::vector<CompanionMessage>& feed) {
    std::vector<std::string> out;
    for (const auto& m : feed) out.push_back(m.id);
    return out;
}

TEST(PetCompanionFeed, AnEmptyFeedAndNoActivityReadAsTheirEmptyForms) {
    TrackerDesk desk;
    // An empty feed still writes its items key, with an empty array.
    EXPECT_EQ(json::to_text(config::CompanionFeed{desk.tracker->companion_feed_snapshot()}), R"({"items":[]})");
    EXPECT_FALSE(desk.tracker->current_pet_activity());
}

TEST(PetCompanionFeed, SameIdReplacesInPlaceAndKeepsTheOrder) {
    TrackerDesk desk;
    desk.tracker->push_companion_feed_item(entry("a"));
    desk.tracker->push_companion_feed_item(entry("b"));
    auto replacement = entry("a");
    replacement.text = "edited";
    desk.tracker->push_companion_feed_item(replacement);
    const auto feed = desk.tracker->companion_feed_snapshot();
    EXPECT_THAT(ids(feed), ::testing::ElementsAre("a", "b"));
    EXPECT_EQ(feed[0].text, "edited");
    // Three pushes make three events although the feed ends with two entries: a replacement is
    // announced like an addition.
    EXPECT_EQ(desk.emitted.size(), 3u);
    // The two outlets name the same change differently, with dashes for emit and with a dot and
    // underscores for publish.
    EXPECT_EQ(desk.emitted.back().first, "pet-companion-feed-changed");
    EXPECT_THAT(desk.published, ::testing::Each(std::string("pet.companion_feed_changed")));
}

TEST(PetCompanionFeed, APendingRequestIsNotReplacedByAnEntryWithoutOneButTheChangeIsStillSent) {
    TrackerDesk desk;
    desk.tracker->push_companion_feed_item(entry("q", CompanionMessageStatus::pending, true));
    // Same id, but neither pending nor carrying a request. Were it to replace the first entry, the
    // question still waiting for the user would be lost.
    desk.tracker->push_companion_feed_item(entry("q", CompanionMessageStatus::passive, false));
    const auto feed = desk.tracker->companion_feed_snapshot();
    ASSERT_EQ(feed.size(), 1u);
    EXPECT_EQ(feed[0].status, CompanionMessageStatus::pending);
    EXPECT_TRUE(feed[0].request);
    EXPECT_EQ(desk.emitted.size(), 2u);
}

// Eviction beyond 50: the oldest entry that is not pending, else the oldest.
struct EvictionCase {
    const char* name;
    int pending_first;  // the first N of 50 are pending, the rest passive
    CompanionMessageStatus incoming;
    const char* gone;  // the id that must be gone afterwards
    bool incoming_kept;
};

class PetFeedEviction : public ::testing::TestWithParam<EvictionCase> {};

// Fills the feed to its limit, pushes one entry more and checks which of the 51 is missing.
TEST_P(PetFeedEviction, RemovesTheRightEntry) {
    const auto& row = GetParam();
    TrackerDesk desk;
    // The ids follow age, e0 being the oldest. With pending_first at 3, e0 to e2 are pending and
    // e3 is the oldest entry that may go.
    for (int i = 0; i < 50; ++i)
        desk.tracker->push_companion_feed_item(entry("e" + std::to_string(i), i < row.pending_first
                                                                                  ? CompanionMessageStatus::pending
                                                                                  : CompanionMessageStatus::passive));
    // The newcomer takes part in the choice too: when the other 50 are pending and it is passive,
    // it is the only candidate and is itself removed.
    desk.tracker->push_companion_feed_item(entry("new", row.incoming));
    const auto feed = ids(desk.tracker->companion_feed_snapshot());
    EXPECT_EQ(feed.size(), 50u);
    EXPECT_EQ(std::count(feed.begin(), feed.end(), row.gone), 0);
    EXPECT_EQ(std::count(feed.begin(), feed.end(), "new"), row.incoming_kept ? 1 : 0);
}

// In the last row all 51 entries are pending, so age alone decides and e0 goes. The name of a row
// becomes part of the test's name, so it must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, PetFeedEviction,
    ::testing::Values(EvictionCase{"oldest_passive", 0, CompanionMessageStatus::passive, "e0", true},
                      EvictionCase{"skips_pending", 3, CompanionMessageStatus::passive, "e3", true},
                      EvictionCase{"all_pending_new_passive_goes", 50, CompanionMessageStatus::passive, "new", false},
                      EvictionCase{"all_pending_new_pending_oldest_goes", 50, CompanionMessageStatus::pending, "e0",
                                   true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PetCompanionFeed, RequestStatusChangesEveryMatchAndSendsNothingWithoutOne) {
    TrackerDesk desk;
    auto a = entry("a", CompanionMessageStatus::pending, true);
    auto b = entry("b", CompanionMessageStatus::pending, true);
    // Both entries now carry the request id "req-a", so one status change has two matches.
    b.request->request_id = a.request->request_id;
    desk.tracker->push_companion_feed_item(a);
    desk.tracker->push_companion_feed_item(b);
    // Counted after the pushes, so the checks below see only what the status changes send.
    const auto sent = desk.emitted.size();
    desk.tracker->set_companion_request_status("nobody", CompanionMessageStatus::resolved);
    EXPECT_EQ(desk.emitted.size(), sent);
    desk.tracker->set_companion_request_status(a.request->request_id, CompanionMessageStatus::resolved);
    for (const auto& m : desk.tracker->companion_feed_snapshot()) EXPECT_EQ(m.status, CompanionMessageStatus::resolved);
    // One event for the whole call, not one for each entry changed.
    EXPECT_EQ(desk.emitted.size(), sent + 1);
}

// Each step starts from the activity the step before it left, so their order is part of the test.
TEST(PetActivityUpdates, FollowsTheRulesOfTheActivity) {
    TrackerDesk desk;
    // A provider of nothing but spaces is refused, and no event goes out.
    desk.tracker->update_pet_activity(" ", "s1", PetState::busy);
    EXPECT_TRUE(desk.emitted.empty());
    // Messages are trimmed before they are sent: "  hi  " becomes "hi", and the second, blank once
    // trimmed, leaves no key in the payload.
    desk.tracker->update_pet_activity("codex", "s1", PetState::busy, PetActivityTracker::Messages{"  hi  ", " "});
    ASSERT_EQ(desk.emitted.size(), 1u);
    EXPECT_EQ(
        desk.emitted[0].second,
        R"({"provider":"codex","sessionId":"s1","state":"busy","source":"hook","updatedAtMs":1700000000000,"userMessage":"hi"})");
    EXPECT_FALSE(desk.tracker->current_pet_activity()->user_message) << "the kept copy holds no messages";
    desk.tracker->update_pet_activity("codex", "s1", PetState::busy);
    EXPECT_EQ(desk.emitted.size(), 1u) << "nothing changed";
    desk.tracker->update_pet_activity("codex", "s2", PetState::idle);
    EXPECT_EQ(desk.emitted.size(), 1u) << "an idle report of another session does not take the pet";
    // Unlike the idle report just before it, a pending report of the same session s2 does take the
    // pet over from s1.
    desk.tracker->update_pet_activity("codex", "s2", PetState::pending);
    EXPECT_EQ(desk.tracker->current_pet_activity()->session_id, "s2");
    // A binding takes the pet over from another provider's session, even one that is pending.
    desk.tracker->set_pet_activity_for_binding("claude-code", "s3", PetState::busy);
    EXPECT_EQ(desk.tracker->current_pet_activity()->provider, "claude-code");
}

// A session bound with its terminal shows on the pet by the hook event that reported it: busy
// after a prompt and around a tool call, pending once it stopped or ended; any other event, and a
// session without a terminal, leave the pet as it was.
TEST(PetHookTargets, ABindingShowsOnThePetByItsHookEvent) {
    using E = quor::core::HookEventType;
    // One hook event and what the pet should show for it; an empty shown means that the session
    // set before the event stays on the pet.
    struct Row {
        E event;
        bool terminal;
        std::optional<PetState> shown;
    };
    const Row rows[] = {
        {E::user_prompt_submit, true, PetState::busy},
        {E::pre_tool_use, true, PetState::busy},
        {E::post_tool_use, true, PetState::busy},
        {E::stop, true, PetState::pending},
        {E::session_end, true, PetState::pending},
        {E::session_start, true, std::nullopt},
        {E::subagent_stop, true, std::nullopt},
        {E::notification, true, std::nullopt},
        {E::permission_request, true, std::nullopt},
        {E::user_prompt_submit, false, std::nullopt},
        {E::stop, false, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(quor::core::hook_event_debug_name(row.event)) + (row.terminal ? "" : " no terminal"));
        TrackerDesk desk;
        PetHookForwardTargets targets(desk.tracker, [] { return true; });
        // Another session holds the pet first, in a state no row expects. An event that should
        // change nothing can then be told from one that shows s9, as there is a current activity
        // in both cases.
        desk.tracker->update_pet_activity("codex", "other", PetState::listening);
        quor::core::HookSessionSnapshot snapshot;
        snapshot.key = "s9";
        snapshot.provider = quor::core::AgentProvider(quor::core::AgentProvider::Kind::claude_code);
        // What the session's status says plays no part.
        snapshot.status = quor::core::HookSessionStatus::waiting_approval;
        // A default-made context is enough, since only its presence matters here.
        if (row.terminal) snapshot.terminal_context = quor::core::TerminalContext{};
        targets.bind_session_location(snapshot, row.event);
        const auto now = desk.tracker->current_pet_activity();
        ASSERT_TRUE(now);
        if (!row.shown) {
            EXPECT_EQ(now->session_id, "other");
            continue;
        }
        EXPECT_EQ(now->provider, "claude-code");
        // The session's key in the snapshot becomes the session id on the pet.
        EXPECT_EQ(now->session_id, "s9");
        EXPECT_EQ(now->state, *row.shown);
    }
}

TEST(PetHookTargets, TheForwardersFeedItemReadsAndApprovalsMoveItsStatus) {
    TrackerDesk desk;
    PetHookForwardTargets targets(desk.tracker, [] { return true; });
    EXPECT_TRUE(targets.pet_enabled());
    // The form the hook forwarder builds for an approval waiting for the user.
    const nlohmann::json item = json::parse_tree(R"({"id":"request-r1-0","provider":"claude-code","sessionId":"s1",
        "itemId":"request-r1","source":"hook","kind":"approval","timestampMs":7,"status":"pending","title":"Bash",
        "sessionTitle":"repo","text":"Bash","summary":"Bash","jumpTarget":{"provider":"claude-code","sessionId":"s1"},
        "request":{"requestId":"r1","kind":"approval","toolName":"Bash","approvalRequest":{}}})");
    targets.push_companion_feed_item(item);
    ASSERT_EQ(desk.tracker->companion_feed_snapshot().size(), 1u);
    // Each ending moves the status and stays on the entry; one without the user's decision says why.
    const struct {
        // The word handed to the targets and the status, ending and summary the entry must then
        // show.
        std::string_view word;
        CompanionMessageStatus status;
        config::CompanionRequestEnding ending;
        std::string_view summary;
    } endings[] = {
        {session_store::kApprovalExpired, CompanionMessageStatus::failed, config::CompanionRequestEnding::expired,
         kExpiredNote},
        {session_store::kApprovalWithdrawn, CompanionMessageStatus::failed, config::CompanionRequestEnding::withdrawn,
         kWithdrawnNote},
        {session_store::kApprovalHandedBack, CompanionMessageStatus::failed,
         config::CompanionRequestEnding::handed_back, kHandedBackNote},
        {session_store::kApprovalDenied, CompanionMessageStatus::failed, config::CompanionRequestEnding::denied,
         kHandedBackNote},
        {session_store::kApprovalAskedInTerminal, CompanionMessageStatus::resolved,
         config::CompanionRequestEnding::asked_in_terminal, kHandedBackNote},
        {session_store::kApprovalAllowed, CompanionMessageStatus::resolved, config::CompanionRequestEnding::allowed,
         kHandedBackNote},
    };
    // The rows run in order on one entry, and each ending overwrites the one before. Denied, asked
    // in terminal and allowed bring no note of their own, so the summary stays the handed-back
    // note of the third row. Allowed has to come last, because the check after the loop expects to
    // find it.
    for (const auto& e : endings) {
        SCOPED_TRACE(e.word);
        // The entry is found by its request's id, "r1", not by its own id, "request-r1-0".
        targets.end_companion_approval("r1", e.word);
        const auto now = desk.tracker->companion_feed_snapshot()[0];
        EXPECT_EQ(now.status, e.status);
        EXPECT_EQ(now.ending, e.ending);
        EXPECT_EQ(now.summary, e.summary);
    }
    targets.end_companion_approval("r1", "resolved");
    EXPECT_EQ(desk.tracker->companion_feed_snapshot()[0].ending, config::CompanionRequestEnding::allowed)
        << "a word that names no ending changes nothing";
    // The id is a number where text is expected. The bad item must neither throw out of the call
    // nor disturb the entry already there.
    targets.push_companion_feed_item(nlohmann::json{{"id", 3}});
    EXPECT_EQ(desk.tracker->companion_feed_snapshot().size(), 1u) << "an entry that does not read is dropped";
    // The state arrives as a capitalised word and is turned into the matching PetState.
    targets.record_pet_state("claude-code", "s1", "Pending", std::nullopt, std::nullopt);
    EXPECT_EQ(desk.tracker->current_pet_activity()->state, PetState::pending);
}

}  // namespace
}  // namespace orvane::pet_activity

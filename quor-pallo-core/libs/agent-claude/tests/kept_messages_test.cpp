/*
 * Checks a message history whose updates return new snapshots by running the same operations on a
 * plain vector and comparing the two. `numbered_messages` supplies recognisable input and
 * `replaced_on_a_vector` computes the expected answer. One test branches from older snapshots and
 * then rereads them all; the other appends one message at a time for long enough to trim the
 * history repeatedly.
 */
#include "quor_agent_claude/kept_messages.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quor::claude {
namespace {

// The number appears in the text, id and timestamp, so a misplaced message shows up in a
// comparison. For example, 5 gives id `m5`, timestamp 5 and the assistant role, while even numbers
// give the user role. A count of 0 gives an empty vector.
std::vector<ClaudeTranscriptMessage> numbered_messages(int first, int count) {
    std::vector<ClaudeTranscriptMessage> messages;
    for (int i = first; i < first + count; ++i) {
        messages.push_back(ClaudeTranscriptMessage{"text " + std::to_string(i), "m" + std::to_string(i), i,
                                                   i % 2 ? ClaudeMessageRole::assistant : ClaudeMessageRole::user});
    }
    return messages;
}

// What `replaced_tail` must give, on a plain vector.
std::vector<ClaudeTranscriptMessage> replaced_on_a_vector(std::vector<ClaudeTranscriptMessage> messages,
                                                          std::size_t dropped,
                                                          const std::vector<ClaudeTranscriptMessage>& more,
                                                          std::size_t kept) {
    // The order is drop, append, then trim from the front. Clamping the drop stops the unsigned
    // subtraction from wrapping when more is dropped than exists, as with 100 from a history of 3.
    messages.resize(messages.size() - std::min(dropped, messages.size()));
    messages.insert(messages.end(), more.begin(), more.end());
    if (messages.size() > kept) messages.erase(messages.begin(), messages.end() - static_cast<std::ptrdiff_t>(kept));
    return messages;
}

TEST(ClaudeKeptMessages, StepsAgreeWithAPlainVectorAndLeaveEarlierSnapshotsAlone) {
    struct Step {
        const char* name;
        std::size_t from;  // the snapshot built on: an index into those made so far
        std::size_t dropped;
        int added;
    };
    constexpr std::size_t kept = 8;
    // Step n produces snapshot n, because snapshot 0 is the empty start, so `from` must not exceed
    // the number of steps before it. Snapshot 5 goes from 4 messages to 10 and is trimmed to 8.
    // Snapshot 14 keeps `m0` and `m1` of the first block and adds `m45`; dropping 2 from it then
    // cuts into that partly visible block and leaves `m0`.
    const Step steps[] = {
        {"first block", 0, 0, 3},
        {"one line appended", 1, 0, 1},
        {"another", 2, 0, 1},
        {"the tail dropped across a block", 3, 2, 1},
        {"past the kept number", 4, 0, 6},
        {"a branch from an earlier snapshot", 2, 0, 2},
        {"the same snapshot built on again", 2, 1, 1},
        {"nothing new", 7, 0, 0},
        {"only a drop", 8, 1, 0},
        {"everything dropped", 9, 100, 0},
        {"after the empty one", 10, 0, 2},
        {"more than kept at once", 11, 1, 20},
        {"exactly kept at once", 5, 0, 8},
        {"part of a block dropped", 1, 1, 1},
        {"past a block seen in part", 14, 2, 0},
        {"on a block seen in part", 15, 0, 2},
    };
    std::vector<ClaudeKeptMessages> made{ClaudeKeptMessages()};
    std::vector<std::vector<ClaudeTranscriptMessage>> expected{{}};
    // Numbers keep rising across branches, so two snapshots built from the same parent hold
    // different messages and a leak between them can't go unnoticed.
    int next = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const auto more = numbered_messages(next, step.added);
        next += step.added;
        made.push_back(made[step.from].replaced_tail(step.dropped, more, kept));
        expected.push_back(replaced_on_a_vector(expected[step.from], step.dropped, more, kept));
        EXPECT_EQ(made.back(), expected.back());
        EXPECT_EQ(made.back().size(), expected.back().size());
        // The ends are compared only when there is a message to return.
        if (!expected.back().empty()) {
            EXPECT_EQ(made.back().front(), expected.back().front());
            EXPECT_EQ(made.back().back(), expected.back().back());
        }
    }
    // A later step built on a snapshot never changed it, nor any other.
    for (std::size_t i = 0; i < made.size(); ++i) EXPECT_EQ(made[i].to_vector(), expected[i]) << "snapshot " << i;
}

TEST(ClaudeKeptMessages, ManySingleAppendsStayTheNewestKept) {
    // One message per refresh, far past the point where the blocks are gathered into one.
    constexpr std::size_t kept = 20;
    ClaudeKeptMessages messages(numbered_messages(0, 5));
    std::vector<ClaudeTranscriptMessage> expected = numbered_messages(0, 5);
    std::vector<ClaudeKeptMessages> held;
    for (int i = 5; i < 200; ++i) {
        const auto more = numbered_messages(i, 1);
        messages = messages.replaced_tail(0, more, kept);
        expected = replaced_on_a_vector(std::move(expected), 0, more, kept);
        // Holds the snapshots made at 37, 74, 111, 148 and 185, all taken after the history
        // reached its limit of 20.
        if (i % 37 == 0) held.push_back(messages);
        ASSERT_EQ(messages, expected) << "after message " << i;
    }
    EXPECT_EQ(messages.front().id, "m180");
    EXPECT_EQ(messages.back().id, "m199");
    // Snapshots held while the chain was gathered still read what they held.
    for (const ClaudeKeptMessages& snapshot : held) {
        ASSERT_EQ(snapshot.size(), kept);
        const int last = static_cast<int>(snapshot.back().timestamp);
        // The expected range is rebuilt from the newest timestamp alone: a snapshot ending at 37
        // must hold 18 to 37.
        EXPECT_EQ(snapshot, numbered_messages(last - static_cast<int>(kept) + 1, static_cast<int>(kept)));
    }
}

}  // namespace
}  // namespace quor::claude

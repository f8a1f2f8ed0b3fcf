#pragma once

// The newest messages of a session as the repository keeps them, in transcript order. Every
// refresh makes a new snapshot of a session while readers may still hold the one before, so the
// messages are shared instead of copied: a snapshot is a chain of immutable blocks (one per read
// of the transcript, newest first) that later snapshots extend. Copying one costs a pointer,
// and adding the messages of one appended line costs those messages alone. Once the blocks hold
// a quarter more than the messages kept, the kept ones are gathered into one block (copied once),
// so the messages let go are freed and a walk stays short. Immutable: safe to read from any
// thread while another builds on it.

#include <cstddef>
#include <memory>
#include <vector>

#include "quor_agent_claude/transcript.hpp"

namespace quor::claude {

class ClaudeKeptMessages {
public:
    ClaudeKeptMessages() = default;
    // All of `messages`, in their order.
    explicit ClaudeKeptMessages(std::vector<ClaudeTranscriptMessage> messages);

    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    const ClaudeTranscriptMessage& back() const;   // the newest; not on an empty one
    const ClaudeTranscriptMessage& front() const;  // the oldest kept; not on an empty one

    // Calls `visit(message)` for each, oldest first.
    template <class F>
    void for_each(F&& visit) const {
        for (const Segment& segment : segments_oldest_first())
            for (const ClaudeTranscriptMessage* at = segment.first; at != segment.last; ++at) visit(*at);
    }
    std::vector<ClaudeTranscriptMessage> to_vector() const;

    // These without their newest `dropped`, then `more`, of which the newest `kept` stay.
    ClaudeKeptMessages replaced_tail(std::size_t dropped, std::vector<ClaudeTranscriptMessage> more,
                                     std::size_t kept) const;

    friend bool operator==(const ClaudeKeptMessages& a, const ClaudeKeptMessages& b);
    friend bool operator==(const ClaudeKeptMessages& a, const std::vector<ClaudeTranscriptMessage>& b);

private:
    struct Block;
    struct Segment {
        const ClaudeTranscriptMessage* first = nullptr;
        const ClaudeTranscriptMessage* last = nullptr;
    };
    // The visible part of each block that holds one of the `count_` messages, oldest first.
    std::vector<Segment> segments_oldest_first() const;

    std::shared_ptr<const Block> newest_;
    std::size_t newest_visible_ = 0;  // the leading messages of `newest_` that are part of these
    std::size_t count_ = 0;           // the messages, from the newest back
    std::size_t held_ = 0;            // every message the chain of blocks holds
    std::size_t blocks_ = 0;          // the blocks of the chain
};

}  // namespace quor::claude

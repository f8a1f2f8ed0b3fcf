#include "quor_agent_claude/kept_messages.hpp"

#include <algorithm>

namespace quor::claude {

struct ClaudeKeptMessages::Block {
    std::vector<ClaudeTranscriptMessage> messages;
    std::shared_ptr<const Block> older;  // the messages before these, or none
    std::size_t older_visible = 0;       // the leading messages of `older` that come before these
};

ClaudeKeptMessages::ClaudeKeptMessages(std::vector<ClaudeTranscriptMessage> messages) {
    if (messages.empty()) return;
    count_ = held_ = newest_visible_ = messages.size();
    blocks_ = 1;
    newest_ = std::make_shared<const Block>(Block{std::move(messages), nullptr, 0});
}

std::vector<ClaudeKeptMessages::Segment> ClaudeKeptMessages::segments_oldest_first() const {
    std::vector<Segment> segments;
    const Block* block = newest_.get();
    std::size_t visible = newest_visible_;
    for (std::size_t left = count_; left > 0 && block != nullptr;) {
        const std::size_t take = std::min(left, visible);
        if (take > 0) {
            const ClaudeTranscriptMessage* end = block->messages.data() + visible;
            segments.push_back(Segment{end - take, end});
            left -= take;
        }
        visible = block->older_visible;
        block = block->older.get();
    }
    std::reverse(segments.begin(), segments.end());
    return segments;
}

const ClaudeTranscriptMessage& ClaudeKeptMessages::back() const { return newest_->messages[newest_visible_ - 1]; }

const ClaudeTranscriptMessage& ClaudeKeptMessages::front() const { return *segments_oldest_first().front().first; }

std::vector<ClaudeTranscriptMessage> ClaudeKeptMessages::to_vector() const {
    std::vector<ClaudeTranscriptMessage> messages;
    messages.reserve(count_);
    for_each([&messages](const ClaudeTranscriptMessage& message) { messages.push_back(message); });
    return messages;
}

ClaudeKeptMessages ClaudeKeptMessages::replaced_tail(std::size_t dropped, std::vector<ClaudeTranscriptMessage> more,
                                                     std::size_t kept) const {
    ClaudeKeptMessages result = *this;
    dropped = std::min(dropped, result.count_);
    result.count_ -= dropped;
    // Step back over the dropped messages; a block left with none of its messages visible is let go.
    for (std::size_t left = dropped; result.newest_ && (left > 0 || result.newest_visible_ == 0);) {
        const std::size_t here = std::min(left, result.newest_visible_);
        result.newest_visible_ -= here;
        left -= here;
        if (result.newest_visible_ > 0) break;
        result.held_ -= result.newest_->messages.size();
        result.blocks_ -= 1;
        result.newest_visible_ = result.newest_->older_visible;
        result.newest_ = result.newest_->older;
    }
    if (result.count_ == 0) result = ClaudeKeptMessages();
    if (more.size() > kept) more.erase(more.begin(), more.end() - static_cast<std::ptrdiff_t>(kept));
    if (!more.empty()) {
        if (result.count_ == 0 || more.size() == kept) return ClaudeKeptMessages(std::move(more));
        const std::size_t added = more.size();
        result.newest_ =
            std::make_shared<const Block>(Block{std::move(more), std::move(result.newest_), result.newest_visible_});
        result.newest_visible_ = added;
        result.count_ += added;
        result.held_ += added;
        result.blocks_ += 1;
    }
    result.count_ = std::min(result.count_, kept);
    // The messages let go and the number of blocks stay bounded: past a quarter of `kept` more,
    // the kept messages are copied into one block.
    const std::size_t slack = std::max<std::size_t>(kept / 4, 1);
    if (result.held_ - result.count_ > slack || result.blocks_ > slack + 1)
        return ClaudeKeptMessages(result.to_vector());
    return result;
}

bool operator==(const ClaudeKeptMessages& a, const ClaudeKeptMessages& b) {
    return a.size() == b.size() && a.to_vector() == b.to_vector();
}

bool operator==(const ClaudeKeptMessages& a, const std::vector<ClaudeTranscriptMessage>& b) {
    return a.size() == b.size() && a.to_vector() == b;
}

}  // namespace quor::claude

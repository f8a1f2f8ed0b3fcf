#pragma once

// A lock-free single-producer, single-consumer ring of 32-bit float samples. It connects device
// callbacks, the engine's worker threads and the hosts; neither side ever blocks, allocates or
// locks. Positions run over twice the capacity so that all slots are usable.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

namespace quor::audio {

namespace detail {
struct RingBlock {
    explicit RingBlock(std::size_t cap) : capacity(cap), slots(new float[cap]()) {}
    alignas(128) std::atomic<std::size_t> read{0};
    alignas(128) std::atomic<std::size_t> write{0};
    alignas(128) const std::size_t capacity;
    std::unique_ptr<float[]> slots;

    std::size_t advance(std::size_t p) const { return p + 1 < 2 * capacity ? p + 1 : 0; }
    std::size_t slot(std::size_t p) const { return p < capacity ? p : p - capacity; }
    std::size_t distance(std::size_t from, std::size_t to) const {
        return to >= from ? to - from : to + 2 * capacity - from;
    }
};
}  // namespace detail

class SampleRingProducer {
public:
    explicit SampleRingProducer(std::shared_ptr<detail::RingBlock> block) : block_(std::move(block)) {}

    // Stores one sample; false (sample dropped) when the ring is full.
    bool push(float sample) {
        auto& b = *block_;
        if (b.distance(cached_read_, write_) == b.capacity) {
            cached_read_ = b.read.load(std::memory_order_acquire);
            if (b.distance(cached_read_, write_) == b.capacity) return false;
        }
        b.slots[b.slot(write_)] = sample;
        write_ = b.advance(write_);
        b.write.store(write_, std::memory_order_release);
        return true;
    }

    std::size_t capacity() const { return block_->capacity; }

private:
    std::shared_ptr<detail::RingBlock> block_;
    std::size_t write_ = 0;
    std::size_t cached_read_ = 0;
};

class SampleRingConsumer {
public:
    explicit SampleRingConsumer(std::shared_ptr<detail::RingBlock> block) : block_(std::move(block)) {}

    std::optional<float> pop() {
        auto& b = *block_;
        if (read_ == cached_write_) {
            cached_write_ = b.write.load(std::memory_order_acquire);
            if (read_ == cached_write_) return std::nullopt;
        }
        const float sample = b.slots[b.slot(read_)];
        read_ = b.advance(read_);
        b.read.store(read_, std::memory_order_release);
        return sample;
    }

    std::size_t available() {
        cached_write_ = block_->write.load(std::memory_order_acquire);
        return block_->distance(read_, cached_write_);
    }

    // Skips everything written so far without reading it.
    void discard_all() {
        auto& b = *block_;
        for (;;) {
            cached_write_ = b.write.load(std::memory_order_acquire);
            if (read_ == cached_write_) return;
            read_ = cached_write_;
            b.read.store(read_, std::memory_order_release);
        }
    }

private:
    std::shared_ptr<detail::RingBlock> block_;
    std::size_t read_ = 0;
    std::size_t cached_write_ = 0;
};

struct SampleRing {
    // Capacity must be at least 1.
    static std::pair<SampleRingProducer, SampleRingConsumer> create(std::size_t capacity) {
        auto block = std::make_shared<detail::RingBlock>(capacity == 0 ? 1 : capacity);
        return {SampleRingProducer(block), SampleRingConsumer(block)};
    }
};

}  // namespace quor::audio

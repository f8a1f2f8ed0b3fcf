#include <algorithm>
#include <cmath>

#include "quor_voice_provider/traits.hpp"

namespace quor::voice {

std::string ProviderError::display() const {
    switch (kind_) {
        case Kind::request_failed: return "upstream request failed: " + text_;
        case Kind::upstream_status: return "upstream returned error: " + std::to_string(status_) + " " + text_;
        case Kind::connection: return "connection error: " + text_;
        case Kind::protocol: return "protocol error: " + text_;
        case Kind::unsupported: return "unsupported operation: " + text_;
        case Kind::rate_limited: return "rate limited by upstream";
    }
    return text_;
}

std::string f32_to_pcm16le(std::span<const float> samples) {
    std::string out;
    out.reserve(samples.size() * 2);
    for (float sample : samples) {
        std::int16_t value = 0;
        if (!std::isnan(sample)) {
            const float scaled = std::clamp(sample, -1.0f, 1.0f) * 32767.0f;
            value = static_cast<std::int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
        }
        const auto bits = static_cast<std::uint16_t>(value);
        out.push_back(static_cast<char>(bits & 0xFF));
        out.push_back(static_cast<char>(bits >> 8));
    }
    return out;
}

}  // namespace quor::voice

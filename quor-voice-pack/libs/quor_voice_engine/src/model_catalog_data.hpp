/*
 * Declares the start and end symbols of five embedded catalog texts and turns such a pair into a
 * view.
 */
#pragma once

// The embedded catalog documents (see model_catalog_data.cpp.in).

#include <string_view>

extern "C" {
extern const char quor_catalog_base[], quor_catalog_base_end[];
extern const char quor_catalog_kws[], quor_catalog_kws_end[];
extern const char quor_catalog_asr[], quor_catalog_asr_end[];
extern const char quor_catalog_tts[], quor_catalog_tts_end[];
extern const char quor_catalog_speaker[], quor_catalog_speaker_end[];
}

namespace quor::voice::detail {
// `end` is one past the last byte, so no terminator is needed.
inline std::string_view embedded(const char* begin, const char* end) {
    return {begin, static_cast<std::size_t>(end - begin)};
}
}  // namespace quor::voice::detail

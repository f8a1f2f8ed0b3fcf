// Fuzz target for the account's readers of outside text (the stored session, the sign-in reply,
// the sign-in command's argument) and for the cloud voice configuration reader. Every input must
// either be refused with an error or read into a record whose written form reads back the same.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "cloud_voice/cloud_voice_config.hpp"
#include "orvane_account/account_records.hpp"

// The model registry is not part of this target: it names no default voice, so the fallbacks hold.
namespace quor::voice {
std::optional<std::string> default_tts_voice_id(std::string_view) { return std::nullopt; }
}  // namespace quor::voice

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orvane;
    std::string_view text(reinterpret_cast<const char*>(data), size);

    if (auto credential = orvane_account::read_stored_credential(text)) {
        auto written = orvane_account::write_stored_credential(*credential);
        if (!written) std::abort();
        auto again = orvane_account::read_stored_credential(*written);
        if (!again || *again != *credential) std::abort();
    }
    (void)orvane_account::read_sign_in_response_text(text);

    auto value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!value.is_discarded()) {
        (void)orvane_account::read_sign_in_request(value);
        if (auto config = cloud_voice::read_cloud_voice_config(value)) {
            auto again = cloud_voice::read_cloud_voice_config(cloud_voice::write_cloud_voice_config(*config));
            if (!again || *again != *config) std::abort();
        }
    }
    (void)cloud_voice::read_cloud_voice_config_text(text);
    return 0;
}

// libFuzzer target for the delivery profile reader: arbitrary bytes as the user's profile file.
// Every input must either be refused with an error text or read into profiles that the matcher can
// run over; a profile is always found again by one of its own names or identities.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/utf8.hpp"
#include "delivery/profiles.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orvane::delivery;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto catalog = parse_delivery_profile_catalog(text);
    if (!catalog) return 0;
    for (const auto& profile : catalog->profiles) {
        (void)resolved_profile_json_text(resolve_definition(profile));
        for (const auto& name : profile.match.app_names) {
            if (!orvane::utf8::is_valid(name) || normalize_profile_match_text(name).empty()) continue;
            const FocusedAppIdentity target{std::nullopt, name, std::nullopt, std::nullopt};
            if (!find_matching_delivery_profile(catalog->profiles, target)) std::abort();
        }
        for (const auto& id : profile.match.bundle_ids) {
            if (!orvane::utf8::is_valid(id) || normalize_profile_match_text(id).empty()) continue;
            const FocusedAppIdentity target{id, std::nullopt, std::nullopt, std::nullopt};
            if (!find_matching_delivery_profile(catalog->profiles, target)) std::abort();
        }
    }
    return 0;
}

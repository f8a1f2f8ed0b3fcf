#pragma once

// Voice delivery profiles: what kind of application a target is (chat, e-mail, notes, a coding
// agent), the hint the polish prompt gets for it and the delivery plan it needs. A built-in
// catalog ships with the program; the user may add profiles in "voice-delivery-profiles.yaml" in
// the application data folder, which can neither replace nor outrank a built-in one.

#include <boost/describe/class.hpp>
#include <boost/describe/enum.hpp>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "base/json/record.hpp"
#include "delivery/records.hpp"

namespace orvane::platform {
class AppDirectories;
}

namespace orvane::delivery {

BOOST_DESCRIBE_ENUM(DeliveryProfilePlanKind, Plain, SystemSmartKey, AppleNotesNative)
json::EnumSpec json_spec(const DeliveryProfilePlanKind*);

struct DeliveryProfileMatch {
    std::vector<std::string> app_names;
    std::vector<std::string> bundle_ids;
    bool operator==(const DeliveryProfileMatch&) const = default;
};
BOOST_DESCRIBE_STRUCT(DeliveryProfileMatch, (), (app_names, bundle_ids))
json::RecordSpec json_spec(const DeliveryProfileMatch*);

struct DeliveryProfilePlanDefinition {
    DeliveryProfilePlanKind kind = DeliveryProfilePlanKind::Plain;
    std::optional<std::string> smart_key_id;
    bool operator==(const DeliveryProfilePlanDefinition&) const = default;
};
BOOST_DESCRIBE_STRUCT(DeliveryProfilePlanDefinition, (), (kind, smart_key_id))
json::RecordSpec json_spec(const DeliveryProfilePlanDefinition*);

struct DeliveryProfileDefinition {
    std::string id;
    std::string label;
    std::string prompt_hint;
    DeliveryProfileMatch match;
    DeliveryProfilePlanDefinition plan;
    bool operator==(const DeliveryProfileDefinition&) const = default;
};
BOOST_DESCRIBE_STRUCT(DeliveryProfileDefinition, (), (id, label, prompt_hint, match, plan))
json::RecordSpec json_spec(const DeliveryProfileDefinition*);

struct DeliveryProfileCatalogFile {
    std::vector<DeliveryProfileDefinition> profiles;
    bool operator==(const DeliveryProfileCatalogFile&) const = default;
};
BOOST_DESCRIBE_STRUCT(DeliveryProfileCatalogFile, (), (profiles))
json::RecordSpec json_spec(const DeliveryProfileCatalogFile*);

// Written with the keys "id", "label", "prompt_hint", "plan_kind", "system_smart_key_id" (the last
// only when present).
BOOST_DESCRIBE_STRUCT(ResolvedDeliveryProfile, (), (id, label, prompt_hint, plan_kind, system_smart_key_id))
json::RecordSpec json_spec(const ResolvedDeliveryProfile*);
std::string resolved_profile_json_text(const ResolvedDeliveryProfile& profile);
nlohmann::json resolved_profile_json_value(const ResolvedDeliveryProfile& profile);

inline constexpr std::string_view kUserDeliveryProfileFileName = "voice-delivery-profiles.yaml";
// A user file larger than this is not read.
inline constexpr std::uintmax_t kMaxUserProfileFileBytes = 1u << 20;

// The built-in catalog text, byte for byte (CRLF line ends).
std::string_view builtin_delivery_profile_catalog_text();
// The built-in profiles, parsed once; a text that does not parse stops the program.
const std::vector<DeliveryProfileDefinition>& builtin_delivery_profiles();

// Reads a catalog document (strict YAML: one document, duplicate keys refused, nesting capped).
Result<DeliveryProfileCatalogFile> parse_delivery_profile_catalog(std::string_view text);

// Trimmed, ASCII letters lower-cased, spaces and hyphens turned into underscores.
std::string normalize_profile_match_text(std::string_view text);

// The first definition that matches the target, by identity first and then by display name.
const DeliveryProfileDefinition* find_matching_delivery_profile(std::span<const DeliveryProfileDefinition> profiles,
                                                                const std::optional<FocusedAppIdentity>& target);

ResolvedDeliveryProfile resolve_definition(const DeliveryProfileDefinition& definition);

// The user's profile file, read when a resolution misses the built-in catalog. The parsed file is
// kept while its modification time and size stay the same; a file that does not read is warned
// about once per change and counts as empty.
class UserDeliveryProfiles {
public:
    // `data_dir` absent: no user file.
    explicit UserDeliveryProfiles(std::optional<std::filesystem::path> data_dir);
    explicit UserDeliveryProfiles(const platform::AppDirectories& directories);

    // The user's profiles without those that reuse a built-in id, in file order.
    std::vector<DeliveryProfileDefinition> profiles();

private:
    struct Stamp {
        std::filesystem::file_time_type mtime;
        std::uintmax_t size = 0;
        bool operator==(const Stamp&) const = default;
    };

    std::optional<std::filesystem::path> file_;
    std::mutex mutex_;
    std::optional<Stamp> stamp_;
    std::vector<DeliveryProfileDefinition> cached_;
};

// The profile of the target: the built-in catalog first, then (when `user` is given) the user's
// file. Never fails.
std::optional<ResolvedDeliveryProfile> resolve_voice_delivery_profile(UserDeliveryProfiles* user,
                                                                      const std::optional<FocusedAppIdentity>& target);

}  // namespace orvane::delivery

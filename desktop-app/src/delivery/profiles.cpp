#include "delivery/profiles.hpp"

#include <fstream>
#include <iterator>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/json/yaml.hpp"
#include "base/log.hpp"
#include "base/utf8.hpp"
#include "platform/directories.hpp"

namespace orvane::delivery {

namespace {

constexpr std::string_view kProfilesLog = "app_lib::voice_delivery_profiles";

// Six profiles in matching order; each hint is a folded block that reads back as one line.
constexpr std::string_view kBuiltinCatalog =
    "profiles:\r\n"
    "  - id: codex_desktop\r\n"
    "    label: Codex Desktop\r\n"
    "    prompt_hint: >-\r\n"
    "      Target is Codex Desktop. Keep coding-agent commands compact. Preserve Agent\r\n"
    "      slash commands like `/<command> <text>` as a single typed payload.\r\n"
    "    match:\r\n"
    "      app_names: [\"Codex\"]\r\n"
    "      bundle_ids: [\"com.openai.codex\"]\r\n"
    "    plan:\r\n"
    "      kind: plain\r\n"
    "\r\n"
    "  - id: chat_message\r\n"
    "    label: Chat Message\r\n"
    "    prompt_hint: >-\r\n"
    "      Target looks like a chat app. Prefer a concise conversational message unless the\r\n"
    "      user clearly dictates a longer note.\r\n"
    "    match:\r\n"
    "      app_names: [\"Slack\", \"Microsoft Teams\", \"Telegram\", \"Messages\", \"WhatsApp\", \"Discord\"]\r\n"
    "    plan:\r\n"
    "      kind: plain\r\n"
    "\r\n"
    "  - id: email_message\r\n"
    "    label: Email\r\n"
    "    prompt_hint: >-\r\n"
    "      Target looks like an email app. Use email-like structure only when the utterance\r\n"
    "      implies an email; otherwise keep the dictated text natural.\r\n"
    "    match:\r\n"
    "      app_names: [\"Mail\", \"Gmail\", \"Outlook\", \"Superhuman\"]\r\n"
    "    plan:\r\n"
    "      kind: plain\r\n"
    "\r\n"
    "  - id: apple_notes\r\n"
    "    label: Apple Notes\r\n"
    "    prompt_hint: >-\r\n"
    "      Target is Apple Notes. Produce compact Markdown-style block structure; Orvane\r\n"
    "      will translate supported headings, lists, and checklist items into native Notes\r\n"
    "      formatting during delivery.\r\n"
    "    match:\r\n"
    "      app_names: [\"Apple Notes\", \"Notes\", \"备忘录\"]\r\n"
    "      bundle_ids: [\"com.apple.Notes\"]\r\n"
    "    plan:\r\n"
    "      kind: apple_notes_native\r\n"
    "\r\n"
    "  - id: obsidian_markdown\r\n"
    "    label: Obsidian Markdown\r\n"
    "    prompt_hint: >-\r\n"
    "      Target is Obsidian. Preserve Markdown headings, lists, and checklist markers\r\n"
    "      exactly so the note keeps its native Markdown structure.\r\n"
    "    match:\r\n"
    "      app_names: [\"Obsidian\"]\r\n"
    "      bundle_ids: [\"md.obsidian\", \"Obsidian.exe\"]\r\n"
    "    plan:\r\n"
    "      kind: plain\r\n"
    "\r\n"
    "  - id: notes_document\r\n"
    "    label: Notes Or Document\r\n"
    "    prompt_hint: >-\r\n"
    "      Target looks like a notes or document editor. Use paragraphs, bullets, or\r\n"
    "      numbered steps when the spoken structure calls for it.\r\n"
    "    match:\r\n"
    "      app_names: [\"Notion\", \"Google Docs\", \"TextEdit\"]\r\n"
    "    plan:\r\n"
    "      kind: plain\r\n";

}  // namespace

json::EnumSpec json_spec(const DeliveryProfilePlanKind*) {
    return json::EnumSpec("DeliveryProfilePlanKind")
        .rename("Plain", "plain")
        .rename("SystemSmartKey", "system_smart_key")
        .rename("AppleNotesNative", "apple_notes_native");
}

json::RecordSpec json_spec(const DeliveryProfileMatch*) {
    // The camelCase spelling comes first: a duplicate names it, whichever spelling repeated.
    return json::RecordSpec("DeliveryProfileMatch")
        .field("app_names", {.key = "appNames", .aliases = {"app_names"}, .defaulted = true})
        .field("bundle_ids", {.key = "bundleIds", .aliases = {"bundle_ids"}, .defaulted = true});
}

json::RecordSpec json_spec(const DeliveryProfilePlanDefinition*) {
    return json::RecordSpec("DeliveryProfilePlanDefinition").field("smart_key_id", {.omit = json::Omit::when_none});
}

json::RecordSpec json_spec(const DeliveryProfileDefinition*) {
    return json::RecordSpec("DeliveryProfileDefinition").field("match", {.defaulted = true});
}

json::RecordSpec json_spec(const DeliveryProfileCatalogFile*) {
    return json::RecordSpec("DeliveryProfileCatalogFile").all_defaulted();
}

json::RecordSpec json_spec(const ResolvedDeliveryProfile*) {
    return json::RecordSpec("ResolvedDeliveryProfile").field("system_smart_key_id", {.omit = json::Omit::when_none});
}

std::string resolved_profile_json_text(const ResolvedDeliveryProfile& profile) { return json::to_text(profile); }

nlohmann::json resolved_profile_json_value(const ResolvedDeliveryProfile& profile) { return json::to_value(profile); }

std::string_view builtin_delivery_profile_catalog_text() { return kBuiltinCatalog; }

Result<DeliveryProfileCatalogFile> parse_delivery_profile_catalog(std::string_view text) {
    json::YamlLimits limits;
    limits.max_bytes = kMaxUserProfileFileBytes;
    limits.max_depth = 128;
    return json::from_yaml<DeliveryProfileCatalogFile>(text, {}, limits);
}

const std::vector<DeliveryProfileDefinition>& builtin_delivery_profiles() {
    static const std::vector<DeliveryProfileDefinition> profiles = [] {
        auto parsed = parse_delivery_profile_catalog(kBuiltinCatalog);
        if (!parsed) fatal("failed to load delivery profile catalog: " + parsed.error().message());
        return std::move(parsed->profiles);
    }();
    return profiles;
}

std::string normalize_profile_match_text(std::string_view text) {
    std::string out(utf8::trim_white_space(text));
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        else if (c == ' ' || c == '-')
            c = '_';
    }
    return out;
}

const DeliveryProfileDefinition* find_matching_delivery_profile(std::span<const DeliveryProfileDefinition> profiles,
                                                                const std::optional<FocusedAppIdentity>& target) {
    if (!target) return nullptr;
    std::optional<std::string> identity;
    if (target->platform_identity && !utf8::trim_white_space(*target->platform_identity).empty())
        identity = normalize_profile_match_text(*target->platform_identity);

    if (identity) {
        for (const auto& profile : profiles)
            for (const auto& entry : profile.match.bundle_ids) {
                const std::string normalized = normalize_profile_match_text(entry);
                if (!normalized.empty() && normalized == *identity) return &profile;
            }
    }
    const std::string name = target->display_name ? normalize_profile_match_text(*target->display_name) : std::string();
    for (const auto& profile : profiles) {
        // A profile with identities is reached only through them when the target has one.
        if (identity && !profile.match.bundle_ids.empty()) continue;
        for (const auto& entry : profile.match.app_names) {
            const std::string normalized = normalize_profile_match_text(entry);
            if (!normalized.empty() && name.find(normalized) != std::string::npos) return &profile;
        }
    }
    return nullptr;
}

ResolvedDeliveryProfile resolve_definition(const DeliveryProfileDefinition& definition) {
    return ResolvedDeliveryProfile{definition.id, definition.label, definition.prompt_hint,
                                   definition.plan.smart_key_id, definition.plan.kind};
}

UserDeliveryProfiles::UserDeliveryProfiles(std::optional<std::filesystem::path> data_dir) {
    if (data_dir) file_ = *data_dir / kUserDeliveryProfileFileName;
}

UserDeliveryProfiles::UserDeliveryProfiles(const platform::AppDirectories& directories) {
    if (auto dir = directories.data_dir()) file_ = *dir / kUserDeliveryProfileFileName;
}

std::vector<DeliveryProfileDefinition> UserDeliveryProfiles::profiles() {
    if (!file_) return {};
    std::lock_guard lock(mutex_);
    std::error_code ec;
    const auto size = std::filesystem::file_size(*file_, ec);
    const auto mtime = ec ? std::filesystem::file_time_type{} : std::filesystem::last_write_time(*file_, ec);
    if (ec) {
        // Missing or unreadable: no user profiles, and nothing to say about it.
        stamp_.reset();
        cached_.clear();
        return {};
    }
    const Stamp stamp{mtime, size};
    if (stamp_ == stamp) return cached_;
    stamp_ = stamp;
    cached_.clear();
    if (size > kMaxUserProfileFileBytes) {
        log::write(log::Level::warn, kProfilesLog,
                   "[VoiceDeliveryProfile] Ignoring invalid user profile catalog: file is larger than " +
                       std::to_string(kMaxUserProfileFileBytes) + " bytes");
        return {};
    }
    std::ifstream in(*file_, std::ios::binary);
    if (!in) return {};
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad() || !utf8::is_valid(text)) return {};
    auto parsed = parse_delivery_profile_catalog(text);
    if (!parsed) {
        log::write(log::Level::warn, kProfilesLog,
                   "[VoiceDeliveryProfile] Ignoring invalid user profile catalog: " + parsed.error().message());
        return {};
    }
    const auto& builtin = builtin_delivery_profiles();
    for (auto& profile : parsed->profiles) {
        bool reuses_builtin_id = false;
        for (const auto& own : builtin) reuses_builtin_id = reuses_builtin_id || own.id == profile.id;
        if (!reuses_builtin_id) cached_.push_back(std::move(profile));
    }
    return cached_;
}

std::optional<ResolvedDeliveryProfile> resolve_voice_delivery_profile(UserDeliveryProfiles* user,
                                                                      const std::optional<FocusedAppIdentity>& target) {
    if (const auto* found = find_matching_delivery_profile(builtin_delivery_profiles(), target))
        return resolve_definition(*found);
    if (!user || !target) return std::nullopt;
    const auto profiles = user->profiles();
    if (const auto* found = find_matching_delivery_profile(profiles, target)) return resolve_definition(*found);
    return std::nullopt;
}

}  // namespace orvane::delivery

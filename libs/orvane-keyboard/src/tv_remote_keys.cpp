#include <array>
#include <span>

#include "orvane_keyboard/tv_remote.hpp"

namespace orvane::keyboard {

namespace {

constexpr std::array<std::string_view, 15> kTvRemoteKeyNames = {
    "voice", "back", "tv",   "power",     "select",      "up",   "down",       "left",
    "right", "home", "menu", "volume-up", "volume-down", "mute", "play-pause",
};

struct TvRemoteUsageRow {
    std::uint32_t usage;
    TvRemoteNamedKey key;
};
constexpr TvRemoteUsageRow kTvRemoteKeyboardPage[] = {
    {0x28, TvRemoteNamedKey::select}, {0x29, TvRemoteNamedKey::back},   {0x2A, TvRemoteNamedKey::back},
    {0x4F, TvRemoteNamedKey::right},  {0x50, TvRemoteNamedKey::left},   {0x51, TvRemoteNamedKey::down},
    {0x52, TvRemoteNamedKey::up},     {0x58, TvRemoteNamedKey::select}, {0x66, TvRemoteNamedKey::power},
};
constexpr TvRemoteUsageRow kTvRemoteConsumerPage[] = {
    {0x40, TvRemoteNamedKey::menu},  {0xCD, TvRemoteNamedKey::play_pause}, {0xCF, TvRemoteNamedKey::voice},
    {0xE2, TvRemoteNamedKey::mute},  {0xE9, TvRemoteNamedKey::volume_up},  {0xEA, TvRemoteNamedKey::volume_down},
    {0x223, TvRemoteNamedKey::home}, {0x224, TvRemoteNamedKey::back},
};
constexpr TvRemoteUsageRow kXiaomiKeyboardPage[] = {
    {0x35, TvRemoteNamedKey::tv},
    {0x3E, TvRemoteNamedKey::voice},
    {0x66, TvRemoteNamedKey::power},
    {0xF1, TvRemoteNamedKey::back},
};
constexpr std::uint32_t kF5Usage = 0x3E;

std::optional<TvRemoteKey> tv_remote_row_key(std::span<const TvRemoteUsageRow> rows, std::uint32_t usage) {
    for (const auto& row : rows) {
        if (row.usage == usage) return TvRemoteKey{row.key};
    }
    return std::nullopt;
}

}  // namespace

std::string_view tv_remote_key_name(const TvRemoteKey& key) noexcept {
    if (const auto* named = std::get_if<TvRemoteNamedKey>(&key))
        return kTvRemoteKeyNames[static_cast<std::size_t>(*named)];
    return std::get<TvRemoteCustomKey>(key).name;
}

std::optional<TvRemoteKey> tv_remote_key_for_usage(const HidInputEvent& event) {
    if (event.usage_page == 7) {
        if (event.usage == kF5Usage) return TvRemoteKey{TvRemoteCustomKey{"f5"}};
        return tv_remote_row_key(kTvRemoteKeyboardPage, event.usage);
    }
    if (event.usage_page == 12) return tv_remote_row_key(kTvRemoteConsumerPage, event.usage);
    return std::nullopt;
}

std::optional<TvRemoteKey> xiaomi_remote_key_for_usage(const HidInputEvent& event) {
    if (event.usage_page == 7) {
        if (auto key = tv_remote_row_key(kXiaomiKeyboardPage, event.usage)) return key;
    }
    return tv_remote_key_for_usage(event);
}

std::optional<TvRemoteSemanticKeyEvent> tv_remote_semantic_event(const InputDeviceIdentity& device,
                                                                 HidInputEvent event) {
    if (event.usage == 0xFFFFFFFFu) return std::nullopt;
    if (event.usage == 1 && event.usage_page == 7 && event.value() == 0) return std::nullopt;
    const bool xiaomi = device.vendor_id == xiaomi_remote_vendor_id && device.product_id == xiaomi_remote_product_id;
    auto key = xiaomi ? xiaomi_remote_key_for_usage(event) : tv_remote_key_for_usage(event);
    if (!key) return std::nullopt;
    std::string name(tv_remote_key_name(*key));
    return TvRemoteSemanticKeyEvent{std::move(name), device, std::move(event), std::move(*key)};
}

}  // namespace orvane::keyboard

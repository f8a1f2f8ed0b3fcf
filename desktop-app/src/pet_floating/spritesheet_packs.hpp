#pragma once

// The user's sprite-sheet packs for the pet: one directory per pack under "pet/spritesheet" in the
// application data directory, each with a manifest "pet.json" and one sprite-sheet image. Every
// listing checks each pack, rewrites a valid manifest into its canonical form, and returns the
// valid packs by name; an invalid pack is left out with a warning.
//
// The image is resolved through the file system, not only by its text: its real path must be a
// regular file inside the pack's own real directory, so a link inside a pack cannot hand any other
// file of the user to the pages. The manifest is read only up to 64 KiB and rewritten, when it
// differs from its canonical form, through a temporary file renamed over it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"

namespace orvane::pet_floating {

inline constexpr std::size_t kPetManifestLimit = 64 * 1024;

struct SpritesheetRowMapping {
    std::uint32_t idle = 0, busy = 7, pending = 6, listening = 8;
    bool operator==(const SpritesheetRowMapping&) const = default;
};

struct UserSpritesheetPetPack {
    std::string id;
    std::string manifest_id;
    std::string name;
    std::string description;
    std::string spritesheet_path;
    std::uint32_t cols = 8;
    std::uint32_t rows = 9;
    std::vector<std::uint32_t> frame_counts;
    SpritesheetRowMapping row_mapping;
};

nlohmann::json user_spritesheet_pack_json(const UserSpritesheetPetPack& pack);

// "night-owl" gives "Night Owl"; an id of hyphens only gives "Pet".
std::string derive_pack_display_name(std::string_view id);

Result<UserSpritesheetPetPack> load_user_spritesheet_pack(const std::filesystem::path& pack_dir);

// The pages fetch a pack's image by the pack's key (its directory name). Only a pack that passes
// every check of a listing is served, and its manifest is not rewritten by the fetch.
// A sheet is drawn whole in the page's process: besides its file size, its pixels are capped, so
// one pack cannot take hundreds of megabytes there once decoded.
inline constexpr std::uint64_t kPetImageLimit = 16 * 1024 * 1024;
inline constexpr std::uint32_t kPetImageSideLimit = 4096;
struct SpritesheetImage {
    std::filesystem::path real_path;  // inside the pack's real directory, a regular file
    std::string content_type;         // "image/png", "image/jpeg" or "image/webp", as its bytes say
    std::uint64_t size = 0;           // at most kPetImageLimit
};

// What an image's first bytes say it is: its type and its size in pixels; none when they are not
// a PNG, JPEG or WebP header this reader knows.
struct SheetPixels {
    std::string content_type;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};
std::optional<SheetPixels> sheet_pixels_of(std::string_view head);
// `key` must be one plain directory name under `data_dir`/pet/spritesheet: no separator, no "..".
Result<SpritesheetImage> find_user_spritesheet_image(const std::filesystem::path& data_dir, std::string_view key);
// The packs under `data_dir`/pet/spritesheet (created when missing), sorted by lower-cased name.
Result<std::vector<UserSpritesheetPetPack>> list_user_spritesheet_packs(const std::filesystem::path& data_dir);

}  // namespace orvane::pet_floating

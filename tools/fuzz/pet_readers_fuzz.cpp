// libFuzzer target for the pet's two readers of outside text: the pet configuration (the settings
// file's value, a local API input) and a sprite-sheet pack's "pet.json". The first byte picks one.
// Every input must be refused with an error text or read into a value that holds its promises:
// - a configuration read back from its written form is the same, and normalising is settled after
//   two passes;
// - a pack that loads was rewritten into its canonical manifest, which loads to the same pack and
//   is not rewritten again;
// - a key finds an image only when it names the one valid pack, and then only that pack's own file.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "pet_floating/pet_config.hpp"
#include "pet_floating/spritesheet_packs.hpp"

namespace {

std::string file_text(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void check_config(std::string_view text) {
    using namespace orvane::pet_floating;
    auto read = read_pet_floating_config(text);
    if (!read) return;
    auto again = read_pet_floating_config(std::string_view(write_pet_floating_config(*read)));
    if (!again || !(*again == *read)) {
        // NaN offsets are the one value that is not equal to itself.
        if (!(read->anchor_offset && *read->anchor_offset != *read->anchor_offset)) std::abort();
    }
    const auto twice = normalize_pet_floating_config(normalize_pet_floating_config(*read));
    if (!(normalize_pet_floating_config(twice) == twice)) std::abort();
    (void)build_pet_config_summary(twice);
}

void check_manifest(std::string_view text) {
    using namespace orvane::pet_floating;
    static const std::filesystem::path pack =
        std::filesystem::temp_directory_path() / ("pet-fuzz-" + std::to_string(::getpid())) / "fuzz-pack";
    std::filesystem::create_directories(pack);
    std::ofstream(pack / "pet.json", std::ios::binary | std::ios::trunc) << text;
    std::ofstream(pack / "spritesheet.webp", std::ios::binary | std::ios::trunc) << "RIFF";
    auto loaded = load_user_spritesheet_pack(pack);
    if (!loaded) return;
    const std::string canonical = file_text(pack / "pet.json");
    auto reloaded = load_user_spritesheet_pack(pack);
    if (!reloaded) std::abort();
    if (file_text(pack / "pet.json") != canonical) std::abort();
    if (user_spritesheet_pack_json(*reloaded) != user_spritesheet_pack_json(*loaded)) std::abort();
}

void check_image_key(std::string_view key) {
    using namespace orvane::pet_floating;
    namespace fs = std::filesystem;
    static const fs::path data = fs::temp_directory_path() / ("pet-fuzz-images-" + std::to_string(::getpid()));
    static const fs::path image = [] {
        const fs::path good = data / "pet" / "spritesheet" / "good";
        // Beside the valid pack: one outside the pack root, and a file in the root itself.
        for (const fs::path& dir : {good, data / "outside", data / "pet"}) {
            fs::create_directories(dir);
            std::ofstream(dir / "pet.json", std::ios::binary | std::ios::trunc) << "{}";
            // An 8 x 8 PNG as far as its size.
            std::ofstream(dir / "spritesheet.webp", std::ios::binary | std::ios::trunc)
                << std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x08\0\0\0\x08\x08\x02\0\0\0", 29);
        }
        std::ofstream(data / "pet" / "spritesheet" / "spritesheet.webp", std::ios::binary) << "RIFF";
        return fs::canonical(good / "spritesheet.webp");
    }();
    auto found = find_user_spritesheet_image(data, key);
    if (!found) return;
    if (key != "good" || found->real_path != image) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] % 2 == 0)
        check_config(text);
    else if (data[0] % 4 == 1)
        check_manifest(text);
    else
        check_image_key(text);
    return 0;
}

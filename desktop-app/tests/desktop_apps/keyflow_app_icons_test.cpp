#include "desktop_apps/keyflow_app_icons.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "desktop_apps/common_app_catalog.hpp"
#include "desktop_apps_fixture.hpp"
#include "orvane_desktop/app_inventory_service.hpp"
#include "orvane_desktop/desktop_entries.hpp"
#include "png_codec.hpp"

namespace orvane::desktop_apps {
namespace {

namespace fs = std::filesystem;
using desktop::apps_fixture::DesktopAppsFixture;
using desktop::apps_fixture::FixtureFolder;

std::string read_icon_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class NoPresence final : public ProgramPresence {
public:
    std::optional<std::string> path_variable() const override { return std::nullopt; }
    bool process_running(std::string_view) const override { return false; }
};

TEST(KeyflowAppIcons, FnvStemsFollowTheReferenceVectors) {
    // The published FNV-1a 64-bit test vectors.
    EXPECT_EQ(fnv1a_64(""), 0xcbf29ce484222325ull);
    EXPECT_EQ(fnv1a_64("a"), 0xaf63dc4c8601ec8cull);
    EXPECT_EQ(fnv1a_64("foobar"), 0x85944171f73967e8ull);
    struct Case {
        std::string key, stem;
    };
    const Case cases[] = {
        {"common:wechat", "common-wechat"},
        {"common:WeChat", "common-WeChat"},
        {"", ""},
        {"common:微信 x", "common----x"},  // one "-" per character, not per byte
        {"a_b-c.d/e", "a_b-c-d-e"},
        {"bundle:/Applications/Foo.app", "bundle-" + std::string("xxxxxxxxxxxxxxxx")},
        {"windows-icon:/usr/share/applications/a.desktop", "windows-icon-"},
    };
    for (const auto& c : cases) {
        const auto stem = keyflow_icon_file_stem(c.key);
        if (c.key.starts_with("bundle:") || c.key.starts_with("windows-icon:")) {
            char hex[17];
            std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(fnv1a_64(c.key)));
            const std::string prefix = c.key.starts_with("bundle:") ? "bundle-" : "windows-icon-";
            EXPECT_EQ(stem, prefix + hex) << c.key;
        } else {
            EXPECT_EQ(stem, c.stem) << c.key;
        }
    }
    // The hash covers the exact bytes: keys that differ in case give different files.
    EXPECT_NE(keyflow_icon_file_stem("windows-icon:/a/App.desktop"),
              keyflow_icon_file_stem("windows-icon:/a/app.desktop"));
}

class KeyflowAppIconCache : public ::testing::Test {
protected:
    FixtureFolder temp;
    DesktopAppsFixture fixture = desktop::apps_fixture::make_desktop_apps_fixture(temp.path / "desktop");
    fs::path cache = temp.path / "cache";
    // The fixture's desktop, scanned as the program scans the session's folders.
    desktop::DesktopAppInventory inventory{
        [this]() -> Result<std::vector<desktop::InstalledDesktopApp>> {
            desktop::XdgApplicationRoots roots{{fixture.data_home / "applications", fixture.data_dir / "applications"},
                                               std::nullopt};
            desktop::DesktopSessionFacts facts{{fixture.current_desktop}, fixture.path_variable()};
            return desktop::desktop_apps_from_entries(desktop::scan_desktop_entries(roots, facts).visible);
        },
        desktop::make_hicolor_icon_lookup({fixture.data_home, fixture.data_dir})};
    // One preset recognising the fixture's editor by its display name.
    CommonAppCatalog catalog{[]() -> Result<std::vector<CommonDesktopAppPreset>> {
                                 return std::vector<CommonDesktopAppPreset>{
                                     {"editor", "Editor", "editor-logo", "Editor", {}, {}, {}, {}},
                                     {"gmail", "Gmail", "gmail", "Gmail", {}, {}, {}, {}}};
                             },
                             std::make_shared<NoPresence>()};

    std::string editor_key() {
        auto apps = inventory.cached_desktop_apps();
        for (const auto& app : *apps)
            if (app.name == "Editor" && app.icon) return app.icon->cacheKey;
        return {};
    }
    Result<std::optional<std::string>> resolve(std::string_view key) {
        return resolve_keyflow_desktop_app_icon(inventory, catalog, cache, key);
    }
};

TEST_F(KeyflowAppIconCache, AnInventoryKeyIsDrawnOnceAsAThirtyTwoPixelPng) {
    const auto key = editor_key();
    ASSERT_FALSE(key.empty());
    auto path = resolve(key);
    ASSERT_TRUE(path) << path.error().message();
    ASSERT_TRUE(*path);
    EXPECT_EQ(fs::path(**path), cache / "keyflow-app-icons" / (keyflow_icon_file_stem(key) + ".png"));
    const auto bytes = read_icon_file(**path);
    desktop::png::Image image;
    std::string error;
    ASSERT_TRUE(
        desktop::png::decode_rgba(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), image, error))
        << error;
    EXPECT_EQ(image.width, 32u);
    EXPECT_EQ(image.height, 32u);
    // No temporary file is left beside it.
    int files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(cache / "keyflow-app-icons")) ++files;
    EXPECT_EQ(files, 1);

    // Served from disk afterwards: a marked file comes back as it is.
    std::ofstream(**path, std::ios::binary) << "cached";
    auto again = resolve(key);
    ASSERT_TRUE(again && *again);
    EXPECT_EQ(read_icon_file(**again), "cached");
}

TEST_F(KeyflowAppIconCache, ACommonKeyDrawsTheMatchingInstalledApplicationsIcon) {
    auto path = resolve("common:EDITOR");  // the preset's id, any case
    ASSERT_TRUE(path) << path.error().message();
    ASSERT_TRUE(*path);
    EXPECT_EQ(fs::path(**path).filename(), "common-EDITOR.png");
    // A preset no installed application with an icon represents has none.
    auto gmail = resolve("common:gmail");
    ASSERT_TRUE(gmail);
    EXPECT_FALSE(*gmail);
}

TEST_F(KeyflowAppIconCache, KeysTheInventoryDidNotProduceHaveNoIcon) {
    const auto icon_file = fixture.data_dir / "icons/hicolor/32x32/apps/fixture-editor.png";
    const std::string keys[] = {
        "windows-icon:" + (fixture.data_home / "applications/not-listed.desktop").string(),
        "windows-icon:" + icon_file.string(),
        "windows-icon:/etc/passwd",
        "bundle:/Applications/Editor.app",
        "common:unknown",
        "",
        "../../etc/passwd",
    };
    for (const auto& key : keys) {
        auto path = resolve(key);
        ASSERT_TRUE(path) << key << ": " << path.error().message();
        EXPECT_FALSE(*path) << key;
    }
}

TEST_F(KeyflowAppIconCache, ADamagedCachedFileIsDrawnAgain) {
    const auto key = editor_key();
    const fs::path file = cache / "keyflow-app-icons" / (keyflow_icon_file_stem(key) + ".png");
    fs::create_directories(file.parent_path());
    // Oversized, then a link to elsewhere: both replaced by a fresh icon.
    std::ofstream(file, std::ios::binary) << std::string(kMaxCachedAppIconBytes + 1, 'x');
    auto path = resolve(key);
    ASSERT_TRUE(path && *path);
    EXPECT_LT(fs::file_size(**path), kMaxCachedAppIconBytes);
    const fs::path elsewhere = temp.path / "elsewhere.png";
    std::ofstream(elsewhere) << "not an icon";
    fs::remove(file);
    fs::create_symlink(elsewhere, file);
    path = resolve(key);
    ASSERT_TRUE(path && *path);
    EXPECT_FALSE(fs::is_symlink(file));
    EXPECT_EQ(read_icon_file(elsewhere), "not an icon");
}

TEST_F(KeyflowAppIconCache, ConcurrentRequestsForOneKeyEachGetAWholeIcon) {
    const auto key = editor_key();
    std::vector<std::thread> threads;
    std::vector<std::string> seen(6);
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] {
            auto path = resolve(key);
            if (path && *path) seen[i] = read_icon_file(**path);
        });
    for (auto& thread : threads) thread.join();
    for (const auto& bytes : seen) {
        desktop::png::Image image;
        std::string error;
        EXPECT_TRUE(
            desktop::png::decode_rgba(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), image, error))
            << error;
    }
}

// The page route's own check: only a plain PNG the cache itself named, directly in its folder.
TEST_F(KeyflowAppIconCache, ThePageRouteServesOnlyTheCachesOwnPlainPngs) {
    const auto key = editor_key();
    ASSERT_FALSE(key.empty());
    auto drawn = resolve(key);
    ASSERT_TRUE(drawn && *drawn) << (drawn ? "no icon" : drawn.error().message());
    const fs::path folder = cache / "keyflow-app-icons";
    const std::string drawn_name = fs::path(**drawn).filename().string();
    // What a page could try to reach through the route.
    fs::create_directories(temp.path / "elsewhere");
    std::ofstream(temp.path / "elsewhere" / "secret.png") << "x";
    std::ofstream(temp.path / "outside.png") << "x";
    fs::create_symlink(temp.path / "elsewhere" / "secret.png", folder / "linked.png");
    fs::create_symlink(**drawn, folder / "alias.png");
    std::ofstream(folder / "notes.txt") << "x";
    std::ofstream(folder / "common-editor.PNG") << "x";
    std::ofstream(folder / ".windows-icon-x.png.1.0.tmp") << "x";
    fs::create_directories(folder / "sub");
    std::ofstream(folder / "sub" / "inner.png") << "x";
    fs::create_directories(folder / "folder.png");
    ASSERT_EQ(::mkfifo((folder / "pipe.png").c_str(), 0600), 0);
    struct Case {
        std::string name;
        bool served;
    };
    const Case cases[] = {
        {drawn_name, true},
        {"linked.png", false},                   // a link out of the folder
        {"alias.png", false},                    // a link even to a cached icon
        {"notes.txt", false},                    // not a PNG
        {"common-editor.PNG", false},            // not the cache's own ending
        {".windows-icon-x.png.1.0.tmp", false},  // a half-written icon
        {"sub/inner.png", false},                // a subfolder
        {"../outside.png", false},               // out of the folder
        {"..", false},
        {"../elsewhere/secret.png", false},
        {"folder.png", false},  // not a regular file
        {"pipe.png", false},
        {"missing.png", false},
        {".png", false},
        {"", false},
        {std::string("a\0b.png", 7), false},
    };
    for (const auto& c : cases) {
        auto file = keyflow_app_icon_page_file(cache, c.name);
        EXPECT_EQ(file.has_value(), c.served) << c.name;
        if (file) {
            EXPECT_EQ(*file, fs::canonical(**drawn)) << c.name;
        }
    }
    EXPECT_FALSE(keyflow_app_icon_page_file(fail("XDG_CACHE_HOME and HOME are unset"), drawn_name));
}

TEST_F(KeyflowAppIconCache, AnUnknownCacheFolderIsReported) {
    auto path = resolve_keyflow_desktop_app_icon(inventory, catalog, fail("XDG_CACHE_HOME and HOME are unset"), "x");
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().message(), "Failed to get app cache dir: XDG_CACHE_HOME and HOME are unset");
}

}  // namespace
}  // namespace orvane::desktop_apps

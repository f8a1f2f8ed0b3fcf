#pragma once

// A desktop's installed applications in a temporary folder: a data home and one system data
// folder with desktop entries covering every show rule and filter, their programs in a bin
// folder of their own, and a hicolor theme with a 32 px and a 256 px icon. The inventory tests,
// the icon tests and the whole-program test read the same tree.

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "png_codec.hpp"

namespace orvane::desktop::apps_fixture {

// A fresh folder under the temporary directory, removed with everything in it.
struct FixtureFolder {
    std::filesystem::path path;
    FixtureFolder() {
        std::random_device random;
        path = std::filesystem::temp_directory_path() / ("orvane-desktop-apps-" + std::to_string(random()));
        std::filesystem::create_directories(path);
    }
    ~FixtureFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    FixtureFolder(const FixtureFolder&) = delete;
    FixtureFolder& operator=(const FixtureFolder&) = delete;
};

struct DesktopAppsFixture {
    std::filesystem::path root;
    std::filesystem::path data_home;  // XDG_DATA_HOME
    std::filesystem::path data_dir;   // the one XDG_DATA_DIRS folder
    std::filesystem::path bin;        // put first on PATH
    std::string current_desktop = "FixtureDesk";

    std::string data_dirs() const { return data_dir.string(); }
    std::string path_variable() const { return bin.string() + ":/usr/bin:/bin"; }
};

inline void write_fixture_file(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

inline void write_fixture_program(const std::filesystem::path& path) {
    write_fixture_file(path, "#!/bin/sh\nexit 0\n");
    std::filesystem::permissions(path, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                           std::filesystem::perms::others_read);
}

// A square icon: a red disc on a transparent ground, so scaling and alpha both show.
inline std::string fixture_icon_png(std::uint32_t side) {
    std::vector<std::uint8_t> pixels(std::size_t{side} * side * 4, 0);
    const double c = side / 2.0;
    for (std::uint32_t y = 0; y < side; ++y) {
        for (std::uint32_t x = 0; x < side; ++x) {
            const double dx = x + 0.5 - c, dy = y + 0.5 - c;
            if (dx * dx + dy * dy > c * c * 0.64) continue;
            auto* p = &pixels[(std::size_t{y} * side + x) * 4];
            p[0] = 220;
            p[1] = 30;
            p[2] = 40;
            p[3] = 255;
        }
    }
    std::string out, error;
    png::encode_rgba(side, side, pixels.data(), out, error);
    return out;
}

inline std::string fixture_entry(const std::string& name, const std::string& exec, const std::string& extra = "") {
    return "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + exec + "\n" + extra;
}

inline DesktopAppsFixture make_desktop_apps_fixture(const std::filesystem::path& root) {
    DesktopAppsFixture f;
    f.root = root;
    f.data_home = root / "home-data";
    f.data_dir = root / "system-data";
    f.bin = root / "bin";
    for (const char* program : {"fixture-editor", "fixture-tool", "fixture-menu", "fixture-kde", "fixture-uninstall",
                                "fixture-cjk", "fixture-shared", "fixture-beta", "fixture-alpha-a", "fixture-alpha-b",
                                "fixture-viewer", "fixture-office", "fixture-link"})
        write_fixture_program(f.bin / program);

    const auto home = f.data_home / "applications";
    const auto system = f.data_dir / "applications";
    write_fixture_file(home / "fixture-editor.desktop",
                       fixture_entry("Editor", "fixture-editor %F", "Icon=fixture-editor\n"));
    write_fixture_file(home / "fixture-console.desktop",
                       fixture_entry("Console Tool", "fixture-tool", "Terminal=true\n"));
    write_fixture_file(home / "fixture-menu.desktop", fixture_entry("Menu Helper", "fixture-menu", "NoDisplay=true\n"));
    write_fixture_file(home / "fixture-removed.desktop", fixture_entry("Removed", "fixture-editor", "Hidden=true\n"));
    write_fixture_file(home / "fixture-kde.desktop", fixture_entry("KDE Only", "fixture-kde", "OnlyShowIn=KDE;\n"));
    write_fixture_file(home / "fixture-elsewhere.desktop",
                       fixture_entry("Not Here", "fixture-kde", "NotShowIn=FixtureDesk;\n"));
    write_fixture_file(home / "fixture-tryexec.desktop",
                       fixture_entry("Needs Missing", "fixture-editor", "TryExec=fixture-not-installed\n"));
    write_fixture_file(home / "fixture-uninstall.desktop", fixture_entry("Uninstall Editor", "fixture-uninstall"));
    write_fixture_file(home / "fixture-cjk.desktop",
                       fixture_entry("文本编辑器", "fixture-cjk", "Icon=fixture-big\nComment=编辑文本\n"));
    write_fixture_file(home / "fixture-shared.desktop", fixture_entry("Shared Home", "fixture-shared"));
    write_fixture_file(home / "fixture-beta.desktop", fixture_entry("beta", "fixture-beta"));
    write_fixture_file(home / "sub/fixture-alpha.desktop", fixture_entry("Alpha", "fixture-alpha-a"));
    write_fixture_file(home / "fixture-alpha.desktop", fixture_entry("alpha", "fixture-alpha-b"));
    write_fixture_file(home / "fixture-no-program.desktop", fixture_entry("No Program", "fixture-not-installed"));

    write_fixture_file(system / "fixture-shared.desktop", fixture_entry("Shared System", "fixture-shared"));
    write_fixture_file(system / "fixture-removed.desktop", fixture_entry("Removed", "fixture-editor"));
    write_fixture_file(system / "fixture-viewer.desktop", fixture_entry("Viewer", "fixture-viewer"));
    write_fixture_file(system / "fixture-viewer-suite.desktop", fixture_entry("Viewer Pro Suite", "fixture-viewer"));
    write_fixture_file(system / "fixture-writer.desktop", fixture_entry("Office Writer", "fixture-office --writer %U"));
    write_fixture_file(system / "fixture-calc.desktop", fixture_entry("Office Calc", "fixture-office --calc %U"));
    write_fixture_file(system / "fixture-link.desktop",
                       "[Desktop Entry]\nType=Link\nName=A Link\nURL=https://example.com\n");
    write_fixture_file(system / "fixture-xterm.desktop",
                       fixture_entry("Fixture XTerm", "xterm -title FixtureXTerm", "Icon=fixture-editor\n"));

    write_fixture_file(f.data_dir / "icons/hicolor/index.theme",
                       "[Icon Theme]\nName=Hicolor\nDirectories=32x32/apps,256x256/apps\n\n"
                       "[32x32/apps]\nSize=32\nContext=Applications\nType=Threshold\n\n"
                       "[256x256/apps]\nSize=256\nContext=Applications\nType=Threshold\n");
    write_fixture_file(f.data_dir / "icons/hicolor/32x32/apps/fixture-editor.png", fixture_icon_png(32));
    write_fixture_file(f.data_dir / "icons/hicolor/256x256/apps/fixture-big.png", fixture_icon_png(256));
    return f;
}

// The listing this fixture must give, in order (name, desktop id).
inline std::vector<std::pair<std::string, std::string>> fixture_expected_listing() {
    return {
        {"alpha", "fixture-alpha.desktop"},
        {"Alpha", "sub-fixture-alpha.desktop"},
        {"beta", "fixture-beta.desktop"},
        {"Editor", "fixture-editor.desktop"},
        {"Fixture XTerm", "fixture-xterm.desktop"},
        {"Office Calc", "fixture-calc.desktop"},
        {"Office Writer", "fixture-writer.desktop"},
        {"Shared Home", "fixture-shared.desktop"},
        {"Viewer", "fixture-viewer.desktop"},
        {"文本编辑器", "fixture-cjk.desktop"},
    };
}

}  // namespace orvane::desktop::apps_fixture

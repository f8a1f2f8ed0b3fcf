/*
 * Checks which permissions the probe reports under different display variables, and which sound
 * settings program it starts. Each probe gets its environment from a lookup function, so the tests
 * set `DISPLAY` or `PATH` without touching the real process. The status test and the failure test
 * use a fake spawner, while the settings test starts real stub scripts that report their arguments
 * through a file.
 */
#include "platform/permission_probe.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <thread>

#include <sstream>
#include "platform/testing/fakes.hpp"

namespace orvane::platform {
namespace {

namespace fs = std::filesystem;

// The returned reader owns the map, so it can outlive this call. An absent name gives nullopt, but
// a name stored with an empty value gives an empty string, and the last status case depends on
// that difference.
EnvReader env_of(std::map<std::string, std::string> values) {
    return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
        auto it = values.find(std::string(name));
        if (it == values.end()) return std::nullopt;
        return it->second;
    };
}

TEST(PermissionProbe, X11NeedsNothingAndWaylandAloneCannotSynthesizeOrCapture) {
    using S = PermissionState;
    struct Case {
        std::map<std::string, std::string> env;
        PermissionStatus expected;
    };
    // An X11 display decides the answer even when Wayland is present too. An empty `DISPLAY`
    // counts as none, so the fourth row expects the same as the third.
    const Case cases[] = {
        {{{"DISPLAY", ":3"}}, {S::not_required, S::not_required, S::not_required}},
        {{{"DISPLAY", ":3"}, {"WAYLAND_DISPLAY", "wayland-0"}}, {S::not_required, S::not_required, S::not_required}},
        {{{"WAYLAND_DISPLAY", "wayland-0"}}, {S::unsupported, S::not_required, S::unsupported}},
        {{{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ""}}, {S::unsupported, S::not_required, S::unsupported}},
    };
    for (const auto& c : cases) {
        auto probe = make_permission_probe(std::make_shared<fakes::FakeProcessSpawner>(), env_of(c.env));
        EXPECT_EQ(probe->read_status().value(), c.expected);
        EXPECT_TRUE(probe->request(Permission::microphone).has_value());
    }
}

// A stand-in program that writes its arguments, one a line, to `record`.
void write_stub(const fs::path& program, const fs::path& record) {
    // The record is written under a `.tmp` name and then renamed, so a reader polling for the
    // final name can't see it half written. Without arguments the loop prints nothing, but the
    // redirection still creates an empty record.
    std::ofstream(program) << "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > " << record.string() << ".tmp\nmv "
                           << record.string() << ".tmp " << record.string() << "\nsleep 30\n";
    fs::permissions(program, fs::perms::owner_all);
}

std::string wait_for_file(const fs::path& file) {
    // Waits at most about 30 seconds (3000 rounds of 10 ms). A record that did not appear gives
    // "missing", which keeps it apart from the empty record of a program started without
    // arguments.
    for (int i = 0; i < 3000 && !fs::exists(file); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::ifstream in(file);
    if (!in) return "missing";
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(PermissionProbe, OpensTheSoundSettingsWithAnArgumentList) {
    fakes::TempDir dir;
    fs::create_directories(dir.path() / "bin1");
    fs::create_directories(dir.path() / "bin2");
    // `bin1` is still empty, so the search has to go on to the second `PATH` entry.
    write_stub(dir.path() / "bin2" / "pavucontrol", dir.path() / "pavucontrol.args");
    {
        auto probe = make_permission_probe(
            make_process_spawner(),
            env_of({{"PATH", (dir.path() / "bin1").string() + ":" + (dir.path() / "bin2").string()}}));
        ASSERT_TRUE(probe->open_microphone_settings().has_value());
        EXPECT_EQ(wait_for_file(dir.path() / "pavucontrol.args"), "");
    }
    // Now both programs can be found; gnome-control-center is the one started, with `sound` as its
    // single argument.
    write_stub(dir.path() / "bin1" / "gnome-control-center", dir.path() / "gnome.args");
    auto probe = make_permission_probe(
        make_process_spawner(),
        env_of({{"PATH", (dir.path() / "bin1").string() + ":" + (dir.path() / "bin2").string()}}));
    ASSERT_TRUE(probe->open_microphone_settings().has_value());
    EXPECT_EQ(wait_for_file(dir.path() / "gnome.args"), "sound\n");
}

TEST(PermissionProbe, WithoutASettingsProgramTheCallSaysSo) {
    fakes::TempDir dir;
    auto spawner = std::make_shared<fakes::FakeProcessSpawner>();
    auto probe = make_permission_probe(spawner, env_of({{"PATH", dir.path().string()}}));
    auto opened = probe->open_microphone_settings();
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().message(),
              "open microphone settings: no settings program found (gnome-control-center or pavucontrol)");
    // The failure comes from the search itself, before any start is requested.
    EXPECT_TRUE(spawner->requests().empty());
}

}  // namespace
}  // namespace orvane::platform

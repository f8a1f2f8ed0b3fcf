#pragma once

// A private desk for dictating into the whole program: an X display of its own with openbox, a
// PulseAudio server whose pipe source "orvane_mic" is the microphone, and a session bus with
// gnome-keyring that holds the account session; each is the shared real-peer fixture of
// platform/testing. The program runs under a temporary HOME/XDG_* with the speech service address
// aimed at a loopback stand-in. Every process it starts is ended by its id when the desk goes
// away. Every wait polls with a bound that only catches a hang.

#include <signal.h>
#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.hpp"
#include "platform/testing/eventually.hpp"
#include "platform/testing/files.hpp"
#include "platform/testing/microphone.hpp"
#include "platform/testing/private_keyring.hpp"
#include "platform/testing/pulseaudio_server.hpp"
#include "platform/testing/speech.hpp"
#include "platform/testing/xvfb.hpp"

namespace orvane::testing {

using namespace std::chrono_literals;

namespace desk_detail {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
}  // namespace desk_detail

using platform::fakes::Microphone;
using testing_support::eventually;

inline std::size_t count_of(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

class DictationDesk {
public:
    explicit DictationDesk(std::filesystem::path dir)
        : dir_(std::move(dir)), home_(dir_ / "home"), spawner_(platform::make_process_spawner()) {}

    ~DictationDesk() { stop(); }

    // Brings up the display, the window manager, the audio server and the keyring; the error
    // says what did not come up.
    std::optional<std::string> start(const std::string& screen = "1024x768x24") {
        using namespace desk_detail;
        for (const auto& sub : {"config", "data", "cache", "run"}) fs::create_directories(home_ / sub);
        ::chmod((home_ / "run").c_str(), 0700);
        fs::create_directories(dir_ / "pulse");
        fs::create_directories(dir_ / "bus");

        auto xvfb = testing_x::start_xvfb(*spawner_, screen);
        if (!xvfb) return "Xvfb named no display";
        xvfb_ = std::move(*xvfb);
        display_ = xvfb_.display;

        auto wm = testing_x::start_window_manager(*spawner_, display_);
        if (!wm) return "the window manager did not claim the display";
        children_.push_back(std::move(wm));

        pulse_ = std::make_unique<platform::fakes::PulseAudioServer>(dir_ / "pulse");
        if (auto failure = pulse_->start()) return failure;
        microphone_ = std::make_unique<Microphone>(pulse_->fifo());

        // A session bus of its own with an unlocked keyring on it.
        keyring_ = std::make_unique<platform::fakes::PrivateKeyring>(dir_ / "bus");
        if (auto failure = keyring_->start()) return failure;
        bus_address_ = keyring_->bus_address();
        return std::nullopt;
    }

    // Places `secret` under `target` in the keyring, as the program's secret store keeps it.
    std::optional<std::string> store_secret(const std::string& target, const std::string& secret) {
        std::string last;
        const bool stored = eventually(
            [&] {
                auto done = spawner_->run(
                    {.program = "secret-tool",
                     .args = {"store", "--label=" + target, "xdg:schema", "com.quor.orvane", "target", target},
                     .env_overrides = bus_env(),
                     .stdin_text = secret,
                     .deadline = std::chrono::seconds(30)});
                if (done && done->succeeded()) return true;
                last = done ? done->stderr_text : done.error().message();
                return false;
            },
            std::chrono::seconds(60));
        if (!stored) return "the keyring took no secret: " + last;
        return std::nullopt;
    }

    // Starts the program (`--headless` or the window program) with the speech service at
    // `proxy_port` and waits until its voice engine is ready and the shortcut is grabbed. `extra`
    // adds to (and wins over) the desk's own environment.
    std::optional<std::string> start_program(const std::string& program, std::vector<std::string> args,
                                             std::uint16_t proxy_port,
                                             const std::map<std::string, std::string>& extra = {}) {
        using namespace desk_detail;
        auto env = extra;
        const auto bus = bus_env();
        env.insert(bus.begin(), bus.end());
        env.insert({{"DISPLAY", display_},
                    {"PULSE_SERVER", pulse_->env().at("PULSE_SERVER")},
                    {"ORVANE_VOICE_HTTP_BASE_URL", "http://127.0.0.1:" + std::to_string(proxy_port)},
                    {"ORVANE_LOG_LEVEL", "info"}});
        auto child =
            spawner_->start({.program = program, .args = std::move(args), .env_overrides = env, .deadline = 7200s});
        if (!child) return "the program did not start: " + child.error().message();
        program_ = std::move(*child);
        if (!logged("[StartupService] id=voice_engine status=Ready")) return "the voice engine never became ready";
        if (!logged("shortcut=Ctrl+Shift+Space")) return "the voice shortcut was never registered";
        return std::nullopt;
    }
    int program_pid() const { return program_ ? program_->pid() : 0; }

    // Starts a helper program on the display and on the desk's session bus, as a desktop's
    // programs are (a GTK program offers its widgets on the accessibility bus there); it is ended
    // with the desk.
    bool start_child(const std::string& program, std::vector<std::string> args) {
        return keep(
            spawner_->start({.program = program,
                             .args = std::move(args),
                             .env_overrides = {{"DISPLAY", display_}, {"DBUS_SESSION_BUS_ADDRESS", bus_address_}},
                             .deadline = 7200s}));
    }

    // Runs a tool on the display; its standard output, or "" when it failed.
    std::string run(const std::string& program, std::vector<std::string> args) {
        auto done = spawner_->run({.program = program,
                                   .args = std::move(args),
                                   .env_overrides = {{"DISPLAY", display_}},
                                   .deadline = std::chrono::seconds(30)});
        if (!done || !done->succeeded()) return {};
        return done->stdout_text;
    }
    bool xdotool(std::vector<std::string> args) {
        auto done = spawner_->run({.program = "xdotool",
                                   .args = std::move(args),
                                   .env_overrides = {{"DISPLAY", display_}},
                                   .deadline = std::chrono::seconds(30)});
        return done && done->succeeded();
    }

    // Brings the window titled `title` to the front once it is shown.
    bool bring_to_front(const std::string& title) {
        return eventually(
            [&] {
                const std::string found = run("xdotool", {"search", "--onlyvisible", "--name", "^" + title + "$"});
                if (found.empty()) return false;
                const std::string window = found.substr(0, found.find('\n'));
                (void)run("xdotool", {"windowactivate", window});
                const std::string active = run("xdotool", {"getactivewindow"});
                return active.substr(0, active.find('\n')) == window;
            },
            std::chrono::seconds(60));
    }

    // A terminal titled `title` in front that writes every byte it is given as it comes (no line
    // discipline): an Enter reaches `out` as "\r", so the file shows whether one was pressed.
    bool start_raw_terminal(const std::string& title, const std::filesystem::path& out) {
        return start_child("xterm", {"-u8", "-T", title, "-geometry", "60x10", "-e", "sh", "-c",
                                     "stty raw -echo; exec cat > \"$0\"", out.string()}) &&
               bring_to_front(title);
    }

    // Shows the main window's section `name` ("voice"), as a click on its entry in the side list
    // does; `report` reads what the window program's watcher of its pages (ORVANE_SHELL_PROBE)
    // reports last.
    bool show_section(const std::string& name, const std::function<nlohmann::json()>& report) {
        const std::string found = run("xdotool", {"search", "--onlyvisible", "--name", "^Orvane$"});
        const std::string window = found.substr(0, found.find('\n'));
        if (window.empty()) return false;
        const nlohmann::json::json_pointer at("/sections/controls/nav-" + name), shown("/sections/shown");
        for (int attempt = 0; attempt < 6; ++attempt) {
            if (!eventually([&] { return report().contains(at); }, std::chrono::seconds(30))) return false;
            const auto entry = report()[at];
            (void)xdotool({"mousemove", "--window", window, std::to_string(entry.value("x", 0)),
                           std::to_string(entry.value("y", 0)), "click", "1"});
            if (eventually([&] { return report().value(shown, nlohmann::json()) == name; }, std::chrono::seconds(10)))
                return true;
        }
        return false;
    }

    // The window program's companion window (the floater), or "" when it has none.
    std::string floater_window() {
        const std::string found = run("xdotool", {"search", "--name", "^Orvane Companion$"});
        return found.substr(0, found.find('\n'));
    }
    // Where the companion window is (collapsed, the pet) as the window manager placed it.
    testing_x::WindowGeometry floater_geometry() {
        const std::string floater = floater_window();
        if (floater.empty()) return {};
        return testing_x::window_geometry_from_shell_lines(run("xdotool", {"getwindowgeometry", "--shell", floater}));
    }
    // A click on the floater's Insert, the first of a waiting result's choices, below its reason
    // line and its one line of words (`y` 66 without the reason line).
    bool click_floater_insert(int y = 84) {
        const std::string floater = floater_window();
        return !floater.empty() && xdotool({"mousemove", "--window", floater, "40", std::to_string(y), "click", "1"});
    }
    // The window program's companion window (the floater) as it is drawn, into `png`; a picture
    // of the root misses its ARGB window. False when it is not there or the picture failed.
    bool picture_of_floater(const std::filesystem::path& png) {
        const std::string floater = floater_window();
        if (floater.empty()) return false;
        auto done = spawner_->run({.program = "import",
                                   .args = {"-window", floater, png.string()},
                                   .env_overrides = {{"DISPLAY", display_}},
                                   .deadline = std::chrono::seconds(30)});
        return done && done->succeeded();
    }

    // Holds the shortcut (`keys`, as xdotool names them) until the program has started recording.
    // The grab follows its log line by a moment: a press that came first reached nobody, so the
    // key is pressed again.
    bool hold_until_recording(const std::string& keys = "ctrl+shift+space") {
        static const std::string started = "[VoiceInput] Recording started", failed = "Failed to start voice input";
        const std::string earlier = log();
        const std::size_t starts = count_of(earlier, started), failures = count_of(earlier, failed);
        for (int attempt = 0; attempt < 6; ++attempt) {
            if (!xdotool({"keydown", keys})) return false;
            (void)eventually(
                [&] {
                    const std::string now = log();
                    return count_of(now, started) > starts || count_of(now, failed) > failures;
                },
                std::chrono::seconds(30));
            const std::string now = log();
            if (count_of(now, started) > starts) return true;
            (void)xdotool({"keyup", keys});
            if (count_of(now, failed) > failures) return false;  // the program refused the turn
        }
        return false;
    }
    bool release(const std::string& keys = "ctrl+shift+space") { return xdotool({"keyup", keys}); }
    // A held turn of `speech` silence: the shortcut held until the program records, the microphone
    // played to its end, the shortcut let go.
    bool speak_held(std::chrono::seconds speech) {
        if (!hold_until_recording()) return false;
        microphone_->play(std::string(static_cast<std::size_t>(speech.count()) * 48000 * 2 * 2, '\0'));
        return played() && release();
    }

    // Sets the clipboard to `text` with xclip, which serves it until another program takes it.
    bool set_clipboard(const std::string& text) {
        const auto file = dir_ / "clipboard.txt";
        std::ofstream(file, std::ios::binary) << text;
        if (!start_child("xclip", {"-quiet", "-selection", "clipboard", "-i", file.string()})) return false;
        return eventually([&] { return clipboard() == text; }, std::chrono::seconds(60));
    }
    std::string clipboard() { return run("xclip", {"-o", "-selection", "clipboard"}); }

    // The whole log, its rotated files oldest first, so that counts of lines only grow over a long
    // run (five rotated files of 5 MB are kept).
    std::string log() const {
        const auto dir = home_ / "data" / "com.quor.orvane" / "logs";
        std::string text;
        for (int n = 5; n >= 1; --n)
            text += testing_support::read_file_bytes(dir / ("Orvane." + std::to_string(n) + ".log"));
        return text + testing_support::read_file_bytes(dir / "Orvane.log");
    }
    // Polls the log until `needle` appears `times` times.
    bool logged(const std::string& needle, std::size_t times = 1,
                std::chrono::milliseconds bound = std::chrono::seconds(120)) const {
        return eventually([&] { return count_of(log(), needle) >= times; }, bound);
    }
    // The "[StartupService] id=… status=…" records of the log, in order.
    std::vector<std::string> startup_records() const {
        static const std::regex line(R"(\[StartupService\] id=(\S+) status=(\S+))");
        std::vector<std::string> records;
        const std::string text = log();
        for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it)
            records.push_back((*it)[1].str() + " " + (*it)[2].str());
        return records;
    }

    // espeak-ng speech as the pipe source takes it (48 kHz stereo s16le), silence around it: 0.3 s
    // before it unless `leading_silence` says otherwise ("0": the first word starts at once).
    std::string speech(const std::string& words, const std::string& leading_silence = "0.3") {
        const auto wav = dir_ / "speech.wav", raw = dir_ / "speech48.raw";
        if (!platform::fakes::speak_to_wav(*spawner_, wav, words, {"-s", "120", "-v", "en-us"})) return {};
        return platform::fakes::wav_to_pcm(*spawner_, wav, raw, 48000, 2, {"pad", leading_silence, "0.7"}).value_or("");
    }
    // Makes the null sink's monitor the default source, so that what plays into the sink is the
    // microphone: a source that follows the sink's clock rather than a feed of its own.
    bool use_sink_monitor_as_microphone() {
        return pulse_->run("pactl", {"set-default-source", "orvane_null.monitor"});
    }
    // Plays `pcm` (48 kHz stereo s16le) into the null sink; returns once it has been played. The
    // player asks for a short latency: with its default one the null sink renders two seconds
    // ahead, and its monitor hands them out at once, before a recorder that attaches a moment
    // later is there to take them (no microphone does that).
    bool play_into_sink(const std::string& pcm) {
        const auto file = dir_ / "sink_speech.raw";
        std::ofstream(file, std::ios::binary) << pcm;
        return pulse_->run("pacat", {"--playback", "--raw", "--format=s16le", "--rate=48000", "--channels=2",
                                     "--latency-msec=20", "--device=orvane_null", file.string()});
    }
    Microphone& microphone() { return *microphone_; }
    // Waits until the microphone has played everything queued.
    bool played() { return microphone_->played(std::chrono::seconds(120)); }

    const std::filesystem::path& home() const { return home_; }
    // The environment the program runs in (its session bus, home and XDG folders, display), for
    // a peer that must reach it as the program's own user does (the hook bridge).
    std::map<std::string, std::string> program_env() const {
        auto env = bus_env();
        env["DISPLAY"] = display_;
        return env;
    }
    const std::string& display() const { return display_; }

    void stop() {
        if (program_) {
            ::kill(program_->pid(), SIGTERM);
            if (!program_->wait_for(std::chrono::seconds(30))) program_->kill();
            program_->wait_for(std::chrono::seconds(5));
            program_.reset();
        }
        microphone_.reset();
        keyring_.reset();
        // The helpers and the window manager, then the display.
        for (auto it = children_.rbegin(); it != children_.rend(); ++it) {
            ::kill((*it)->pid(), SIGTERM);
            if (!(*it)->wait_for(std::chrono::seconds(5))) (*it)->kill();
            (*it)->wait_for(std::chrono::seconds(5));
        }
        children_.clear();
        xvfb_.stop();
        pulse_.reset();
    }

private:
    std::map<std::string, std::string> bus_env() const {
        return {{"DBUS_SESSION_BUS_ADDRESS", bus_address_},       {"HOME", home_.string()},
                {"XDG_CONFIG_HOME", (home_ / "config").string()}, {"XDG_DATA_HOME", (home_ / "data").string()},
                {"XDG_CACHE_HOME", (home_ / "cache").string()},   {"XDG_RUNTIME_DIR", (home_ / "run").string()}};
    }
    bool keep(Result<std::unique_ptr<platform::ChildProcess>> started) {
        if (!started) return false;
        children_.push_back(std::move(*started));
        return true;
    }

    std::filesystem::path dir_, home_;
    std::unique_ptr<platform::ProcessSpawner> spawner_;
    std::string display_, bus_address_;
    testing_x::XvfbServer xvfb_;
    std::unique_ptr<platform::fakes::PulseAudioServer> pulse_;
    std::unique_ptr<Microphone> microphone_;
    std::unique_ptr<platform::fakes::PrivateKeyring> keyring_;
    std::vector<std::unique_ptr<platform::ChildProcess>> children_;
    std::unique_ptr<platform::ChildProcess> program_;
};

}  // namespace orvane::testing

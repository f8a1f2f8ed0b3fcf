#pragma once

// A private PulseAudio server for audio tests: runs in the foreground as an ordinary process under a
// temporary directory, with a null sink ("orvane_null", the default sink) and a pipe source
// ("orvane_mic", fed through a FIFO), and is killed by its process id when the object goes away.

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.hpp"

namespace orvane::platform::fakes {

class PulseAudioServer {
public:
    explicit PulseAudioServer(const std::filesystem::path& dir)
        : dir_(dir),
          socket_(dir / "native"),
          fifo_(dir / "mic.fifo"),
          spawner_(orvane::platform::make_process_spawner()) {}

    ~PulseAudioServer() {
        if (server_) server_->kill();
    }

    // Starts the server and makes the pipe source the default; the error explains what failed.
    std::optional<std::string> start() {
        orvane::platform::ProcessRequest request;
        request.program = "pulseaudio";
        request.args = {
            "--daemonize=no",
            "-n",
            "--exit-idle-time=-1",
            "--use-pid-file=no",
            "--disable-shm=yes",
            "--log-target=stderr",
            "-L",
            "module-native-protocol-unix auth-anonymous=1 socket=" + socket_.string(),
            "-L",
            "module-null-sink sink_name=orvane_null",
            "-L",
            "module-pipe-source source_name=orvane_mic file=" + fifo_.string() + " format=s16le rate=48000 channels=2"};
        request.env_overrides = env();
        request.deadline = std::chrono::minutes(10);
        auto started = spawner_->start(request);
        if (!started) return "cannot start pulseaudio: " + started.error().message();
        server_ = std::move(*started);
        // Generous: a loaded machine may take a while to bring the server up.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < until) {
            if (auto ended = server_->wait_for(std::chrono::milliseconds(0))) {
                return "pulseaudio exited during start-up: " + ended->stderr_text;
            }
            if (std::filesystem::exists(socket_) && std::filesystem::exists(fifo_) && run("pactl", {"info"})) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (!run("pactl", {"info"})) return "pulseaudio did not answer on " + socket_.string() + " within 30 s";
        if (!run("pactl", {"set-default-source", "orvane_mic"})) return "pactl set-default-source failed";
        if (!run("pactl", {"set-default-sink", "orvane_null"})) return "pactl set-default-sink failed";
        return std::nullopt;
    }

    std::map<std::string, std::string> env() const {
        return {
            {"XDG_RUNTIME_DIR", dir_.string()}, {"HOME", dir_.string()}, {"PULSE_SERVER", "unix:" + socket_.string()}};
    }
    const std::filesystem::path& fifo() const { return fifo_; }

    bool run(const std::string& program, std::vector<std::string> args) {
        orvane::platform::ProcessRequest request;
        request.program = program;
        request.args = std::move(args);
        request.env_overrides = env();
        request.deadline = std::chrono::seconds(60);
        auto outcome = spawner_->run(request);
        return outcome && outcome->succeeded();
    }

private:
    std::filesystem::path dir_, socket_, fifo_;
    std::unique_ptr<orvane::platform::ProcessSpawner> spawner_;
    std::unique_ptr<orvane::platform::ChildProcess> server_;
};

}  // namespace orvane::platform::fakes

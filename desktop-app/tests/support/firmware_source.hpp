#pragma once

// A loopback HTTPS firmware source for the firmware update's tests: signed images made with fresh
// keys by tools/make_rx83154_firmware.py, published by tests/keyboard/firmware_server.py behind a
// certificate authority of its own, which the HTTP client is told to trust. The server runs until
// the object goes.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "keyboard/firmware_update.hpp"
#include "net/testing/loopback_ws_server.hpp"
#include "net/tls_trust.hpp"
#include "platform/testing/fakes.hpp"

namespace orvane::voice_keyboard::firmware_testing {

namespace fs = std::filesystem;

inline std::string firmware_test_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void firmware_test_run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

// Signed images (fresh keys) and the HTTPS server that publishes them from `serve/`.
class FirmwareSourceFixture {
public:
    FirmwareSourceFixture() {
        fs::create_directories(serve());
        firmware_test_run("/usr/bin/python3 " ORVANE_SOURCE_DIR "/tools/make_rx83154_firmware.py " + cases().string());
        publish_image(latest, "1.5.0+3", 3000);
        auto certificates = net::testing::make_test_certificates(dir_.path());
        ca_file_ = certificates.ca_file;
        net::set_extra_ca_file(certificates.ca_file.string());
        int to_child[2], from_child[2];
        if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) std::abort();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(to_child[0], 0);
            ::dup2(from_child[1], 1);
            ::execl("/usr/bin/python3", "python3", FIRMWARE_TEST_SERVER, certificates.server.certificate_chain.c_str(),
                    certificates.server.private_key.c_str(), serve().c_str(), nullptr);
            ::_exit(127);
        }
        ::close(to_child[0]);
        ::close(from_child[1]);
        stdin_ = to_child[1];
        FILE* out = ::fdopen(from_child[0], "r");
        char line[32] = {};
        if (!std::fgets(line, sizeof line, out)) std::abort();
        std::fclose(out);
        base_ = "https://127.0.0.1:" + std::to_string(std::atoi(line));
    }
    ~FirmwareSourceFixture() {
        ::close(stdin_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }

    // A good image signed by the vendor, published as `name`.
    void publish_image(const std::string& name, const std::string& version, std::size_t image_size) {
        firmware_test_run("/usr/bin/python3 " ORVANE_SOURCE_DIR "/tools/make_rx83154_firmware.py --single " +
                          (serve() / name).string() + " --key " + (cases() / "vendor_private.pem").string() +
                          " --image-size " + std::to_string(image_size) + " --version " + version);
    }
    void publish_case(const std::string& case_name, const std::string& name) {
        fs::copy_file(cases() / (case_name + ".bin"), serve() / name, fs::copy_options::overwrite_existing);
    }
    std::string url(const std::string& path) const { return base_ + path; }
    // The file the server publishes as `name`.
    fs::path published(const std::string& name) const { return serve() / name; }
    fs::path vendor_key_file() const { return cases() / "vendor_public.pem"; }
    fs::path ca_file() const { return ca_file_; }
    std::string vendor_key() const { return firmware_test_text(cases() / "vendor_public.pem"); }
    FirmwareSource source(std::optional<std::string> key) const {
        return {firmware_config_text(url("/releases/" + latest)), std::move(key)};
    }

    const std::string latest = "RX83154_latest.bin";

private:
    fs::path serve() const { return dir_.path() / "serve"; }
    fs::path cases() const { return dir_.path() / "cases"; }
    platform::fakes::TempDir dir_;
    pid_t pid_ = -1;
    int stdin_ = -1;
    std::string base_;
    fs::path ca_file_;
};

}  // namespace orvane::voice_keyboard::firmware_testing

#pragma once

// The voice keyboard's radio for tests over a dbusmock BlueZ: silent IMA ADPCM frames every 15 ms,
// and the utterance's 123-byte frames in real time each time the test asks for it. The program
// forwards only what arrives while a dictation has the keyboard's microphone open.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "platform/testing/bluez_mock.hpp"

namespace orvane::testing_support {

class KeyboardRadio {
public:
    KeyboardRadio(platform::fakes::BluezMock& mock, std::vector<std::vector<std::uint8_t>> speech)
        : mock_(mock), speech_(std::move(speech)), thread_([this] { run(); }) {}
    ~KeyboardRadio() {
        stop_ = true;
        thread_.join();
    }
    KeyboardRadio(const KeyboardRadio&) = delete;
    KeyboardRadio& operator=(const KeyboardRadio&) = delete;

    void speak() { ++requested_; }
    bool spoken() const { return spoken_.load() == requested_.load(); }

private:
    void run() {
        using namespace std::chrono_literals;
        const std::vector<std::uint8_t> silence(123, 0);
        while (!stop_) {
            if (spoken_.load() < requested_.load()) {
                for (const auto& frame : speech_) {
                    (void)mock_.notify(frame);
                    std::this_thread::sleep_for(15ms);
                }
                ++spoken_;
                continue;
            }
            (void)mock_.notify(silence);
            std::this_thread::sleep_for(15ms);
        }
    }
    platform::fakes::BluezMock& mock_;
    std::vector<std::vector<std::uint8_t>> speech_;
    std::atomic<bool> stop_{false};
    std::atomic<int> requested_{0}, spoken_{0};
    std::thread thread_;
};

}  // namespace orvane::testing_support

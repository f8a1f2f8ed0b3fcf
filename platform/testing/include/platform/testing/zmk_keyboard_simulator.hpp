#pragma once

// A scripted ZMK keyboard with Studio enabled at the far end of a serial link: it reads the host's
// 0xAB/0xAC/0xAD frames, answers the device-info, keymap, binding, save and behaviour requests
// from a working and a saved keymap of its own, and can be told to misbehave (a notification in
// the same write as each answer, an answer to another id first, silence, a refused binding, a
// refused save, a behaviour without details). Its Protocol Buffers reading and writing are its
// own, taken from the Studio message tables, not from the host's codec.
//
// `SocatPtyPair` is the link: two pseudo terminals joined by socat, one end for the keyboard and
// one for the host, as a USB CDC port would be (without modem lines or USB ids).

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/error.hpp"
#include "platform/process.hpp"

namespace orvane::testing_support {

class SocatPtyPair {
public:
    // Starts socat with links `dir`/kbd and `dir`/host and waits until both exist.
    static Result<std::unique_ptr<SocatPtyPair>> start(const std::filesystem::path& dir);
    ~SocatPtyPair();
    SocatPtyPair(const SocatPtyPair&) = delete;
    SocatPtyPair& operator=(const SocatPtyPair&) = delete;

    std::string keyboard_end() const { return (dir_ / "kbd").string(); }
    std::string host_end() const { return (dir_ / "host").string(); }
    // Ends socat: both ends hang up.
    void stop();

private:
    SocatPtyPair(std::filesystem::path dir, std::unique_ptr<platform::ChildProcess> socat)
        : dir_(std::move(dir)), socat_(std::move(socat)) {}
    std::filesystem::path dir_;
    std::unique_ptr<platform::ChildProcess> socat_;
};

class ZmkKeyboardSimulator {
public:
    struct Binding {
        std::int32_t behavior_id = 0;
        std::uint32_t param1 = 0;
        std::uint32_t param2 = 0;
        friend bool operator==(const Binding&, const Binding&) = default;
    };
    struct Layer {
        std::uint32_t id = 0;
        std::string name;
        std::vector<Binding> bindings;
        friend bool operator==(const Layer&, const Layer&) = default;
    };
    enum class Param : std::uint8_t { none, hid_usage, layer_id };
    struct Behavior {
        std::uint32_t id = 0;
        std::string display_name;
        Param param1 = Param::none;
    };
    // What the host asked, one entry per request frame.
    struct Request {
        std::uint32_t request_id = 0;
        std::uint32_t subsystem = 0;  // 3 core, 4 behaviors, 5 keymap
        std::uint32_t member = 0;     // the request's oneof member
        std::uint32_t behavior_id = 0;
        std::uint32_t layer_id = 0;
        std::int32_t key_position = 0;
        Binding binding;
    };

    // "Corne", serial E1 A2 B3; behaviours 1 "Key Press" (HID usage), 2 "Momentary Layer" (layer
    // id), 3 "None", 4 "Transparent"; layers 0 "Base" (&kp A, &kp B, &mo 1) and 1 "Lower"
    // (&trans, &none, &kp C).
    ZmkKeyboardSimulator();
    ~ZmkKeyboardSimulator();
    ZmkKeyboardSimulator(const ZmkKeyboardSimulator&) = delete;
    ZmkKeyboardSimulator& operator=(const ZmkKeyboardSimulator&) = delete;

    // Opens the keyboard's end of the link and answers on a thread of its own.
    Result<void> serve(const std::string& port_path);
    void stop();

    // ---- The keyboard's memory ----
    std::vector<Layer> working_keymap() const;
    std::vector<Layer> saved_keymap() const;
    void set_keymap(std::vector<Layer> layers);
    void set_behaviors(std::vector<Behavior> behaviors);

    // ---- Misbehaviour ----
    void notify_before_each_answer(bool on);
    void answer_other_id_first(bool on);
    void stay_silent(bool on);
    // The `nth` binding request from now (1 is the next) is refused with `code`.
    void refuse_binding_at(std::size_t nth, std::uint32_t code);
    // Save answers with this error code instead of ok (nullopt: saves again).
    void refuse_save_with(std::optional<std::int32_t> code);
    // This behaviour's details are answered with a meta error.
    void withhold_details_of(std::uint32_t behavior_id);

    std::vector<Request> requests() const;
    void clear_requests();

private:
    void run();
    std::vector<std::uint8_t> answer(const std::vector<std::uint8_t>& payload);

    mutable std::mutex mutex_;
    std::vector<Layer> working_;
    std::vector<Layer> saved_;
    std::vector<Behavior> behaviors_;
    std::vector<Request> requests_;
    bool notify_ = false;
    bool other_id_first_ = false;
    bool silent_ = false;
    std::size_t refuse_binding_countdown_ = 0;
    std::uint32_t refuse_binding_code_ = 0;
    std::optional<std::int32_t> refuse_save_;
    std::set<std::uint32_t> withheld_;
    int fd_ = -1;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace orvane::testing_support

#pragma once

// The system microphone opened at a voice shortcut's press. A press is known to be a hold only
// after its threshold, and the turn's audio host starts later still: a microphone opened with the
// host would miss the speech from the press on, the first word with it. Opened at the press, its
// capture ring keeps that speech until the turn's host takes the devices over and sends it first.
// A press that turns out to be anything else closes it unheard, and so does a pre-roll no turn
// takes within its limit; nothing it kept is ever sent anywhere but to the turn that takes it.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "quor_audio/manager.hpp"

namespace orvane::voice_input {

class MicrophonePreRoll : public std::enable_shared_from_this<MicrophonePreRoll> {
public:
    using Devices = std::unique_ptr<quor::audio::AudioManager>;
    // Opens and starts the devices for a capture device (none: the default one); may block.
    using Open = std::function<std::expected<Devices, std::string>(const std::optional<std::string>& device)>;
    // Well inside the 4 s the capture ring holds, so a pre-roll never drops its own start.
    static constexpr std::chrono::milliseconds kUnclaimedLimit{3000};
    // How long a turn waits for an opening still under way.
    static constexpr std::chrono::milliseconds kOpeningWait{2000};

    // `executor` runs the limit's timer and the waits; `opener` the opening and closing, which
    // block on the sound system.
    MicrophonePreRoll(boost::asio::any_io_executor executor, boost::asio::any_io_executor opener, Open open,
                      std::chrono::milliseconds limit = kUnclaimedLimit);

    // Starts opening `device`'s microphone; a pre-roll still kept is closed first.
    void warm(std::optional<std::string> device);
    // The devices opened for `device`, once an opening under way has ended; null when none were
    // opened for it (devices opened for another device are closed).
    boost::asio::awaitable<Devices> take(std::optional<std::string> device);
    // Closes what is kept, or what an opening under way yields, unheard.
    void drop(std::string_view reason);
    // Opening or opened, and not yet taken or dropped.
    bool holds() const;
    // The interface language ("zh", "en"), for the line that says the microphone could not open;
    // none: English.
    void speak_in(std::function<std::optional<std::string>()> locale) { locale_ = std::move(locale); }
    // The line said when an opening at the press fails with `error`, in the language `locale`.
    static std::string not_opened_line(std::string_view error, std::string_view locale);

private:
    struct Kept {
        std::uint64_t generation = 0;
        std::optional<std::string> device;
        bool opening = true;
        Devices devices;
    };
    void opened(std::uint64_t generation, std::expected<Devices, std::string> result);
    void expire(std::uint64_t generation);
    void close(Devices devices);

    boost::asio::any_io_executor executor_;
    boost::asio::any_io_executor opener_;
    Open open_;
    std::chrono::milliseconds limit_;
    mutable std::mutex mutex_;
    std::uint64_t generation_ = 0;
    std::optional<Kept> kept_;
    std::function<std::optional<std::string>()> locale_;
    // The failure last told: the same one again (every press without a microphone) is not told
    // again until an opening succeeds.
    std::string failure_told_;
};

}  // namespace orvane::voice_input

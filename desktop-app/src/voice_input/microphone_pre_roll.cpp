/*
 * Keeps at most one microphone opened ahead of a turn, in a slot guarded by a mutex. A press fills
 * the slot and posts the blocking open to the opener; a turn, a drop, a failed opening or the time
 * limit empties it. Each press raises a generation number, by which late results and old timers
 * see that the slot is no longer theirs. Devices are moved out under the lock and closed after it.
 * The object must be owned by a shared_ptr, since pending work refers back to it.
 */
#include "voice_input/microphone_pre_roll.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/logging.hpp"

namespace orvane::voice_input {

namespace {

constexpr std::string_view kPreRollLog = "app_lib::voice_input::pre_roll";
constexpr std::chrono::milliseconds kOpeningPoll{5};

std::string device_text(const std::optional<std::string>& device) { return device.value_or("default"); }

}  // namespace

MicrophonePreRoll::MicrophonePreRoll(boost::asio::any_io_executor executor, boost::asio::any_io_executor opener,
                                     Open open, std::chrono::milliseconds limit)
    : executor_(std::move(executor)), opener_(std::move(opener)), open_(std::move(open)), limit_(limit) {}

void MicrophonePreRoll::warm(std::optional<std::string> device) {
    Devices replaced;
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        if (kept_) replaced = std::move(kept_->devices);
        generation = ++generation_;
        // The slot is marked as opening before the job is posted, so the result finds its
        // generation here even if the opener runs at once on another thread.
        kept_ = Kept{generation, device, true, nullptr};
    }
    close(std::move(replaced));
    ORVANE_LOG_INFO(kPreRollLog, "[VoiceInput] Microphone opening at the press device={}", device_text(device));
    // This job keeps the object alive until the opening ends; the timer below holds only a weak
    // reference, so a pending limit does not.
    boost::asio::post(opener_, [self = shared_from_this(), generation, device = std::move(device)] {
        self->opened(generation, self->open_(device));
    });
    // The handler owns the timer, because destroying it would cancel the wait. The limit runs from
    // the press, so the time spent opening counts towards it.
    auto timer = std::make_shared<boost::asio::steady_timer>(executor_, limit_);
    timer->async_wait([timer, weak = weak_from_this(), generation](const boost::system::error_code& ec) {
        if (ec) return;
        if (auto self = weak.lock()) self->expire(generation);
    });
}

void MicrophonePreRoll::opened(std::uint64_t generation, std::expected<Devices, std::string> result) {
    Devices unwanted;
    bool tell = false;
    {
        std::lock_guard lock(mutex_);
        if (result) {
            // A superseded opening that succeeds clears this too. Failures A, A, a success, then A
            // again tell A twice.
            failure_told_.clear();
        } else if (failure_told_ != result.error()) {
            failure_told_ = result.error();
            tell = true;
        }
        const bool current = kept_ && kept_->generation == generation && kept_->opening;
        if (current && result && *result) {
            kept_->devices = std::move(*result);
            kept_->opening = false;
            return;
        }
        // An emptied slot lets a waiting take return null at its next look instead of running to
        // its deadline.
        if (current) kept_.reset();
        // Devices that arrive for a superseded generation have no slot to go to and are closed
        // below.
        if (result) unwanted = std::move(*result);
    }
    // The turn's host opens the microphone itself, and reports a failure as its own: the terminal
    // is told once, in the interface's language, not at every press.
    if (tell) {
        const auto locale = locale_ ? locale_() : std::nullopt;
        ORVANE_LOG_WARN(kPreRollLog, "{}", not_opened_line(result.error(), locale.value_or("en")));
    }
    close(std::move(unwanted));
}

std::string MicrophonePreRoll::not_opened_line(std::string_view error, std::string_view locale) {
    static constexpr std::string_view kNoDefault = "No default audio input device found";
    // A prefix test, so "zh-CN" counts as Chinese; any other locale gets the English line.
    if (locale.starts_with("zh")) {
        const std::string why =
            error.find(kNoDefault) != std::string_view::npos ? "未找到默认音频输入设备" : std::string(error);
        return "[VoiceInput] 按下快捷键时无法打开麦克风：" + why + "（接上麦克风之前不再重复提示）";
    }
    return "[VoiceInput] Microphone could not open at the press: " + std::string(error) +
           " (not told again until a microphone opens)";
}

void MicrophonePreRoll::expire(std::uint64_t generation) {
    Devices expired;
    {
        std::lock_guard lock(mutex_);
        // Timers are not cancelled when a pre-roll is taken or replaced: with generation 4 kept,
        // the timer of generation 3 stops here.
        if (!kept_ || kept_->generation != generation) return;
        expired = std::move(kept_->devices);
        kept_.reset();
    }
    ORVANE_LOG_INFO(kPreRollLog, "[VoiceInput] Microphone opened at the press closed reason=not_taken");
    close(std::move(expired));
}

boost::asio::awaitable<MicrophonePreRoll::Devices> MicrophonePreRoll::take(std::optional<std::string> device) {
    const auto deadline = std::chrono::steady_clock::now() + kOpeningWait;
    for (;;) {
        Devices other;
        {
            // The lock must end before the co_await below: the coroutine may resume on another
            // thread, and a mutex has to be unlocked by the thread that locked it.
            std::lock_guard lock(mutex_);
            if (!kept_) co_return nullptr;
            if (!kept_->opening) {
                Devices taken = std::move(kept_->devices);
                // Compared as given: no device and a named device differ, even if that name is the
                // system's default.
                const bool same = kept_->device == device;
                kept_.reset();
                if (same) {
                    ORVANE_LOG_INFO(kPreRollLog, "[VoiceInput] Microphone opened at the press taken by the turn");
                    co_return taken;
                }
                other = std::move(taken);
            } else if (std::chrono::steady_clock::now() >= deadline) {
                kept_.reset();  // the opening, when it ends, finds itself superseded and closes
                ORVANE_LOG_WARN(kPreRollLog, "[VoiceInput] Microphone opening at the press took too long");
                co_return nullptr;
            }
        }
        if (other) {
            close(std::move(other));
            co_return nullptr;
        }
        boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, kOpeningPoll);
        (void)co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    }
}

void MicrophonePreRoll::drop(std::string_view reason) {
    Devices dropped;
    {
        std::lock_guard lock(mutex_);
        if (!kept_) return;
        // Null while the opening is still under way; emptying the slot is then what makes the late
        // result get closed.
        dropped = std::move(kept_->devices);
        kept_.reset();
    }
    ORVANE_LOG_INFO(kPreRollLog, "[VoiceInput] Microphone opened at the press closed reason={}", reason);
    close(std::move(dropped));
}

bool MicrophonePreRoll::holds() const {
    std::lock_guard lock(mutex_);
    return kept_.has_value();
}

void MicrophonePreRoll::close(Devices devices) {
    if (!devices) return;
    // The job captures the devices but not this object, so closing still completes after the
    // pre-roll is gone.
    boost::asio::post(opener_, [devices = std::move(devices)]() mutable {
        devices->pause_all();
        devices.reset();
    });
}

}  // namespace orvane::voice_input

/*
 * Replaces audio capture hardware and the audio source list with in-memory versions. FakeAudioHost
 * hands out devices from its configured list, and each stream built from them adds its callbacks
 * and a playing flag to one shared, mutex-guarded record. A test pushes samples in through deliver
 * and reads the state back. FakeAudioSourceList separately returns a settable list or failure.
 */
#include "platform/testing/audio_fakes.hpp"

namespace orvane::platform::fakes {

namespace {
class FakeStream final : public audio::InputStream {
public:
    FakeStream(std::shared_ptr<FakeAudioHost::Streams> streams, std::size_t index)
        : streams_(std::move(streams)), index_(index) {}
    Result<void> play() override {
        std::lock_guard lock(streams_->mutex);
        streams_->playing[index_] = true;
        return {};
    }
    Result<void> pause() override {
        std::lock_guard lock(streams_->mutex);
        streams_->playing[index_] = false;
        return {};
    }

private:
    std::shared_ptr<FakeAudioHost::Streams> streams_;
    // Slot in the parallel vectors of Streams; build_input_stream only appends to them, so a slot
    // keeps its number.
    std::size_t index_;
};
}  // namespace

class FakeAudioHost::FakeDevice final : public audio::InputDevice {
public:
    FakeDevice(Device device, std::shared_ptr<Streams> streams, std::optional<std::string> stream_error)
        : device_(std::move(device)), streams_(std::move(streams)), stream_error_(std::move(stream_error)) {}
    Result<std::string> name() const override {
        if (!device_.name) return fail("name query failed");
        return *device_.name;
    }
    Result<audio::StreamConfig> default_input_config() const override { return device_.config; }
    Result<std::unique_ptr<audio::InputStream>> build_input_stream(const audio::StreamConfig&,
                                                                   audio::InputDataCallback on_data,
                                                                   audio::StreamErrorCallback on_error) override {
        // Fails before anything is registered, so a refused build does not raise stream_count.
        if (stream_error_) return fail(*stream_error_);
        std::lock_guard lock(streams_->mutex);
        streams_->callbacks.push_back(std::move(on_data));
        streams_->error_callbacks.push_back(std::move(on_error));
        // The three vectors grow together under one lock: the first stream gets slot 0, the second
        // slot 1, and each starts paused.
        streams_->playing.push_back(false);
        return std::unique_ptr<audio::InputStream>(
            std::make_unique<FakeStream>(streams_, streams_->callbacks.size() - 1));
    }

private:
    Device device_;
    std::shared_ptr<Streams> streams_;
    std::optional<std::string> stream_error_;
};

Result<std::vector<std::unique_ptr<audio::InputDevice>>> FakeAudioHost::input_devices() {
    if (enumeration_error_) return fail(*enumeration_error_);
    std::vector<std::unique_ptr<audio::InputDevice>> out;
    for (const auto& d : devices_) {
        if (d.input) out.push_back(std::make_unique<FakeDevice>(d, streams_, stream_error_));
    }
    return out;
}

std::unique_ptr<audio::InputDevice> FakeAudioHost::default_input_device() {
    // The index counts all of devices_, including those that are not inputs.
    if (!default_input_ || *default_input_ >= devices_.size()) return nullptr;
    return std::make_unique<FakeDevice>(devices_[*default_input_], streams_, stream_error_);
}

// Feeds only the stream built last, whether or not it is playing; without streams the samples are
// dropped. The callback runs with the mutex held, so other threads calling play, pause or playing
// wait for it.
void FakeAudioHost::deliver(std::span<const float> interleaved) {
    // Called in place: the callback carries its stream's state.
    std::lock_guard lock(streams_->mutex);
    if (streams_->callbacks.empty()) return;
    streams_->callbacks.back()(interleaved);
}

bool FakeAudioHost::playing() {
    std::lock_guard lock(streams_->mutex);
    return !streams_->playing.empty() && streams_->playing.back();
}

std::size_t FakeAudioHost::stream_count() {
    std::lock_guard lock(streams_->mutex);
    return streams_->callbacks.size();
}

Result<std::vector<audio::AudioSource>> FakeAudioSourceList::input_sources() {
    std::lock_guard lock(mutex_);
    // Counted before the failure check, so failed listings show up in listings() too.
    ++listings_;
    if (failure_) return fail(*failure_);
    return sources_;
}

void FakeAudioSourceList::set_sources(std::vector<audio::AudioSource> sources) {
    std::lock_guard lock(mutex_);
    sources_ = std::move(sources);
}

// The failure repeats on each listing until nullopt is passed, after which the stored sources are
// returned again.
void FakeAudioSourceList::fail_listing(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(text);
}

std::size_t FakeAudioSourceList::listings() const {
    std::lock_guard lock(mutex_);
    return listings_;
}

}  // namespace orvane::platform::fakes

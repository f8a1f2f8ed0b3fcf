#pragma once

// What the capture and playback sides of the PortAudio backend share: keeping the library
// initialised, and owning one 32-bit float stream (open, start, stop, close, and the report of a
// stream that ends without being asked to).

#include <alsa/global.h>
#include <alsa/input.h>
#include <alsa/output.h>
#include <alsa/conf.h>
#include <alsa/error.h>
#include <dlfcn.h>
#include <portaudio.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "base/log.hpp"
#include "platform/audio_device.hpp"

namespace orvane::platform::audio::portaudio {

inline std::string pa_text(PaError error) { return Pa_GetErrorText(error); }

inline constexpr std::string_view kAudioLibraryLog = "platform::audio";

// ALSA's own account of what it tried ("cannot find card '0'" for every PCM its configuration
// names that this machine lacks), one debug line each in the log instead of standard error.
inline void alsa_said(const char* file, int line, const char* function, int err, const char* format, ...) {
    if (!log::enabled(log::Level::debug)) return;
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::string message = "ALSA lib ";
    message += file ? file : "?";
    message += ":" + std::to_string(line) + ":(" + (function ? function : "?") + ") " + text;
    if (err != 0) message += std::string(": ") + snd_strerror(err);
    log::write(log::Level::debug, kAudioLibraryLog, message);
}

// JACK's, when PortAudio (or an ALSA plugin) has loaded it: "jack server is not running" and the
// like, said while the host APIs are probed.
inline void jack_said(const char* text) {
    log::write(log::Level::debug, kAudioLibraryLog, std::string("JACK ") + (text ? text : ""));
}

// The libraries' own hooks for their messages, set before they are first used: each is the
// process's one handler of its library, so no thread's standard error is ever redirected for it.
// JACK is reached only when it is already loaded into the process; no library is added for it.
inline void route_audio_library_messages_to_log() {
    snd_lib_error_set_handler(&alsa_said);
    if (void* jack = ::dlopen("libjack.so.0", RTLD_LAZY | RTLD_NOLOAD)) {
        using SetFunction = void (*)(void (*)(const char*));
        for (const char* name : {"jack_set_error_function", "jack_set_info_function"})
            if (auto set = reinterpret_cast<SetFunction>(::dlsym(jack, name))) set(&jack_said);
        ::dlclose(jack);
    }
}

// Holds PortAudio initialised while any host, device or stream uses it (PortAudio counts
// initialisations, so every holder pairs its own Pa_Initialize with a Pa_Terminate; PortAudio is
// not safe to initialise or terminate from two threads at once, so holders do it one at a time).
//
// Initialising lists the devices, and ALSA's part of that opens every PCM its configuration
// defines (a52, jack, oss, speex, upmix, usb_stream, vdownmix, pulse, ...). ALSA keeps each
// plugin module it loaded, and every library the module links (libavcodec and its codecs among
// them), until its global configuration is freed, which PortAudio does only when it terminates.
// The first holder frees it as soon as the list is made: the list keeps only names and figures,
// and a stream opened later reads the same configuration again and loads the one plugin its
// device goes through. No PortAudio stream is open then (none can be before the first holder),
// and ALSA unloads only modules that no open PCM uses.
class Library {
public:
    static Result<std::shared_ptr<Library>> acquire() {
        std::lock_guard lock(holders_mutex());
        route_audio_library_messages_to_log();
        const PaError error = Pa_Initialize();
        if (error != paNoError) return fail(pa_text(error));
        if (holders()++ == 0) snd_config_update_free_global();
        return std::shared_ptr<Library>(new Library());
    }
    ~Library() {
        std::lock_guard lock(holders_mutex());
        --holders();
        Pa_Terminate();
    }

private:
    Library() = default;
    static std::mutex& holders_mutex() {
        static std::mutex mutex;
        return mutex;
    }
    static int& holders() {
        static int count = 0;
        return count;
    }
};

// One stream. Declare it after whatever its frames function uses, so that it is closed (and the
// audio thread has stopped calling) before those members go away.
class Stream {
public:
    // Runs on the audio thread with the interleaved input and/or output buffers of `frames` frames.
    using FramesFn = void (*)(void* owner, const void* input, void* output, unsigned long frames);

    Stream(std::shared_ptr<Library> library, StreamErrorCallback on_error, std::string ended_text)
        : library_(std::move(library)), on_error_(std::move(on_error)), ended_text_(std::move(ended_text)) {}
    ~Stream() { close(); }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    // `input` or `output` may be null; the stream uses the device's default buffer size.
    Result<void> open(const PaStreamParameters* input, const PaStreamParameters* output, std::uint32_t rate,
                      FramesFn frames, void* owner) {
        frames_ = frames;
        owner_ = owner;
        const PaError error = Pa_OpenStream(&stream_, input, output, rate, paFramesPerBufferUnspecified, paNoFlag,
                                            &Stream::callback, this);
        if (error != paNoError) {
            stream_ = nullptr;
            return fail(pa_text(error));
        }
        Pa_SetStreamFinishedCallback(stream_, &Stream::finished);
        return {};
    }

    Result<void> play() {
        if (Pa_IsStreamActive(stream_) == 1) return {};
        stopping_ = false;
        const PaError error = Pa_StartStream(stream_);
        if (error != paNoError && error != paStreamIsNotStopped) return fail(pa_text(error));
        return {};
    }

    Result<void> pause() {
        if (Pa_IsStreamStopped(stream_) == 1) return {};
        stopping_ = true;
        const PaError error = Pa_StopStream(stream_);
        if (error != paNoError && error != paStreamIsStopped) return fail(pa_text(error));
        return {};
    }

    void close() {
        stopping_ = true;
        if (stream_ != nullptr) {
            Pa_AbortStream(stream_);
            Pa_CloseStream(stream_);
            stream_ = nullptr;
        }
    }

private:
    static int callback(const void* input, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                        PaStreamCallbackFlags, void* user) {
        // Flags only tell of lost samples (overflow, underflow); the stream carries on.
        auto* self = static_cast<Stream*>(user);
        self->frames_(self->owner_, input, output, frames);
        return paContinue;
    }

    // A stream that ends without being asked to has failed (device gone, server gone).
    static void finished(void* user) {
        auto* self = static_cast<Stream*>(user);
        if (!self->stopping_ && self->on_error_) self->on_error_(self->ended_text_);
    }

    std::shared_ptr<Library> library_;
    StreamErrorCallback on_error_;
    std::string ended_text_;
    FramesFn frames_ = nullptr;
    void* owner_ = nullptr;
    std::atomic<bool> stopping_{true};
    PaStream* stream_ = nullptr;
};

}  // namespace orvane::platform::audio::portaudio

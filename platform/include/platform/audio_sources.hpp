#pragma once

// The sound server's input sources (PulseAudio's, on Linux) as a person picks among them: the name a
// recording gives to take that source, the description the system shows, and whether the source is
// a sink's monitor (what the machine plays) rather than a microphone.

#include <memory>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace orvane::platform::audio {

struct AudioSource {
    std::string name;
    std::string description;
    bool monitor = false;
    friend bool operator==(const AudioSource&, const AudioSource&) = default;
};

class AudioSourceList {
public:
    virtual ~AudioSourceList() = default;
    // The sources present now, in the server's order; fails (saying why) when the sound server
    // cannot be reached.
    virtual Result<std::vector<AudioSource>> input_sources() = 0;
};

// The system's sound server, reached afresh on every listing (so a server that starts later is
// found then).
std::shared_ptr<AudioSourceList> make_system_audio_source_list();

}  // namespace orvane::platform::audio

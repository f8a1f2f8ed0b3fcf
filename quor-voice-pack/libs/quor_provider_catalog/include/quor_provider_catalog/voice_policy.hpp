#pragma once

// The parameters of the in-app procedure "voice.policy.configure": half- or full-duplex voice
// interaction, and keyword spotting in half-duplex mode. Each key also reads under its camelCase
// alias; a tree holding both spellings fails as a duplicate of the main one.

#include <optional>
#include <string>

#include "base/json/record.hpp"

namespace quor::catalog {

enum class VoiceDuplex { half, full };
BOOST_DESCRIBE_ENUM(VoiceDuplex, half, full)
orvane::json::EnumSpec json_spec(const VoiceDuplex*);

struct HalfDuplexPolicy {
    bool kws_enabled = false;
    friend bool operator==(const HalfDuplexPolicy&, const HalfDuplexPolicy&) = default;
};
BOOST_DESCRIBE_STRUCT(HalfDuplexPolicy, (), (kws_enabled))
orvane::json::RecordSpec json_spec(const HalfDuplexPolicy*);

struct VoiceDevicePolicy {
    VoiceDuplex duplex = VoiceDuplex::half;
    HalfDuplexPolicy half_duplex;
    friend bool operator==(const VoiceDevicePolicy&, const VoiceDevicePolicy&) = default;
};
BOOST_DESCRIBE_STRUCT(VoiceDevicePolicy, (), (duplex, half_duplex))
orvane::json::RecordSpec json_spec(const VoiceDevicePolicy*);

struct VoiceConfigurePolicyParams {
    VoiceDevicePolicy policy;
    std::optional<std::string> source_window;
    friend bool operator==(const VoiceConfigurePolicyParams&, const VoiceConfigurePolicyParams&) = default;
};
BOOST_DESCRIBE_STRUCT(VoiceConfigurePolicyParams, (), (policy, source_window))
orvane::json::RecordSpec json_spec(const VoiceConfigurePolicyParams*);

}  // namespace quor::catalog

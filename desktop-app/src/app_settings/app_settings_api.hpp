#pragma once

// The local API procedures of the "appSettings" domain. The local API server registers them under
// the domain in this order; each takes the request's JSON input and answers with JSON output or a
// failure carrying its HTTP status.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app_settings/app_settings.hpp"
#include "app_settings/preferred_audio_input.hpp"

namespace orvane::app_settings {

inline constexpr std::string_view kAppSettingsDomain = "appSettings";

struct ProcedureFailure {
    int status = 500;  // 400: the input did not parse; 500: the operation failed
    std::string message;
    friend bool operator==(const ProcedureFailure&, const ProcedureFailure&) = default;
};

using ProcedureHandler = std::function<std::expected<nlohmann::json, ProcedureFailure>(const nlohmann::json& input)>;

// The input's decoding step, run before the handler: the input in its object form (null for a
// procedure that takes none, an array form read into its members), or the rejection's text.
using InputCheck = std::function<std::expected<nlohmann::json, std::string>(const nlohmann::json& input)>;

struct Procedure {
    std::string name;
    ProcedureHandler handler;
    InputCheck check_input;
};

std::vector<Procedure> app_settings_procedures(std::shared_ptr<AppSettings> settings,
                                               std::shared_ptr<PreferredAudioInputService> audio_input);

}  // namespace orvane::app_settings

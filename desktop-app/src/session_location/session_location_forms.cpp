#include "session_location/session_location_forms.hpp"

#include "base/json/record.hpp"

namespace orvane::session_location {

using json::Omit;

BOOST_DESCRIBE_STRUCT(TerminalCarrierApp, (),
                      (macos_bundle_id, macos_app_name, windows_exe, windows_app_user_model_id, display_name))
inline json::RecordSpec json_spec(const TerminalCarrierApp*) {
    json::RecordSpec spec("TerminalCarrierApp");
    spec.camel_case();
    for (auto field :
         {"macos_bundle_id", "macos_app_name", "windows_exe", "windows_app_user_model_id", "display_name"}) {
        spec.field(field, {.omit = Omit::when_none});
    }
    return spec;
}
BOOST_DESCRIBE_STRUCT(TmuxBackend, (), (pane_id))
inline json::RecordSpec json_spec(const TmuxBackend*) { return json::RecordSpec("TmuxBackend").camel_case(); }
BOOST_DESCRIBE_STRUCT(TerminalWindowBackend, (), (carrier_app, title_keywords, process_id, tty))
inline json::RecordSpec json_spec(const TerminalWindowBackend*) {
    return json::RecordSpec("TerminalWindowBackend")
        .camel_case()
        .field("process_id", {.omit = Omit::when_none})
        .field("tty", {.omit = Omit::when_none});
}
BOOST_DESCRIBE_STRUCT(CmuxBackend, (), (workspace_id, surface_id, panel_id, socket_path))
inline json::RecordSpec json_spec(const CmuxBackend*) {
    json::RecordSpec spec("CmuxBackend");
    spec.camel_case();
    for (auto field : {"workspace_id", "surface_id", "panel_id", "socket_path"})
        spec.field(field, {.omit = Omit::when_none});
    return spec;
}
inline json::VariantSpec json_spec(const SessionLocationBackend*) {
    return json::VariantSpec("SessionLocationBackend")
        .internally_tagged("kind")
        .cases({"tmux", "terminal_window", "cmux"});
}
BOOST_DESCRIBE_STRUCT(SessionLocationTarget, (), (id, name, backend, current_directory))
inline json::RecordSpec json_spec(const SessionLocationTarget*) {
    return json::RecordSpec("SessionLocationTarget").camel_case().field("current_directory", {.omit = Omit::when_none});
}

BOOST_DESCRIBE_ENUM(ActivationStatus, activated, setup_required, unavailable)
inline json::EnumSpec json_spec(const ActivationStatus*) { return json::EnumSpec("SessionLocationActivationStatus"); }
BOOST_DESCRIBE_ENUM(ActivationMethod, terminal_api, deep_link, process)
inline json::EnumSpec json_spec(const ActivationMethod*) { return json::EnumSpec("SessionLocationActivationMethod"); }
BOOST_DESCRIBE_STRUCT(SessionLocationActivationResult, (),
                      (status, method, integration_id, display_name, settings_target))
inline json::RecordSpec json_spec(const SessionLocationActivationResult*) {
    json::RecordSpec spec("SessionLocationActivationResult");
    spec.camel_case();
    for (auto field : {"method", "integration_id", "display_name", "settings_target"}) {
        spec.field(field, {.omit = Omit::when_none});
    }
    return spec;
}

std::string write_session_location_target(const std::optional<SessionLocationTarget>& target) {
    return target ? json::to_text(*target) : "null";
}

std::string write_session_location_activation_result(const SessionLocationActivationResult& result) {
    return json::to_text(result);
}

}  // namespace orvane::session_location

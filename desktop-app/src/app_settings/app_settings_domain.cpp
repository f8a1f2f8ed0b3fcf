/*
 * Serves the interface preferences and the preferred audio input over the local API. Each
 * procedure starts as a SettingsCall, and app_settings_domain wraps its work in a coroutine body
 * that runs on the spot or on the blocking pool. The input check rewrites the raw input as an
 * object tree, or null where none is taken, and the work reads that tree again by member name, so
 * the two must agree on keys. Failures travel as RpcError: BAD_REQUEST for the caller's input,
 * INTERNAL_SERVER_ERROR for a setting that could not be changed.
 */
#include "app_settings/app_settings_domain.hpp"

#include <nlohmann/json.hpp>

#include "base/json/procedure_input.hpp"
#include "surfaces/declared_types.hpp"
#include "surfaces/rpc_error.hpp"

namespace orvane::app_settings {

// The input forms of the domain, as the decoding step reads them: strict kinds, unknown keys
// skipped, the array form in declaration order.
namespace input_forms {
struct SetLocaleInput {
    std::string locale;
};
BOOST_DESCRIBE_STRUCT(SetLocaleInput, (), (locale))
inline json::RecordSpec json_spec(const SetLocaleInput*) { return json::RecordSpec("SetLocaleInput"); }
struct SetThemeInput {
    std::string theme;
};
BOOST_DESCRIBE_STRUCT(SetThemeInput, (), (theme))
inline json::RecordSpec json_spec(const SetThemeInput*) { return json::RecordSpec("SetThemeInput"); }
// Member order is part of the interface: the array form [true, false] reads as show_devices true
// and show_pet false, so swapping the members would silently swap their meaning for such callers.
struct SetSidebarVisibilityInput {
    bool show_devices = false;
    bool show_pet = false;
};
BOOST_DESCRIBE_STRUCT(SetSidebarVisibilityInput, (), (show_devices, show_pet))
inline json::RecordSpec json_spec(const SetSidebarVisibilityInput*) {
    // Turns show_devices into the key "showDevices", the spelling under which the
    // setSidebarVisibility work looks it up.
    return json::RecordSpec("SetSidebarVisibilityInput").camel_case();
}
struct SetOnboardingCompletedInput {
    bool completed = false;
};
BOOST_DESCRIBE_STRUCT(SetOnboardingCompletedInput, (), (completed))
inline json::RecordSpec json_spec(const SetOnboardingCompletedInput*) {
    return json::RecordSpec("SetOnboardingCompletedInput");
}
struct SetOnboardingStepInput {
    std::uint8_t step = 0;
};
BOOST_DESCRIBE_STRUCT(SetOnboardingStepInput, (), (step))
inline json::RecordSpec json_spec(const SetOnboardingStepInput*) { return json::RecordSpec("SetOnboardingStepInput"); }
struct SidebarVisibilityDto {
    bool show_devices = false;
    bool show_pet = false;
};
BOOST_DESCRIBE_STRUCT(SidebarVisibilityDto, (), (show_devices, show_pet))
inline json::RecordSpec json_spec(const SidebarVisibilityDto*) {
    return json::RecordSpec("SidebarVisibilityDto").camel_case();
}
}  // namespace input_forms

namespace {

using surfaces::LocalApiContext;
using surfaces::ProcedureBody;
using surfaces::ProcedureOutcome;
using surfaces::ProcedureSpec;
using surfaces::rpc_error;

// Builds the check for one form by decoding the input and writing the decoded form back as an
// object. For SetLocaleInput the array ["zh"] comes out as {"locale": "zh"}; without that rewrite
// the work's member() would turn the array away with "expected an object".
template <class Form>
surfaces::ProcedureInputCheck input_form_check() {
    return [](const nlohmann::json& input) -> std::expected<nlohmann::json, std::string> {
        auto decoded = json::decode_procedure_input<Form>(input);
        if (!decoded) return std::unexpected(std::move(decoded.error().message));
        if constexpr (std::is_same_v<Form, json::NoInput>) {
            // The works paired with NoInput ignore their argument, so nothing of the decoded input
            // needs to be kept.
            return nlohmann::json(nullptr);
        } else {
            return json::to_value(*decoded);
        }
    };
}

// One procedure's work on the settings, before it is put on the router: its answer as a value
// tree, or its error record.
using Output = std::expected<nlohmann::json, surfaces::RpcError>;
using SettingsWork = std::function<Output(const nlohmann::json& input)>;

// app_settings_domain moves the parts out of each entry, so one list serves one registration.
struct SettingsCall {
    std::string name;
    SettingsWork work;
    surfaces::ProcedureInputCheck check_input;
};

// The bare std::unexpected converts to the return type of member() as well as to Output, so both
// can return it directly. A setTheme input without its member ends as "Bad request: invalid input:
// missing field `theme`".
std::unexpected<surfaces::RpcError> bad_input(std::string message) {
    return std::unexpected(rpc_error("BAD_REQUEST", "Bad request: invalid input: " + std::move(message)));
}

std::unexpected<surfaces::RpcError> internal(const Error& error) {
    return std::unexpected(rpc_error("INTERNAL_SERVER_ERROR", error.message()));
}

// T must be a type nlohmann::json can be built from, as the strings, booleans and std::uint8_t
// used here are; the sidebar flags go through sidebar_dto instead.
template <class T>
Output answer(const Result<T>& result) {
    if (!result) return internal(result.error());
    return nlohmann::json(*result);
}

// The member `name` of the input object, checked with `is_type`.
std::expected<const nlohmann::json*, surfaces::RpcError> member(const nlohmann::json& input, const char* name,
                                                                bool (nlohmann::json::*is_type)() const noexcept,
                                                                const char* expected) {
    // On a non-object, find would return end(), and the caller would be told of a missing field
    // rather than of the wrong kind of input.
    if (!input.is_object()) return bad_input("expected an object");
    auto it = input.find(name);
    if (it == input.end()) return bad_input(std::string("missing field `") + name + "`");
    if (!((*it).*is_type)()) return bad_input(std::string("field `") + name + "` must be " + expected);
    // Points into `input`, so it is good only while that tree lives; the works copy the value out
    // before they return.
    return &*it;
}

nlohmann::json sidebar_dto(const SidebarFlags& flags) {
    return json::to_value(input_forms::SidebarVisibilityDto{flags.show_devices, flags.show_pet});
}

std::vector<SettingsCall> settings_calls(std::shared_ptr<AppSettings> settings,
                                         std::shared_ptr<PreferredAudioInputService> audio_input) {
    // A lambda that captures `s` by value copies the shared_ptr behind the reference, so each work
    // keeps the AppSettings alive after this function has returned.
    auto& s = settings;
    std::vector<SettingsCall> procedures;
    procedures.push_back({"getLocale", [s](const nlohmann::json&) -> Output { return s->get_locale(); },
                          input_form_check<json::NoInput>()});
    procedures.push_back({"setLocale",
                          [s](const nlohmann::json& input) -> Output {
                              auto locale = member(input, "locale", &nlohmann::json::is_string, "a string");
                              if (!locale) return std::unexpected(locale.error());
                              // The answer is the text as stored, not as requested: "zh-TW" is
                              // answered with "zh", and "fr" with "en" rather than an error.
                              return answer(s->set_locale((*locale)->get<std::string>()));
                          },
                          input_form_check<input_forms::SetLocaleInput>()});
    procedures.push_back({"getTheme", [s](const nlohmann::json&) -> Output { return s->get_theme(); },
                          input_form_check<json::NoInput>()});
    procedures.push_back({"setTheme",
                          [s](const nlohmann::json& input) -> Output {
                              auto theme = member(input, "theme", &nlohmann::json::is_string, "a string");
                              if (!theme) return std::unexpected(theme.error());
                              // An unknown theme is not refused either: "blue" is stored and
                              // answered as "dark".
                              return answer(s->set_theme((*theme)->get<std::string>()));
                          },
                          input_form_check<input_forms::SetThemeInput>()});
    procedures.push_back({"getSidebarVisibility",
                          [s](const nlohmann::json&) -> Output { return sidebar_dto(s->get_sidebar_visibility()); },
                          input_form_check<json::NoInput>()});
    procedures.push_back({"setSidebarVisibility",
                          [s](const nlohmann::json& input) -> Output {
                              // Both members are required, so a caller that changes one flag has
                              // to send the other one's present value with it.
                              auto devices = member(input, "showDevices", &nlohmann::json::is_boolean, "a boolean");
                              if (!devices) return std::unexpected(devices.error());
                              auto pet = member(input, "showPet", &nlohmann::json::is_boolean, "a boolean");
                              if (!pet) return std::unexpected(pet.error());
                              auto flags = s->set_sidebar_visibility((*devices)->get<bool>(), (*pet)->get<bool>());
                              if (!flags) return internal(flags.error());
                              return sidebar_dto(*flags);
                          },
                          input_form_check<input_forms::SetSidebarVisibilityInput>()});
    procedures.push_back({"getOnboardingCompleted",
                          [s](const nlohmann::json&) -> Output {
                              auto completed = s->get_onboarding_completed();
                              // Null tells the caller that the store gave no value, which is not
                              // the same as a stored false.
                              return completed ? nlohmann::json(*completed) : nlohmann::json(nullptr);
                          },
                          input_form_check<json::NoInput>()});
    procedures.push_back({"setOnboardingCompleted",
                          [s](const nlohmann::json& input) -> Output {
                              auto completed = member(input, "completed", &nlohmann::json::is_boolean, "a boolean");
                              if (!completed) return std::unexpected(completed.error());
                              return answer(s->set_onboarding_completed((*completed)->get<bool>()));
                          },
                          input_form_check<input_forms::SetOnboardingCompletedInput>()});
    procedures.push_back({"getOnboardingStep",
                          [s](const nlohmann::json&) -> Output {
                              auto step = s->get_onboarding_step();
                              return step ? nlohmann::json(*step) : nlohmann::json(nullptr);
                          },
                          input_form_check<json::NoInput>()});
    procedures.push_back({"setOnboardingStep",
                          [s](const nlohmann::json& input) -> Output {
                              // is_number_integer also lets -1 and 300 through. The decode below
                              // narrows the value to std::uint8_t, and one it refuses becomes a
                              // BAD_REQUEST; a plain cast would turn 300 into 44.
                              auto step = member(input, "step", &nlohmann::json::is_number_integer, "an integer");
                              if (!step) return std::unexpected(step.error());
                              auto value = settings_store::SettingCodec<std::uint8_t>::decode(**step);
                              if (!value) return bad_input("field `step` must be from 0 to 255");
                              return answer(s->set_onboarding_step(*value));
                          },
                          input_form_check<input_forms::SetOnboardingStepInput>()});
    procedures.push_back({"resetOnboardingCompleted",
                          [s](const nlohmann::json&) -> Output { return answer(s->reset_onboarding_completed()); },
                          input_form_check<json::NoInput>()});
    procedures.push_back({"getPreferredAudioInput",
                          [audio_input](const nlohmann::json&) -> Output {
                              nlohmann::json out;
                              preferred_audio_input_to_json(audio_input->effective_preferred_audio_input(), out);
                              return out;
                          },
                          input_form_check<json::NoInput>()});
    procedures.push_back({"setPreferredAudioInput",
                          [audio_input](const nlohmann::json& input) -> Output {
                              auto requested = read_preferred_audio_input(input);
                              if (!requested) return bad_input(requested.error().message());
                              // A blank field or a foreign service is the caller's mistake, told in
                              // the checks' own words; only the write that follows can fail on our side.
                              if (auto checked = normalize_preferred_audio_input(*requested); !checked)
                                  return std::unexpected(rpc_error("BAD_REQUEST", checked.error().message()));
                              // The check's normalised value is dropped: the service gets the
                              // request as read, and what it returns is the answer, so the caller
                              // learns the value in effect.
                              auto effective = audio_input->set_preferred_audio_input(*requested);
                              if (!effective) return internal(effective.error());
                              nlohmann::json out;
                              preferred_audio_input_to_json(*effective, out);
                              return out;
                          },
                          [](const nlohmann::json& input) -> std::expected<nlohmann::json, std::string> {
                              // The audio input has its own reader and writer, so no input form is
                              // used. The work reads the tree written here once more, so whatever
                              // the reader accepts must survive that round trip.
                              auto read = read_preferred_audio_input(input);
                              if (!read) return std::unexpected(read.error().message());
                              nlohmann::json out;
                              preferred_audio_input_to_json(*read, out);
                              return out;
                          }});
    return procedures;
}

// The three values the program keeps in memory are answered on the spot; every other procedure
// reads or writes the settings file, on the blocking pool.
bool reads_memory_only(std::string_view name) {
    // The names must match those in settings_calls. A new or renamed procedure falls through to
    // the blocking pool, the right default for one that may touch the file; listing such a one
    // here would make it block the thread that runs the coroutine.
    return name == "getLocale" || name == "getTheme" || name == "getSidebarVisibility";
}

ProcedureOutcome settings_outcome(const Output& result) {
    if (!result) return std::unexpected(result.error());
    return surfaces::encode_procedure_output(*result);
}

}  // namespace

// The specs keep the order of settings_calls. The pool-bound bodies hold `runtime` by reference,
// so it must outlive them.
std::vector<ProcedureSpec> app_settings_domain(Runtime& runtime, std::shared_ptr<AppSettings> settings,
                                               std::shared_ptr<PreferredAudioInputService> audio_input) {
    std::vector<ProcedureSpec> specs;
    for (SettingsCall& call : settings_calls(std::move(settings), std::move(audio_input))) {
        // Shared, so that repeated calls use one work object, which lives until the last body or
        // job holding it is gone.
        auto work = std::make_shared<SettingsWork>(std::move(call.work));
        ProcedureBody body;
        if (reads_memory_only(call.name)) {
            body = [work](LocalApiContext, nlohmann::json input) -> asio::awaitable<ProcedureOutcome> {
                co_return settings_outcome((*work)(input));
            };
        } else {
            body = [&runtime, work](LocalApiContext, nlohmann::json input) -> asio::awaitable<ProcedureOutcome> {
                // The job owns its input and a share of `work`, so it needs nothing from the
                // coroutine's frame while on another thread; the answer is encoded there too.
                auto blocking = [work, input = std::move(input)] { return settings_outcome((*work)(input)); };
                co_return co_await runtime.spawn_blocking(std::move(blocking));
            };
        }
        // The name is moved only now because reads_memory_only needed it above.
        specs.push_back({std::move(call.name), std::move(body), std::move(call.check_input)});
    }
    return specs;
}

std::vector<surfaces::ProcedureTypesSpec> app_settings_types() {
    using surfaces::declared_type;
    using namespace input_forms;
    // Each entry gives the procedure's name, its input type and its output type; nullptr stands
    // where there is no input or the answer is a bare value, such as setLocale's string.
    // Procedures with a record on neither side, getTheme for one, have no entry. The names repeat
    // those in settings_calls and must change with them.
    return {{"setLocale", declared_type<SetLocaleInput>(), nullptr},
            {"setTheme", declared_type<SetThemeInput>(), nullptr},
            {"getSidebarVisibility", nullptr, declared_type<SidebarVisibilityDto>()},
            {"setSidebarVisibility", declared_type<SetSidebarVisibilityInput>(), declared_type<SidebarVisibilityDto>()},
            {"setOnboardingCompleted", declared_type<SetOnboardingCompletedInput>(), nullptr},
            {"setOnboardingStep", declared_type<SetOnboardingStepInput>(), nullptr},
            {"getPreferredAudioInput", nullptr, preferred_audio_input_declared_type()},
            {"setPreferredAudioInput", preferred_audio_input_declared_type(), preferred_audio_input_declared_type()}};
}

}  // namespace orvane::app_settings

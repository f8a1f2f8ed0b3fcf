/*
 * Settles where hook bridges and the daemon meet, how a frame's length is encoded, and where stage
 * reports go. Settings come through an `EnvLookup`, so a caller can wrap or replace the
 * environment, as `hook_socket_path` does before it asks `hook_channel_name` for the socket's
 * name. Reporting is optional: `hook_report_address` yields an address or none, and
 * `report_hook_stage` does nothing without one.
 */
#include "quor_pallo_core/hook_channel.hpp"

#include <chrono>

#include "base/utf8.hpp"
#include "platform/environment.hpp"
#include "platform/local_socket.hpp"
#include "platform/process_info.hpp"
#include "quor_pallo_core/wire_json.hpp"

namespace quor::core {

// The variable is read at each call of the returned function, not captured here.
EnvLookup process_env() {
    return [](std::string_view name) { return orvane::platform::env_var(name); };
}

// A relative HOME is refused, since it would point to a different place with each working
// directory.
std::optional<std::filesystem::path> agent_home_dir(const EnvLookup& env) {
    auto home = env("HOME");
    if (!home || home->empty() || !std::filesystem::path(*home).is_absolute()) return std::nullopt;
    return std::filesystem::path(*home);
}

namespace {
// A value that is not UTF-8 counts as unset; `hook_channel_name` relies on this when it steps
// through characters by their first byte.
std::optional<std::string> valid_env(const EnvLookup& env, std::string_view name) {
    auto value = env(name);
    if (!value || !orvane::utf8::is_valid(*value)) return std::nullopt;
    return value;
}
}  // namespace

// USERNAME goes before USER, and "default" stands in for both. The user "jo.é" gives
// "quor-hooks-jo__": one underscore for the dot, one for the two-byte letter. Both ends must
// derive the same name, so a change here has to reach them together.
std::string hook_channel_name(const EnvLookup& env) {
    std::string user = "default";
    if (auto name = valid_env(env, "USERNAME")) {
        user = *name;
    } else if (auto fallback = valid_env(env, "USER")) {
        user = *fallback;
    }
    std::string out = "quor-hooks-";
    for (std::size_t i = 0; i < user.size();) {
        // Where `char` is signed, bytes from 0x80 up would be negative and miss the length tests
        // below.
        const unsigned char c = static_cast<unsigned char>(user[i]);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-') {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        out += '_';
        // One '_' per character, not per byte.
        std::size_t length = 1;
        // The first byte tells the character's length: 0xc3 starts two bytes, 0xe2 three, 0xf0
        // four. As the text is valid UTF-8, the step lands on the next character or exactly at the
        // end.
        if (c >= 0xf0) {
            length = 4;
        } else if (c >= 0xe0) {
            length = 3;
        } else if (c >= 0xc0) {
            length = 2;
        }
        i += length;
    }
    return out;
}

Result<std::filesystem::path> hook_socket_path(const EnvLookup& env) {
    auto dir = orvane::platform::user_runtime_dir();
    if (!dir) return std::unexpected(dir.error());
    // The agents run their hooks with a pared-down environment (Codex passes neither USER nor
    // XDG_RUNTIME_DIR), so without a user name the account's own name is taken: the bridge and
    // the daemon then still name the same socket.
    const EnvLookup named = [&env](std::string_view key) -> std::optional<std::string> {
        auto value = env(key);
        // Only USER is filled in, and only when USERNAME would not be used anyway; other keys pass
        // through unchanged.
        if ((!value || value->empty()) && key == "USER" && !valid_env(env, "USERNAME")) {
            std::string account = orvane::platform::current_user_name();
            if (!account.empty()) return account;
        }
        return value;
    };
    return *dir / hook_channel_name(named);
}

// Lowest byte first, whatever the host's byte order: 258 becomes 02 01 00 00.
// `decode_frame_length` is the inverse, so the two must change together.
std::string frame_length_prefix(std::uint32_t length) {
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((length >> (8 * i)) & 0xff);
    return out;
}

// Reads exactly four bytes, which the caller must have received already, and puts no upper bound
// on the length.
std::uint32_t decode_frame_length(const char bytes[4]) {
    std::uint32_t length = 0;
    for (int i = 0; i < 4; ++i) {
        // Without the step through `unsigned char`, a byte such as 0xff could be sign-extended and
        // set all higher bits of the length.
        length |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
    }
    return length;
}

// Folds ASCII letters only, so the locale plays no part: " Yes " is on, while an empty or unknown
// word is off.
bool is_hook_report_enabled(std::string_view value) {
    std::string folded(orvane::utf8::trim_white_space(value));
    for (char& c : folded) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return folded == "1" || folded == "on" || folded == "yes" || folded == "udp" || folded == "true";
}

std::optional<orvane::platform::SocketAddress> hook_report_address(const EnvLookup& env) {
    // The switch can only turn reports off. Unset, it leaves the decision to the address; set to
    // "1" without an address, it still sends nothing.
    if (auto switch_value = valid_env(env, "QUOR_PALLO_HOOK_REPORT")) {
        if (!is_hook_report_enabled(*switch_value)) return std::nullopt;
    }
    // The reports carry session ids, tool names and process ids, and any local account can bind a
    // well-known port: they go out only to an address somebody chose.
    const auto address = valid_env(env, "QUOR_PALLO_HOOK_REPORT_ADDR");
    if (!address) return std::nullopt;
    return orvane::platform::parse_socket_address(*address);
}

// JSON writing sees the members through this list, so a new field of the report must be added here
// too.
BOOST_DESCRIBE_STRUCT(HookStageReport, (),
                      (source, stage, envelope_id, provider, session_id, event_type, expects_response, tool_name,
                       outcome, duration_us, timestamp_unix_ms, process_id, detail))
inline orvane::json::RecordSpec json_spec(const HookStageReport*) {
    orvane::json::RecordSpec spec("HookStageReport");
    for (std::string_view optional :
         {"envelope_id", "provider", "session_id", "event_type", "expects_response", "tool_name", "outcome",
          "duration_us", "timestamp_unix_ms", "process_id", "detail"}) {
        // Fields without a value are left out of the text; "source" and "stage" are not in this
        // list and stay required.
        spec.field(optional, {.defaulted = true, .omit = orvane::json::Omit::when_none});
    }
    return spec;
}

std::string write_hook_stage_report(const HookStageReport& report) {
    // The schema name leads every report; the record itself is never empty ("source" and
    // "stage" are always written), so it follows after a comma.
    const std::string record = to_wire_text(report);
    // Dropping the record's opening brace splices it in: {"source":"daemon"} continues as
    // ,"source":"daemon"} after the schema.
    return "{\"schema\":\"quor.hook.report.v1\"," + record.substr(1);
}

// Rounds down, so 1,999 ns gives 1. A negative duration becomes 0, as the unsigned cast would make
// it huge.
std::uint64_t duration_micros(std::chrono::nanoseconds duration) {
    if (duration.count() < 0) return 0;
    return static_cast<std::uint64_t>(duration.count()) / 1000;
}

std::int64_t unix_time_ms() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
    // A clock set before 1970 gives 0 rather than a negative time.
    return ms < 0 ? 0 : ms;
}

void report_hook_stage(const std::optional<orvane::platform::SocketAddress>& address, std::string_view source,
                       std::string_view stage, const BridgeEnvelope& envelope, std::optional<std::string_view> outcome,
                       std::optional<std::chrono::nanoseconds> duration) {
    // Checked first, so that with reporting off no strings are copied and no clock is read.
    if (!address) return;
    HookStageReport report;
    report.source = std::string(source);
    report.stage = std::string(stage);
    report.envelope_id = envelope.id;
    report.provider = envelope.provider;
    report.session_id = envelope.session_id;
    report.event_type = envelope.event_type;
    report.expects_response = envelope.expects_response;
    report.tool_name = envelope.tool_name;
    if (outcome) report.outcome = std::string(*outcome);
    if (duration) report.duration_us = duration_micros(*duration);
    report.timestamp_unix_ms = unix_time_ms();
    report.process_id = orvane::platform::current_process_id();
    // The caller learns nothing about delivery, so hook handling does not depend on a listener.
    orvane::platform::send_datagram(*address, write_hook_stage_report(report));
}

}  // namespace quor::core

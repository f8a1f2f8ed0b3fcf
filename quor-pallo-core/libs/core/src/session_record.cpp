/*
 * Gives a session record its JSON form. The describe macros list the members, json_spec then
 * loosens the rules for the optional ones, and the two functions at the end turn a record into
 * wire text and back through that description.
 */
#include "quor_pallo_core/session_record.hpp"

#include "quor_pallo_core/wire_json.hpp"

namespace quor::core {

using orvane::json::EnumSpec;
using orvane::json::Omit;
using orvane::json::RecordSpec;

BOOST_DESCRIBE_ENUM(SessionStatus, active, idle, aborted, error)
inline EnumSpec json_spec(const SessionStatus*) { return EnumSpec("SessionStatus"); }

BOOST_DESCRIBE_STRUCT(SessionRecord, (),
                      (id, provider, status, created_at, last_active, project_name, working_dir, local_process_id,
                       model, permission_mode, approval_policy, sandbox_mode))
inline RecordSpec json_spec(const SessionRecord*) {
    RecordSpec spec("SessionRecord");
    // A record without one of these values is written without its key; id, provider, status and
    // the two times get no such treatment.
    for (std::string_view optional : {"project_name", "working_dir", "local_process_id", "model", "permission_mode",
                                      "approval_policy", "sandbox_mode"}) {
        spec.field(optional, {.defaulted = true, .omit = Omit::when_none});
    }
    return spec;
}

std::string write_session_record(const SessionRecord& record) { return to_wire_text(record); }

Result<SessionRecord> read_session_record(std::string_view text) { return from_wire_text<SessionRecord>(text); }

}  // namespace quor::core

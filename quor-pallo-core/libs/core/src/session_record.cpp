#include "quor_pallo_core/session_record.hpp"

#include "quor_pallo_core/record_fields.hpp"

namespace quor::core {
using orvane::fail;
using Ordered = nlohmann::ordered_json;

namespace {
constexpr const char* kStatusNames[] = {"active", "idle", "aborted", "error"};
}

std::string write_session_record(const SessionRecord& r) {
    Ordered o = Ordered::object();
    o["id"] = r.id;
    o["provider"] = std::string(r.provider.json_name());
    o["status"] = kStatusNames[static_cast<int>(r.status)];
    o["created_at"] = r.created_at;
    o["last_active"] = r.last_active;
    auto put = [&o](const char* key, const auto& value) {
        if (value) o[key] = *value;
    };
    put("project_name", r.project_name);
    put("working_dir", r.working_dir);
    put("local_process_id", r.local_process_id);
    put("model", r.model);
    put("permission_mode", r.permission_mode);
    put("approval_policy", r.approval_policy);
    put("sandbox_mode", r.sandbox_mode);
    return o.dump(-1, ' ', false, Ordered::error_handler_t::replace);
}

Result<SessionRecord> read_session_record(std::string_view text) {
    auto parsed = parse_record_json(text);
    if (!parsed) return std::unexpected(parsed.error());
    const Json& v = *parsed;
    if (!v.is_object()) return fail("invalid type: expected struct SessionRecord");
    SessionRecord r;
    r.id = ORVANE_TRY(fields::required_text(v, "id"));
    {
        auto it = v.find("provider");
        if (it == v.end()) return fail("missing field `provider`");
        if (!it->is_string())
            return fail("data did not match any variant of untagged enum AgentProvider");
        r.provider = AgentProvider::from_json_name(it->get<std::string>());
    }
    {
        const std::string status = ORVANE_TRY(fields::required_text(v, "status"));
        bool known = false;
        for (int i = 0; i < 4; ++i) {
            if (status == kStatusNames[i]) {
                r.status = static_cast<SessionStatus>(i);
                known = true;
            }
        }
        if (!known) {
            return fail("unknown variant `" + status +
                        "`, expected one of `active`, `idle`, `aborted`, `error`");
        }
    }
    r.created_at = ORVANE_TRY(fields::required_text(v, "created_at"));
    r.last_active = ORVANE_TRY(fields::required_text(v, "last_active"));
    r.project_name = ORVANE_TRY(fields::optional_text(v, "project_name"));
    r.working_dir = ORVANE_TRY(fields::optional_text(v, "working_dir"));
    r.local_process_id =
        ORVANE_TRY(fields::optional_unsigned<std::uint32_t>(v, "local_process_id"));
    r.model = ORVANE_TRY(fields::optional_text(v, "model"));
    r.permission_mode = ORVANE_TRY(fields::optional_text(v, "permission_mode"));
    r.approval_policy = ORVANE_TRY(fields::optional_text(v, "approval_policy"));
    r.sandbox_mode = ORVANE_TRY(fields::optional_text(v, "sandbox_mode"));
    return r;
}

}  // namespace quor::core

#include "quor_pallo_core/session_summary.hpp"

namespace quor::core {

bool session_query_matches(const SessionQuery& query, const SessionKey& key) {
    if (query.source_kind && *query.source_kind != key.source_kind) return false;
    if (query.session_id && *query.session_id != key.session_id) return false;
    return true;
}

}  // namespace quor::core

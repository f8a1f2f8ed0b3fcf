/*
 * Tells whether a query selects a session, by asking its selector about the key's parts.
 */
#include "quor_pallo_core/session_summary.hpp"

namespace quor::core {

bool session_query_matches(const SessionQuery& query, const SessionKey& key) {
    return query.selector.matches(SessionRef{key.source_kind, key.session_id, key.provider});
}

}  // namespace quor::core

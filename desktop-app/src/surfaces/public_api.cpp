/*
 * Holds the documentation of the public operations and turns it into routes and input schemas. The
 * tables are keyed by "domain.name", the same string as the router's full names. public_api_route
 * joins a domain and a name into that key and copies the matching row into a route, while
 * public_api_operation_examples gathers an operation's field rows and passes them to
 * public_object_schema. The tables are constant and results are built afresh, so calls need no
 * order or lock.
 */
#include "surfaces/public_api.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "base/json/tree_text.hpp"

namespace orvane::surfaces {

namespace {

// Shared by all rows of a group so that its text cannot differ from one operation to the next.
constexpr std::string_view kAssistant = "智能助理";
constexpr std::string_view kMemory = "记忆";

// Each operation marked kPublic in the procedure catalogue needs a row here, because the router's
// constructor looks one up for it and the program stops without it. Rows are found by key, so
// their order does not affect the lookup.
constexpr std::array<PublicApiCatalogRow, 21> kPublicApiCatalog{{
    {"localAgent.listSessions", "smart-assistant", kAssistant, "列出智能助理会话",
     "返回 Orvane Dovuz Uvozeradi 的本地聊天会话。"},
    {"localAgent.createSession", "smart-assistant", kAssistant, "创建智能助理会话",
     "创建一个可继续发送消息的 Dovuz Uvozeradi 会话。"},
    {"localAgent.clearSession", "smart-assistant", kAssistant, "清空智能助理会话",
     "清空指定 Dovuz Uvozeradi 会话的消息，同时保留会话本身。"},
    {"localAgent.deleteSession", "smart-assistant", kAssistant, "删除智能助理会话",
     "删除指定 Dovuz Uvozeradi 会话及其消息。"},
    {"localAgent.listMessages", "smart-assistant", kAssistant, "列出智能助理消息",
     "返回指定 Dovuz Uvozeradi 会话的消息历史。"},
    {"localAgent.sendMessage", "smart-assistant", kAssistant, "发送智能助理消息",
     "向 Dovuz Uvozeradi 发送消息，可复用现有会话或创建新会话。"},
    {"memoryProfile.getProfile", "memory", kMemory, "读取个性化记忆", "返回共享 Personalization Memory profile。"},
    {"memoryProfile.updateSettings", "memory", kMemory, "更新记忆设置",
     "更新 Personalization Memory 的启用、学习和润色开关。"},
    {"memoryProfile.clearProfile", "memory", kMemory, "清空个性化记忆", "清空 profile items，同时保留记忆设置。"},
    {"agentIntegrations.getConfig", "agent", "Agent", "读取 Agent 集成配置",
     "返回 Codex、Claude Code 与终端集成的启用状态。"},
    {"agentIntegrations.setProviderEnabled", "agent", "Agent", "启停 Agent Provider",
     "启用或停用受支持的 Agent provider。"},
    {"agentIntegrations.setSurfaceEnabled", "agent", "Agent", "启停 Agent Surface",
     "独立启用或停用 Claude/Codex 的 CLI 或 Desktop surface。"},
    {"agentIntegrations.setTerminalEnabled", "agent", "Agent", "启停终端集成", "启用或停用受支持的终端定位集成。"},
    {"agentIntegrations.detectProvider", "agent", "Agent", "检测 Agent Provider",
     "按 provider 标识检测本机 Agent CLI 的安装和版本状态。"},
    {"agentIntegrations.discoverSurfaces", "agent", "Agent", "发现 Agent Surfaces",
     "通过 Pallo 返回本机 CLI/Desktop surfaces、opaque targets 与能力状态。"},
    {"agentSessions.listActive", "agent-sessions", "Agent Sessions", "列出活跃 Agent Sessions",
     "返回由 Codex 和 Claude Code hook runtime 观测到的活跃 sessions。"},
    {"agentSessions.listRecent", "agent-sessions", "Agent Sessions", "列出最近 Agent Sessions",
     "返回 Pallo Core 查询到的最近 Claude Code 与 Codex sessions。"},
    {"agentSessions.listUnified", "agent-sessions", "Agent Sessions", "列出统一 Agent Sessions",
     "返回活跃 sessions 与 Codex/Claude Desktop sessions 去重后的统一列表。"},
    {"agentSessions.listObserved", "agent-sessions", "Agent Sessions", "列出本次运行观测到的 Agent Sessions",
     "返回 Orvane 本次启动后通过 hook runtime 实际观测到的 Codex 与 Claude Code sessions。"},
    {"agentSessions.getConversation", "agent-sessions", "Agent Sessions", "读取 Agent Session Conversation",
     "通过 Pallo Core provider-neutral history 读取一个 Agent Session 的最近消息。"},
    {"agentIntegrations.getQuotaOverview", "agent-quota", "Agent Quota", "读取 Agent Quota",
     "返回 Codex 与 Claude Code 的 5h、1w quota projection。"},
}};

struct GroupOrderRow {
    std::string_view group_id;
    std::uint8_t order;
};
// The rank is stored in the row rather than taken from its position, so rows can be moved without
// changing the order. The ids have to be spelled exactly as in kPublicApiCatalog, since they are
// compared as text.
constexpr std::array<GroupOrderRow, 7> kGroupOrder{{{"smart-assistant", 0},
                                                    {"translation", 1},
                                                    {"voice-input", 2},
                                                    {"memory", 3},
                                                    {"agent", 4},
                                                    {"agent-sessions", 5},
                                                    {"agent-quota", 6}}};

// One input field of a public operation as its schema documents it: the property schema and the
// example value as JSON text. The rows of one operation are adjacent, in its field order (which is
// also the order of its "required" list).
struct PublicInputFieldRow {
    // The full "domain.name" of the operation, repeated on each of its rows.
    std::string_view key;
    std::string_view field;
    // Has to be valid JSON by itself, as it is parsed separately each time a schema is built.
    std::string_view property_schema;
    bool required;
    // Also JSON text, so a string carries its own quotes: R"("codex")" is the string codex, while
    // "null", "true" and "5" are a null, a boolean and a number.
    std::string_view example;
};

constexpr std::string_view kNonEmptyText = R"({"type":"string","minLength":1})";
constexpr std::string_view kTextOrNull = R"({"type":["string","null"]})";
constexpr std::string_view kBooleanOrNull = R"({"type":["boolean","null"]})";
constexpr std::string_view kBoolean = R"({"type":"boolean"})";
constexpr std::string_view kBooleanDefaultFalse = R"({"type":"boolean","default":false})";
constexpr std::string_view kProvider = R"({"type":"string","enum":["codex","claude-code"]})";
constexpr std::string_view kSessionIdExample = R"("replace-with-session-id")";
constexpr bool kRequired = true;
constexpr bool kOptional = false;

// Operations without input, such as "localAgent.listSessions", have no rows, and that absence is
// how public_api_operation_examples knows to return nothing for them. Give each field one row per
// operation: a second would overwrite the property and example but add a required name twice.
constexpr std::array<PublicInputFieldRow, 27> kPublicInputFields{{
    {"localAgent.createSession", "title", R"({"type":["string","null"],"description":"Optional session title"})",
     kOptional, R"("API Explorer Session")"},
    {"localAgent.clearSession", "sessionId", kNonEmptyText, kRequired, kSessionIdExample},
    {"localAgent.deleteSession", "sessionId", kNonEmptyText, kRequired, kSessionIdExample},
    {"localAgent.listMessages", "sessionId", kNonEmptyText, kRequired, kSessionIdExample},
    {"localAgent.sendMessage", "sessionId", kTextOrNull, kOptional, "null"},
    {"localAgent.sendMessage", "message", kNonEmptyText, kRequired, R"("你好，请介绍一下你自己。")"},
    {"localAgent.sendMessage", "title", kTextOrNull, kOptional, R"("API Explorer")"},
    {"memoryProfile.updateSettings", "enabled", kBooleanOrNull, kOptional, "true"},
    {"memoryProfile.updateSettings", "learningEnabled", kBooleanOrNull, kOptional, "true"},
    {"memoryProfile.updateSettings", "polishEnabled", kBooleanOrNull, kOptional, "true"},
    {"agentIntegrations.setProviderEnabled", "provider", kProvider, kRequired, R"("codex")"},
    {"agentIntegrations.setProviderEnabled", "enabled", kBoolean, kRequired, "true"},
    {"agentIntegrations.setSurfaceEnabled", "provider", kProvider, kRequired, R"("codex")"},
    {"agentIntegrations.setSurfaceEnabled", "surface", R"({"type":"string","enum":["cli","desktop"]})", kRequired,
     R"("desktop")"},
    {"agentIntegrations.setSurfaceEnabled", "enabled", kBoolean, kRequired, "true"},
    {"agentIntegrations.setTerminalEnabled", "integrationId", kNonEmptyText, kRequired, R"("cmux")"},
    {"agentIntegrations.setTerminalEnabled", "enabled", kBoolean, kRequired, "true"},
    {"agentIntegrations.detectProvider", "provider", kProvider, kRequired, R"("codex")"},
    {"agentIntegrations.detectProvider", "force", kBooleanDefaultFalse, kOptional, "false"},
    {"agentIntegrations.discoverSurfaces", "force", kBooleanDefaultFalse, kOptional, "false"},
    {"agentIntegrations.getQuotaOverview", "forceRefresh", kBooleanDefaultFalse, kOptional, "false"},
    {"agentSessions.listRecent", "limit", R"({"type":["integer","null"],"minimum":1,"maximum":20,"default":5})",
     kOptional, "5"},
    {"agentSessions.listUnified", "forceRefresh", kBooleanDefaultFalse, kOptional, "false"},
    {"agentSessions.listObserved", "forceRefresh", kBooleanDefaultFalse, kOptional, "false"},
    {"agentSessions.getConversation", "provider", kProvider, kRequired, R"("codex")"},
    {"agentSessions.getConversation", "sessionId", kNonEmptyText, kRequired, kSessionIdExample},
    {"agentSessions.getConversation", "limit", R"({"type":["integer","null"],"minimum":1,"maximum":100})", kOptional,
     "40"},
}};
// Reached through public_api_route while the router is being constructed, so a gap between the two
// tables shows up at assembly and not on a later request.
[[noreturn]] void stop_public_api_assembly(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::abort();
}

}  // namespace

std::span<const PublicApiCatalogRow> public_api_catalog() { return kPublicApiCatalog; }

// The result points into the static table, so it stays valid for the whole run and must not be
// freed. Null means the key has no row, which holds for private procedures as well as unknown
// names.
const PublicApiCatalogRow* find_public_api_row(std::string_view key) {
    for (const PublicApiCatalogRow& row : kPublicApiCatalog) {
        if (row.key == key) return &row;
    }
    return nullptr;
}

// For "localAgent" and "sendMessage" the key is "localAgent.sendMessage" and the path
// "/localAgent/sendMessage". The method is POST for reading operations too, and the router's
// find_public compares both strings exactly.
PublicApiRoute public_api_route(std::string_view domain, std::string_view name) {
    const std::string key = std::string(domain) + "." + std::string(name);
    const PublicApiCatalogRow* row = find_public_api_row(key);
    if (!row) stop_public_api_assembly("missing public API catalog entry for " + key);
    return PublicApiRoute{{std::string(row->group_id)},
                          "/" + std::string(domain) + "/" + std::string(name),
                          "POST",
                          std::string(row->summary),
                          std::string(row->description)};
}

// An unknown group gives no value instead of a default rank, because 0 is already the rank of
// "smart-assistant"; callers have to test the optional, not the number.
std::optional<std::uint8_t> public_api_group_order(std::string_view group_id) {
    for (const GroupOrderRow& row : kGroupOrder) {
        if (row.group_id == group_id) return row.order;
    }
    return std::nullopt;
}

// Neither the required names nor the example are checked against the properties, so the caller has
// to keep the three consistent.
std::pair<nlohmann::json, nlohmann::json> public_object_schema(nlohmann::json properties,
                                                               const std::vector<std::string>& required,
                                                               nlohmann::json example) {
    nlohmann::json schema = nlohmann::json::object();
    schema["type"] = "object";
    schema["properties"] = std::move(properties);
    // Created before the loop so that an operation with only optional fields gets an empty array
    // and not a missing member.
    schema["required"] = nlohmann::json::array();
    for (const std::string& name : required) schema["required"].push_back(name);
    // Closes the documented object: a field without a row counts as invalid under this schema.
    schema["additionalProperties"] = false;
    return {std::move(schema), std::move(example)};
}

// For "agentSessions.getConversation" three rows match, giving the properties provider, sessionId
// and limit, a required list of provider and sessionId, and an example with limit 40. A key
// without rows, whether it takes no input or does not exist, gives nullopt.
std::optional<std::pair<nlohmann::json, nlohmann::json>> public_api_operation_examples(std::string_view key) {
    nlohmann::json properties = nlohmann::json::object();
    nlohmann::json example = nlohmann::json::object();
    std::vector<std::string> required;
    bool found = false;
    const auto take = [&](const PublicInputFieldRow& row) {
        if (row.key != key) return;
        found = true;
        // An nlohmann::json object sorts its keys, so the properties and the example come out
        // alphabetically; "localAgent.sendMessage" lists message before sessionId although its
        // rows are the other way round. Only the required list keeps row order.
        properties[std::string(row.field)] = json::parse_tree(row.property_schema);
        // Optional fields are put into the example as well, so it shows every documented field and
        // not just the smallest accepted input.
        example[std::string(row.field)] = json::parse_tree(row.example);
        if (row.required) required.emplace_back(row.field);
    };
    // Visits the whole table without stopping at the end of a group, so only the relative order of
    // rows with the same key matters to the result.
    for (const PublicInputFieldRow& row : kPublicInputFields) take(row);
    if (!found) return std::nullopt;
    return public_object_schema(std::move(properties), required, std::move(example));
}

}  // namespace orvane::surfaces

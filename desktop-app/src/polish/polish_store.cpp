#include "polish/polish_store.hpp"

#include <set>

#include "base/json/procedure_input.hpp"
#include "base/logging.hpp"
#include "prompt_templates/template_engine.hpp"
#include "settings_store/record_codec.hpp"
#include "settings_store/settings_keys.hpp"

template <>
struct orvane::settings_store::SettingCodec<orvane::polish::PolishConfig>
    : orvane::settings_store::RecordCodec<orvane::polish::PolishConfig> {};
template <>
struct orvane::settings_store::SettingCodec<orvane::polish::StoredPolishConfig>
    : orvane::settings_store::RecordCodec<orvane::polish::StoredPolishConfig> {};

namespace orvane::polish {
namespace {

constexpr std::string_view kPolishStoreLog = "app_lib::polish";

Result<void> with_context(Result<void> r, std::string_view context) {
    if (!r) return std::unexpected(std::move(r).error().with_context(context));
    return r;
}

}  // namespace

Result<void> ensure_polish_template_schema(database::Connection& db) {
    ORVANE_TRY(with_context(db.exec("CREATE TABLE IF NOT EXISTS polish_templates ("
                                    "id TEXT PRIMARY KEY, name TEXT NOT NULL, prompt TEXT NOT NULL, "
                                    "sort_order INTEGER NOT NULL DEFAULT 0, "
                                    "created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP, "
                                    "updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP)"),
                            "ensure polish_templates"));
    auto info = db.prepare("PRAGMA table_info(polish_templates)");
    if (!info) return std::unexpected(std::move(info).error().with_context("inspect polish template schema"));
    bool has_icon = false;
    for (;;) {
        auto row = (*info)->step();
        if (!row) return std::unexpected(std::move(row).error().with_context("inspect polish template schema"));
        if (!*row) break;
        if ((*info)->column_text(1) == "icon") has_icon = true;
    }
    if (!has_icon) {
        ORVANE_TRY(
            with_context(db.exec("ALTER TABLE polish_templates ADD COLUMN icon TEXT"), "migrate polish template icon"));
    }
    return with_context(db.exec("CREATE TABLE IF NOT EXISTS polish_template_meta ("
                                "key TEXT PRIMARY KEY, value TEXT NOT NULL, "
                                "updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP)"),
                        "ensure polish_template_meta");
}

Result<PolishTemplate> read_polish_template_row(const database::Statement& row) {
    // The columns of the template query, in its order.
    constexpr int kId = 0, kName = 1, kIcon = 2, kPrompt = 3;
    auto id_text = row.column_text(kId);
    if (!id_text) return fail("read polish template id: unexpected NULL");
    auto name_text = row.column_text(kName);
    if (!name_text) return fail("read polish template name: unexpected NULL");
    auto icon_text = row.column_text(kIcon);
    auto prompt_text = row.column_text(kPrompt);
    if (!prompt_text) return fail("read polish template prompt: unexpected NULL");
    return PolishTemplate{.id = std::move(*id_text),
                          .name = std::move(*name_text),
                          .icon = std::move(icon_text),
                          .prompt = std::move(*prompt_text)};
}

Result<std::vector<PolishTemplate>> load_polish_template_rows(database::Connection& db) {
    auto select = db.prepare(
        "SELECT id, name, icon, prompt FROM polish_templates ORDER BY sort_order ASC, created_at ASC, id ASC");
    if (!select) return std::unexpected(std::move(select).error().with_context("load polish templates"));
    std::vector<PolishTemplate> out;
    for (;;) {
        auto row = (*select)->step();
        if (!row) return std::unexpected(std::move(row).error().with_context("load polish templates"));
        if (!*row) break;
        out.push_back(ORVANE_TRY(read_polish_template_row(**select)));
    }
    return out;
}

void load_polish_config_setting(const settings_store::SettingsStore& settings, PolishConfigState& state,
                                PolishTemplateHydration* hydration) {
    auto stored = settings.read_setting<PolishConfig>(settings_store::keys::kPolishConfig);
    if (!stored) return;
    if (hydration) {
        std::lock_guard lock(hydration->running);
        if (!hydration->done) hydration->stored_active_template_id = stored->active_template_id;
    }
    state.set(normalize_polish_config(std::move(*stored)));
}

PolishStore::PolishStore(std::shared_ptr<PolishConfigState> state, std::shared_ptr<PolishTemplateHydration> hydration,
                         std::shared_ptr<settings_store::SettingsStore> settings, PoolSource pool,
                         std::shared_ptr<ShortcutActionsPort> shortcuts)
    : state_(std::move(state)),
      hydration_(std::move(hydration)),
      settings_(std::move(settings)),
      pool_(std::move(pool)),
      shortcuts_(std::move(shortcuts)) {}

Result<void> hydrate_polish_templates(PolishConfigState& state, PolishTemplateHydration& hydration,
                                      const PoolSource& pool_source) {
    std::lock_guard lock(hydration.running);
    if (hydration.done) return {};
    auto pool = ORVANE_TRY(pool_source());
    auto db = ORVANE_TRY(pool->acquire());
    ORVANE_TRY(ensure_polish_template_schema(*db));
    auto rows = ORVANE_TRY(load_polish_template_rows(*db));
    PolishConfig config = state.get();
    config.templates = normalize_polish_templates(rows);
    if (hydration.stored_active_template_id) config.active_template_id = *hydration.stored_active_template_id;
    state.set(normalize_polish_config(std::move(config)));
    hydration.stored_active_template_id.reset();
    hydration.done = true;
    return {};
}

Result<void> PolishStore::ensure_polish_templates_hydrated() {
    return hydrate_polish_templates(*state_, *hydration_, pool_);
}

PolishConfig PolishStore::load_polish_config() {
    if (auto hydrated = ensure_polish_templates_hydrated(); !hydrated) {
        ORVANE_LOG_WARN(kPolishStoreLog, "[Polish] Failed to hydrate templates before read: {}",
                        hydrated.error().message());
    }
    return normalize_polish_config(state_->get());
}

Result<PolishConfigDto> PolishStore::set_polish_config(const PolishConfigDto& input) {
    std::lock_guard lock(save_mutex_);
    PolishConfig config = from_dto(input);
    ORVANE_TRY(ensure_polish_templates_hydrated());
    config = normalize_polish_config(std::move(config));
    const std::vector<PolishTemplate> customs = custom_polish_templates(config.templates);
    std::set<std::string> seen;
    for (const auto& t : customs) {
        if (!seen.insert(t.id).second) return fail("duplicate polish template id: " + t.id);
        // Refused now rather than stored and then refused at every render.
        if (t.prompt.size() > prompt_templates::kMaxTemplateBytes) {
            return fail("polish template " + t.id + " is larger than " +
                        std::to_string(prompt_templates::kMaxTemplateBytes / 1024) + " KiB");
        }
    }

    auto pool = ORVANE_TRY(pool_());
    auto db = ORVANE_TRY(pool->acquire());
    ORVANE_TRY(ensure_polish_template_schema(*db));
    ORVANE_TRY(db->transaction([&]() -> Result<void> {
        ORVANE_TRY(with_context(db->exec("DELETE FROM polish_templates"), "clear polish templates"));
        for (std::size_t k = 0; k < customs.size(); ++k) {
            const PolishTemplate& t = customs[k];
            auto saved = [&]() -> Result<void> {
                auto insert = ORVANE_TRY(
                    db->prepare("INSERT INTO polish_templates (id, name, icon, prompt, sort_order, updated_at) "
                                "VALUES (?1, ?2, ?3, ?4, ?5, CURRENT_TIMESTAMP)"));
                ORVANE_TRY(insert->bind_text(1, t.id));
                ORVANE_TRY(insert->bind_text(2, t.name));
                ORVANE_TRY(insert->bind_text(3, resolve_polish_template_icon(t.icon, t.id)));
                ORVANE_TRY(insert->bind_text(4, t.prompt));
                ORVANE_TRY(insert->bind(5, database::SqlValue(static_cast<std::int64_t>(k))));
                return insert->run();
            }();
            ORVANE_TRY(with_context(std::move(saved), "save polish template " + t.id));
        }
        ORVANE_TRY(with_context(db->exec("INSERT INTO polish_template_meta (key, value, updated_at) "
                                         "VALUES ('initialized', '1', CURRENT_TIMESTAMP) "
                                         "ON CONFLICT(key) DO UPDATE SET value = excluded.value, "
                                         "updated_at = CURRENT_TIMESTAMP"),
                                "save polish template meta"));
        // Written while the transaction is open: a failed write leaves the tables as they were.
        return settings_->write_setting(settings_store::keys::kPolishConfig, stored_polish_config(config));
    }));

    state_->set(config);
    if (shortcuts_) {
        const std::set<std::string> names = template_names(config.templates);
        auto pruned = shortcuts_->prune([&names](std::vector<nlohmann::json>& actions) {
            prune_shortcut_actions_without_template(actions, names);
        });
        if (pruned) {
            ORVANE_TRY(shortcuts_->save(*pruned));
            shortcuts_->reconcile_global_shortcuts();
        }
    }
    ORVANE_LOG_INFO(kPolishStoreLog, "[Polish] Config saved");
    return to_dto(load_polish_config());
}

}  // namespace orvane::polish

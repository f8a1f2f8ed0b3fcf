// The polish domain: polishing's own procedures as the server runs them, over a real settings file
// and template table, answered in their records' member order.
#include <gtest/gtest.h>

#include "polish/polish_domain.hpp"
#include "../support/domain_router.hpp"
#include "polish/polish_store.hpp"
#include "settings_store/settings_store.hpp"
#include "../voice_data/voice_data_support.hpp"

namespace orvane::polish {
namespace {

using surfaces::testing::DomainRouter;
using voice_data::testing::VoiceDataDb;
using voice_data::testing::VoiceDataRuntime;

// A shortcut port that changes nothing: prune returns no list and does not call the function it is
// given, and save reports success. Saving a configuration can then run without any stored
// shortcuts.
class KeptShortcuts final : public polish::ShortcutActionsPort {
public:
    std::optional<std::vector<nlohmann::json>> prune(
        const std::function<void(std::vector<nlohmann::json>&)>&) override {
        return std::nullopt;
    }
    Result<void> save(const std::vector<nlohmann::json>&) override { return {}; }
    void reconcile_global_shortcuts() override {}
};

struct PolishDesk {
    // The order of these members matters: the router is declared last and so destroyed first,
    // while the runtime and database it works with still exist. The pool callback in the
    // constructor captures this, so a desk must stay where it was built.
    VoiceDataRuntime rt;
    VoiceDataDb db;
    std::unique_ptr<DomainRouter> api;
    PolishDesk() {
        db.open();
        auto store = std::make_shared<polish::PolishStore>(
            std::make_shared<polish::PolishConfigState>(), std::make_shared<polish::PolishTemplateHydration>(),
            std::make_shared<settings_store::SettingsStore>(
                std::make_shared<platform::fakes::FakeAppDirectories>(db.dir.path())),
            [this]() -> Result<std::shared_ptr<database::DbPool>> { return db.pool; },
            std::make_shared<KeptShortcuts>());
        api = std::make_unique<DomainRouter>("polish", polish_domain(rt.runtime, store));
    }
    // Adds the "polish." prefix to the procedure name; the input is empty for calls that take no
    // arguments.
    surfaces::testing::RoutedAnswer call(std::string_view name, std::string_view input = "") {
        return api->call(rt.runtime.executor(), std::string("polish.") + std::string(name), input);
    }
};

TEST(PolishDomain, AnswersInTheRecordsMemberOrder) {
    PolishDesk desk;
    auto config = desk.call("getConfig");
    ASSERT_EQ(config.status, 200) << config.body;
    // Member order shows in the body text, so it is checked on the string, while values such as
    // the number of templates are checked on the parsed tree.
    EXPECT_TRUE(config.body.starts_with(R"({"shortcut":"Ctrl+Shift+P","provider":"openai","llmProviderId":)"))
        << config.body.substr(0, 120);
    auto templates = desk.call("getDefaultTemplates");
    ASSERT_EQ(templates.status, 200) << templates.body;
    EXPECT_TRUE(templates.body.starts_with(R"([{"id":")")) << templates.body.substr(0, 80);
    EXPECT_NE(templates.body.find(R"("systemReserved":true,"output":)"), std::string::npos);
    EXPECT_EQ(orvane::json::parse_tree(templates.body).size(), 5u);
    EXPECT_EQ(orvane::json::parse_tree(config.body)["activeTemplateId"], "vibe_coding");
}

TEST(PolishDomain, SetConfigAnswersTheNormalisedConfigurationAndGetConfigReadsIt) {
    PolishDesk desk;
    const std::string defaults = desk.call("getDefaultTemplates").body;
    // The input needs normalising in several places: the provider id has spaces around it and the
    // timeout of 0 is below the minimum of 1. The answer must be the normalised form, and a later
    // getConfig must return the same text.
    auto saved = desk.call(
        "setConfig",
        R"({"shortcut":"Ctrl+Alt+P","provider":"openai","llmProviderId":"  deepseek ","llmModel":"deepseek-chat","polishConfirmationTimeoutSeconds":0,"templates":[{"id":"mine","name":" Mine ","prompt":"Tidy {{text}}","systemReserved":true,"output":"json","aliases":["m"]}],"activeTemplateId":"mine"})");
    ASSERT_EQ(saved.status, 200) << saved.body;
    const nlohmann::json answer = orvane::json::parse_tree(saved.body);
    EXPECT_EQ(answer["llmProviderId"], "deepseek");
    EXPECT_EQ(answer["polishConfirmationTimeoutSeconds"], 1);
    EXPECT_EQ(answer["activeTemplateId"], "mine");
    EXPECT_EQ(desk.call("getConfig").body, saved.body);
    // The built-in templates do not change with what the user saved.
    EXPECT_EQ(desk.call("getDefaultTemplates").body, defaults);
    EXPECT_EQ(desk.db.cli("SELECT COUNT(*) FROM polish_templates WHERE id = 'mine';"), "1\n");

    // provider is the first member missing after shortcut, so it is the one named. The refused
    // input must leave the earlier configuration as the answer of getConfig.
    auto rejected = desk.call("setConfig", R"({"shortcut":"x"})");
    EXPECT_EQ(rejected.status, 400);
    EXPECT_EQ(rejected.body, "Bad request: missing field `provider`");
    EXPECT_EQ(desk.call("getConfig").body, saved.body);
}

std::string config_with_prompt_of(std::size_t bytes) {
    nlohmann::json config = orvane::json::parse_tree(
        R"({"shortcut":"Ctrl+Alt+P","provider":"openai","llmProviderId":"deepseek","llmModel":"deepseek-chat","polishConfirmationTimeoutSeconds":5,"templates":[{"id":"mine","name":"Mine","prompt":"","systemReserved":false,"output":"text","aliases":[]}],"activeTemplateId":"mine"})");
    // The letter takes one byte, so the prompt has exactly the requested size.
    config["templates"][0]["prompt"] = std::string(bytes, 'p');
    return config.dump();
}

// A custom template too large for the renderer is refused when it is saved, and nothing changes;
// one at the limit is kept.
TEST(PolishDomain, ATemplateOverTheRenderLimitIsRefusedOnSave) {
    PolishDesk desk;
    const std::string before = desk.call("getConfig").body;
    // 65537 bytes is one over the limit and 65536 is still accepted. The template's id and name do
    // not count towards it, as the accepted template carries both as well.
    auto refused = desk.call("setConfig", config_with_prompt_of(64 * 1024 + 1));
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.body, "polish template mine is larger than 64 KiB");
    // A refused save must leave both the answered configuration and the template table as they
    // were.
    EXPECT_EQ(desk.call("getConfig").body, before);
    EXPECT_EQ(desk.db.cli("SELECT COUNT(*) FROM polish_templates WHERE id = 'mine';"), "0\n");
    auto kept = desk.call("setConfig", config_with_prompt_of(64 * 1024));
    EXPECT_EQ(kept.status, 200) << kept.body.substr(0, 200);
}

}  // namespace
}  // namespace orvane::polish

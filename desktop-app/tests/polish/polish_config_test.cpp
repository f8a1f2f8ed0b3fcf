/*
 * Pins down how a polish configuration is read from JSON, normalised, converted to and from its
 * transfer form, and stored. Reading fills in defaults but leaves the active template unchosen;
 * normalize_polish_config chooses one, trims ids, clamps the timeout and puts the built-in
 * templates ahead of custom ones. from_dto does none of this, so a page's configuration needs
 * normalising as a separate step. The last test prunes shortcut actions whose template is gone.
 */
#include "polish/polish_config.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace orvane::polish {
namespace {

using Json = nlohmann::json;

std::vector<std::string> ids(const std::vector<PolishTemplate>& templates) {
    std::vector<std::string> out;
    for (const auto& t : templates) out.push_back(t.id);
    return out;
}

// The order is part of the expectation: lists are compared element by element, and the first entry
// is the one normalisation falls back to when the active id matches nothing.
const std::vector<std::string> kBuiltinIds = {"voice_input_cleanup", "translate", "vibe_coding", "professional",
                                              "casual"};

TEST(PolishConfig, EmptyFormsReadAsDefaults) {
    for (const char* text : {"{}", "[]"}) {
        auto c = orvane::json::from_text<PolishConfig>(text);
        ASSERT_TRUE(c) << c.error().message();
        EXPECT_EQ(c->shortcut, "Ctrl+Shift+P");
        EXPECT_EQ(c->provider, "openai");
        EXPECT_EQ(c->polish_confirmation_timeout_seconds, 10u);
        EXPECT_EQ(ids(c->templates), kBuiltinIds);
        EXPECT_EQ(c->active_template_id, "");
    }
    // 4294967296 is 2^32, one more than a 32-bit unsigned value can hold. The read has to fail,
    // since a wrapped value would be 0 and normalisation would quietly turn that into 1.
    EXPECT_FALSE(orvane::json::from_text<PolishConfig>(R"({"polishConfirmationTimeoutSeconds":4294967296})"));
    EXPECT_EQ(default_polish_config().active_template_id, "vibe_coding");
    for (const auto& t : default_polish_templates()) EXPECT_TRUE(t.system_reserved);
}

TEST(PolishConfig, NormalisationTable) {
    // The timeout is clamped to 1 through 60, so 0 becomes 1 and 61 becomes 60 while 60 stays. The
    // active id is trimmed before it is looked up: " casual " finds casual, and "unknown" falls
    // back to the first built-in.
    const struct {
        std::uint32_t timeout_in, timeout_out;
        std::string active_in, active_out;
    } rows[] = {
        {0, 1, "translate", "translate"},
        {60, 60, " casual ", "casual"},
        {61, 60, "unknown", "voice_input_cleanup"},
        {10, 10, "mine", "mine"},
    };
    for (const auto& row : rows) {
        PolishConfig c;
        c.polish_confirmation_timeout_seconds = row.timeout_in;
        c.active_template_id = row.active_in;
        c.llm_model = "  m ";
        // Id and name are trimmed and a blank icon is replaced by the default for the id. The
        // reserved flag, output kind, aliases and schema hold non-default values here, so the
        // comparison with a plain template further down shows that normalisation resets them for a
        // custom template.
        c.templates.push_back(PolishTemplate{.id = " mine ",
                                             .name = " Mine ",
                                             .icon = "  ",
                                             .prompt = "p",
                                             .system_reserved = true,
                                             .output = PolishTemplateOutput::json,
                                             .aliases = {"x"},
                                             .json_schema = Json{{"type", "object"}}});
        // Two entries that must vanish: this one reuses a built-in id, so the built-in wins, and
        // the next has an id that is empty once trimmed.
        c.templates.push_back(PolishTemplate{.id = "translate", .name = "T", .prompt = "p"});
        c.templates.push_back(PolishTemplate{.id = "  ", .name = "blank", .prompt = "p"});
        const PolishConfig n = normalize_polish_config(c);
        EXPECT_EQ(n.polish_confirmation_timeout_seconds, row.timeout_out);
        EXPECT_EQ(n.active_template_id, row.active_out);
        EXPECT_EQ(n.llm_model, "m");
        auto expected = kBuiltinIds;
        expected.push_back("mine");
        ASSERT_EQ(ids(n.templates), expected);
        const PolishTemplate& mine = n.templates.back();
        EXPECT_EQ(mine, (PolishTemplate{.id = "mine", .name = "Mine", .icon = "wand", .prompt = "p"}));
        // Normalising a second time must change nothing, otherwise repeated passes could keep
        // altering a configuration.
        EXPECT_EQ(normalize_polish_config(n), n);
    }
    EXPECT_EQ(resolve_polish_template_icon(std::string(" star "), "x"), "star");
    EXPECT_EQ(resolve_polish_template_icon(std::nullopt, "voice_status"), "activity");
}

TEST(PolishConfig, DefaultIconsTable) {
    // voice_brief, voice_status, voice_result and text_assistant are not among the built-in
    // templates but still have icons of their own. An id the lookup does not know gets wand, the
    // icon voice_input_cleanup has too.
    const std::pair<const char*, const char*> rows[] = {
        {"casual", "message-square"},
        {"translate", "languages"},
        {"vibe_coding", "bot"},
        {"voice_brief", "volume-2"},
        {"professional", "file-text"},
        {"voice_status", "activity"},
        {"voice_result", "message-square-text"},
        {"text_assistant", "message-circle-question"},
        {"voice_input_cleanup", "wand"},
        {"anything else", "wand"},
        {" casual", "wand"},  // ids are compared exactly
    };
    for (const auto& [id, icon] : rows) {
        EXPECT_EQ(resolve_polish_template_icon(std::nullopt, id), icon) << id;
        EXPECT_EQ(resolve_polish_template_icon(std::string("  "), id), icon) << id;
    }
}

TEST(PolishConfig, TemplateListEdgesTable) {
    // Normalisation compares custom ids with the built-in ones but not with each other, so two
    // templates with the id dup both stay. Ids are trimmed first: " translate " collides with
    // translate and is dropped, and the empty active id in that row takes the first template.
    const struct {
        const char* name;
        std::vector<PolishTemplate> customs;
        std::string active_in;
        std::vector<std::string> custom_ids_out;
        std::string active_out;
    } rows[] = {
        {"two customs with one id both stay",
         {{.id = "dup", .name = "A", .prompt = "p"}, {.id = "dup", .name = "B", .prompt = "p"}},
         "dup",
         {"dup", "dup"},
         "dup"},
        {"a built-in id with spaces is dropped",
         {{.id = " translate ", .name = "T", .prompt = "p"}},
         "",
         {},
         "voice_input_cleanup"},
        {"a spaced active id finds its template",
         {{.id = "mine", .name = "M", .prompt = "p"}},
         " vibe_coding ",
         {"mine"},
         "vibe_coding"},
    };
    for (const auto& row : rows) {
        PolishConfig c;
        c.templates = row.customs;
        c.active_template_id = row.active_in;
        const PolishConfig n = normalize_polish_config(c);
        EXPECT_EQ(ids(custom_polish_templates(n.templates)), row.custom_ids_out) << row.name;
        EXPECT_EQ(n.active_template_id, row.active_out) << row.name;
    }
    // The default configuration keeps its active template; a stored one without it takes the first.
    EXPECT_EQ(normalize_polish_config(default_polish_config()).active_template_id, "vibe_coding");
    auto stored = orvane::json::from_text<PolishConfig>(R"({"shortcut":"Ctrl+Shift+P"})");
    ASSERT_TRUE(stored);
    EXPECT_EQ(normalize_polish_config(*stored).active_template_id, "voice_input_cleanup");
}

TEST(PolishConfig, DtoForms) {
    // The schema is built with type before b, yet its text has b first, because nlohmann::json
    // keeps object keys sorted. The expected string relies on that order.
    PolishTemplate t{.id = "a", .name = "A", .prompt = "p", .json_schema = Json{{"type", "object"}, {"b", {1, 2}}}};
    const PolishTemplateDto dto = to_dto(t);
    EXPECT_EQ(dto.json_schema_json, R"({"b":[1,2],"type":"object"})");
    EXPECT_EQ(from_dto(dto), t);
    // An unusable schema text is dropped without an error: empty, blank and malformed texts give
    // no schema, and neither does null, although it is valid JSON.
    for (const char* bad : {"", "  ", "{not json", "null"}) {
        PolishTemplateDto d = dto;
        d.json_schema_json = bad;
        EXPECT_FALSE(from_dto(d).json_schema) << bad;
    }
    // The transfer form is stricter than PolishConfig, which reads {} as defaults: a missing
    // templates member is an error that names the field. In a template the icon may be left out,
    // but aliases must be present even if the list is empty.
    auto no_templates = orvane::json::from_text<PolishConfigDto>(
        R"({"shortcut":"s","provider":"p","llmProviderId":"","llmModel":"","polishConfirmationTimeoutSeconds":1,"activeTemplateId":""})");
    ASSERT_FALSE(no_templates);
    EXPECT_NE(no_templates.error().message().find("missing field `templates`"), std::string::npos);
    auto no_icon = orvane::json::from_text<PolishTemplateDto>(
        R"({"id":"a","name":"A","prompt":"p","systemReserved":false,"output":"text","aliases":[]})");
    ASSERT_TRUE(no_icon) << no_icon.error().message();
    EXPECT_FALSE(no_icon->icon);
    auto no_aliases = orvane::json::from_text<PolishTemplateDto>(
        R"({"id":"a","name":"A","prompt":"p","systemReserved":false,"output":"text"})");
    ASSERT_FALSE(no_aliases);
    EXPECT_NE(no_aliases.error().message().find("missing field `aliases`"), std::string::npos);
    EXPECT_EQ(orvane::json::to_text(stored_polish_config(default_polish_config())),
              R"({"shortcut":"Ctrl+Shift+P","provider":"openai","llmProviderId":"","llmModel":"",)"
              R"("polishConfirmationTimeoutSeconds":10,"activeTemplateId":"vibe_coding"})");
}

// The conversion of a page's configuration: every member carried over as given (nothing trimmed,
// checked or defaulted), the templates converted one by one in their order.
TEST(PolishConfig, ConfigurationFromItsDtoAcrossGeneratedForms) {
    std::mt19937 random(94);
    auto text = [&](std::string_view stem) {
        // The padding on either side is nothing, a space, a tab or two spaces, so trimming inside
        // from_dto would show up as a difference.
        const std::string pads[] = {"", " ", "\t", "  "};
        return pads[random() % 4] + std::string(stem) + std::to_string(random() % 1000) + pads[random() % 4];
    };
    std::vector<PolishConfigDto> rows;
    rows.push_back(PolishConfigDto{});  // all empty: no templates, no defaults filled in
    rows.push_back(PolishConfigDto{" s ", "", "p", "m", 0, {}, "absent"});
    for (std::size_t count : {1u, 2u, 5u, 9u, 17u}) {
        PolishConfigDto dto{
            text("Ctrl+"), text("openai"), text("id"), text("model"), static_cast<std::uint32_t>(random()), {}, ""};
        for (std::size_t i = 0; i < count; ++i) {
            PolishTemplateDto t;
            t.id = text("t");
            t.name = text("name");
            if (random() % 2) t.icon = text("icon");
            t.prompt = text("prompt");
            t.system_reserved = random() % 2;
            t.aliases = {text("alias")};
            if (random() % 2) t.json_schema_json = R"({"type":"object"})";
            dto.templates.push_back(t);
        }
        dto.active_template_id = dto.templates[random() % count].id;
        rows.push_back(dto);
    }
    for (const PolishConfigDto& dto : rows) {
        const PolishConfig config = from_dto(dto);
        EXPECT_EQ(config.shortcut, dto.shortcut);
        EXPECT_EQ(config.provider, dto.provider);
        EXPECT_EQ(config.llm_provider_id, dto.llm_provider_id);
        EXPECT_EQ(config.llm_model, dto.llm_model);
        EXPECT_EQ(config.polish_confirmation_timeout_seconds, dto.polish_confirmation_timeout_seconds);
        EXPECT_EQ(config.active_template_id, dto.active_template_id);
        ASSERT_EQ(config.templates.size(), dto.templates.size());
        for (std::size_t i = 0; i < dto.templates.size(); ++i) {
            EXPECT_EQ(config.templates[i], from_dto(dto.templates[i])) << i;
        }
        // The active id still names the same template.
        if (!dto.templates.empty()) {
            // The active id was copied from one of the templates, so a match is found. If two
            // generated ids coincide, the first is taken and its id still equals the active one.
            // Rows without templates are skipped, since the index would lie past the end.
            const auto at = std::find_if(dto.templates.begin(), dto.templates.end(),
                                         [&](const auto& t) { return t.id == dto.active_template_id; });
            EXPECT_EQ(config.templates[at - dto.templates.begin()].id, config.active_template_id);
        }
    }
}

TEST(PolishConfig, PruningShortcutActions) {
    auto action = [](std::string id, Json steps) { return Json{{"id", id}, {"steps", steps}}; };
    // assistant is removed as a whole, not just its step with the removed id. dictation goes too
    // although its step carries no templateId, so an action can depend on a template through its
    // scenario. A send_key step needs no template, so none stays.
    std::vector<Json> actions = {
        action("gone", Json::array({Json{{"type", "voice_input"}, {"templateId", "removed"}}})),
        action("kept", Json::array({Json{{"type", "voice_input"}, {"templateId", "mine"}}})),
        action("dictation", Json::array({Json{{"type", "system_voice_action"}, {"scenario", "dictation"}}})),
        action("assistant", Json::array({Json{{"type", "system_voice_action"}, {"scenario", "text_assistant"}},
                                         Json{{"type", "voice_input"}, {"templateId", "removed"}}})),
        action("none", Json::array({Json{{"type", "send_key"}, {"shortcut", "Enter"}}})),
    };
    prune_shortcut_actions_without_template(actions, {"mine", "translate"});
    std::vector<std::string> left;
    for (const auto& a : actions) left.push_back(a["id"]);
    EXPECT_EQ(left, (std::vector<std::string>{"kept", "none"}));
}

}  // namespace
}  // namespace orvane::polish

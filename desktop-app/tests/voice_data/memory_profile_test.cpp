/*
 * Checks the memory profile code stage by stage: reading kinds, settings patches and mutations
 * from text, writing a whole profile as JSON, validating staged mutations against the current
 * items, and rendering items as lines for later use. The stages meet only through plain values,
 * since the tests build their inputs by hand instead of feeding one stage's output to the next.
 * Expected error texts and character limits are spelled out literally, so a change of wording or
 * of a limit in the tested code shows up here. The tests share no mutable state and can run in any
 * order.
 */
#include "voice_data/memory_profile.hpp"

#include <gtest/gtest.h>

#include <array>
#include <optional>

#include "voice_data/text_rules.hpp"

namespace orvane::voice_data {
namespace {

// Leaves the source kind at its default, which the whole-profile test relies on when it expects
// "migration" in the output. The same time goes into the created and updated fields, and the
// rendering tests use it to control which item counts as newest.
MemoryProfileItem memory_item(std::string id, MemoryProfileKind kind, std::string subject, std::string value,
                              std::string updated = "2026-01-01T00:00:00+00:00",
                              std::vector<std::string> aliases = {}) {
    MemoryProfileItem item;
    item.id = std::move(id);
    item.kind = kind;
    item.subject = std::move(subject);
    item.value = std::move(value);
    item.aliases = std::move(aliases);
    item.source_id = "s";
    item.created_at = updated;
    item.updated_at = updated;
    return item;
}

TEST(MemoryProfileRecords, KindsReadFromEitherStoredFormTrimmedAndCaseSensitive) {
    EXPECT_EQ(parse_memory_profile_kind("  personal_context \t").value(), MemoryProfileKind::personal_context);
    EXPECT_EQ(parse_memory_profile_kind("personalContext").value(), MemoryProfileKind::personal_context);
    // Only the outer blanks are forgiven. The capitals make the name unknown, and the message
    // quotes the trimmed text.
    auto wrong = parse_memory_profile_kind(" Personal_Context ");
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().message(), "unknown memory profile kind: Personal_Context");
    EXPECT_EQ(parse_memory_profile_source_kind("local_agent_turn").value(), MemoryProfileSourceKind::local_agent_turn);
    EXPECT_EQ(parse_memory_profile_source_kind("x").error().message(), "unknown memory profile source kind: x");
}

// The settings patch of "memoryProfile.updateSettings": each row a text, then the three switches
// it sets (absent or null: no change) or the start of the error.
TEST(MemoryProfileSettingsPatchForm, AbsentOrNullChangesNothing) {
    using Switches = std::array<std::optional<bool>, 3>;
    const struct {
        std::string_view text;
        std::optional<Switches> read;
        std::string_view error;
    } rows[] = {
        {R"({})", Switches{}, ""},
        {R"({"learningEnabled":false})", Switches{std::nullopt, false, std::nullopt}, ""},
        {R"({"enabled":null})", Switches{}, ""},
        {R"({"enabled":true,"learningEnabled":true,"polishEnabled":false,"other":1})", Switches{true, true, false}, ""},
        {R"({"learning_enabled":false})", Switches{}, ""},
        {R"({"enabled":"no"})", std::nullopt, "invalid type: string \"no\", expected a boolean"},
        {R"({"enabled":true,"enabled":false})", std::nullopt, "duplicate field `enabled`"},
        {R"(true)", std::nullopt, "invalid type: boolean `true`, expected struct MemoryProfileSettingsPatch"},
    };
    // The snake_case key learning_enabled counts as an unknown field and is ignored like "other",
    // so that row must read as no change. Errors are compared by their start only, which leaves
    // room for text after it.
    for (const auto& row : rows) {
        auto read = json::from_text<MemoryProfileSettingsPatch>(row.text);
        if (!row.read) {
            ASSERT_FALSE(read) << row.text;
            EXPECT_TRUE(read.error().message().starts_with(row.error)) << read.error().message();
            continue;
        }
        // The streamed text is evaluated only when the assertion fails, so error() is not called
        // on a successful read.
        ASSERT_TRUE(read) << row.text << ": " << read.error().message();
        EXPECT_EQ((Switches{read->enabled, read->learning_enabled, read->polish_enabled}), *row.read) << row.text;
    }
}

TEST(MemoryProfileRecords, MutationForms) {
    auto read =
        read_memory_mutations(R"([{"operation":"upsert","kind":"terminology","subject":"k8s","value":"Kubernetes"},)"
                              R"({"operation":"remove","id":"m1"}])");
    ASSERT_TRUE(read) << read.error().message();
    const auto& upsert = std::get<MemoryUpsert>(read->at(0).value);
    // Fields left out of the text get defaults: no id, no aliases, an empty reason, and a removal
    // that does not count as asked for by the user.
    EXPECT_FALSE(upsert.id);
    EXPECT_TRUE(upsert.aliases.empty());
    const auto& remove = std::get<MemoryRemove>(read->at(1).value);
    EXPECT_FALSE(remove.explicit_user_request);
    EXPECT_EQ(remove.reason, "");

    struct Refused {
        const char* text;
        const char* error_start;
    };
    // Kind names are stricter here than in parse_memory_profile_kind: the snake_case form
    // language_input_habit is refused inside a mutation. Operation names are case-sensitive too,
    // and a repeated key is an error, not a case of the last one winning.
    const Refused refused[] = {
        {R"([{"operation":"upsert","kind":"language_input_habit","subject":"a","value":"b"}])", "unknown variant "},
        {R"([{"operation":"Upsert","kind":"terminology","subject":"a","value":"b"}])",
         "unknown variant `Upsert`, expected `upsert` or `remove`"},
        {R"([{"operation":"remove"}])", "missing field `id`"},
        {R"([{"kind":"terminology"}])", "missing field `operation`"},
        {R"([{"operation":"remove","id":"a","id":"b"}])", "duplicate field `id`"},

    };
    for (const auto& c : refused) {
        auto r = read_memory_mutations(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_NE(r.error().message().find(c.error_start), std::string::npos) << r.error().message();
    }
    // The 200 nested arrays sit under the unknown key "note", so the depth limit must hold even
    // for values that are otherwise ignored.
    auto deep = read_memory_mutations(R"([{"operation":"remove","id":"a","note":)" + std::string(200, '[') +
                                      std::string(200, ']') + "}]");
    ASSERT_FALSE(deep);
    EXPECT_NE(deep.error().message().find("recursion limit"), std::string::npos) << deep.error().message();
    // Blanks pad an empty array to 1048578 bytes, two more than 1 MiB, and the reader must refuse
    // it.
    EXPECT_FALSE(read_memory_mutations("[" + std::string(1u << 20, ' ') + "]"));
}

TEST(MemoryProfileRecords, ProfileIsWrittenWhole) {
    MemoryProfile profile;
    profile.settings.updated_at = "t";
    profile.items.push_back(memory_item("m1", MemoryProfileKind::language_input_habit, "s", "v", "t"));
    // Compared as exact text, so key order, camelCase names and the empty alias list being written
    // out are all part of the stored form.
    EXPECT_EQ(json::to_text(profile),
              R"({"settings":{"enabled":true,"learningEnabled":true,"polishEnabled":true,"updatedAt":"t"},"items":[)"
              R"({"id":"m1","kind":"languageInputHabit","subject":"s","value":"v","aliases":[],)"
              R"("sourceKind":"migration","sourceId":"s","createdAt":"t","updatedAt":"t"}]})");
    auto patch = json::from_text<MemoryProfileSettingsPatch>(R"({"enabled":null,"learningEnabled":false})");
    ASSERT_TRUE(patch);
    EXPECT_FALSE(patch->enabled);
    // An optional holding false equals false, but an empty one does not, so this tells "switch
    // off" apart from "not mentioned".
    EXPECT_EQ(patch->learning_enabled, false);
    EXPECT_TRUE(json::from_text<MemoryProfileSettingsPatch>("{}"));
}

// An empty id means the upsert names no existing item as its target.
MemoryMutation upsert_of(std::optional<std::string> id, MemoryProfileKind kind, std::string subject, std::string value,
                         std::vector<std::string> aliases = {}) {
    return MemoryMutation{MemoryUpsert{std::move(id), kind, std::move(subject), std::move(value), std::move(aliases)}};
}
MemoryMutation remove_of(std::string id, bool asked) { return MemoryMutation{MemoryRemove{std::move(id), asked, ""}}; }

TEST(MemoryExtraction, RulesInOrderAllOrNothing) {
    const std::vector<MemoryProfileItem> current{
        memory_item("m1", MemoryProfileKind::terminology, "k8s", "Kubernetes")};
    const auto term = MemoryProfileKind::terminology;
    struct Case {
        std::string name;
        std::vector<MemoryMutation> staged;
        std::string error;  // "" accepted
    };
    // These thirteen also repeat one slot, yet the expected error is about the count, so the count
    // has to be checked before the slots. The twelve below use subjects s0 to s11 to stay clear of
    // a slot clash.
    std::vector<MemoryMutation> thirteen(13, upsert_of(std::nullopt, term, "a", "b"));
    std::vector<MemoryMutation> twelve;
    for (int i = 0; i < 12; ++i) twelve.push_back(upsert_of(std::nullopt, term, "s" + std::to_string(i), "v"));
    std::vector<std::string> long_aliases(12, std::string(80, 'x'));
    // Limits are tested on both sides, such as a subject of 120 and 121. Lengths are in
    // characters: 601 Chinese characters take 1803 bytes but are reported as 601. Aliases are
    // counted before duplicates are dropped, so thirteen copies of "a" fail. Slots compare
    // normalised subjects, so "K8s" and "k8s!" collide within one batch, while reusing the slot of
    // stored item m1 without its id is accepted.
    const Case cases[] = {
        {"twelve pass", twelve, ""},
        {"thirteen", thirteen, "memory extractor returned too many mutations: 13/12"},
        {"unknown removal", {remove_of("nope", true)}, "memory extractor targeted unknown item id: nope"},
        {"removal not asked",
         {remove_of("m1", false)},
         "memory extractor proposed removal without structured explicit user request"},
        {"asked removal", {remove_of("m1", true)}, ""},
        {"target twice",
         {upsert_of("m1", term, "a", "b"), remove_of("m1", true)},
         "memory extractor repeated item target: m1"},
        {"blank value", {upsert_of(std::nullopt, term, "a", "   ")}, "memory extractor returned an empty value"},
        {"subject 120", {upsert_of(std::nullopt, term, std::string(120, 's'), "v")}, ""},
        {"subject 121",
         {upsert_of(std::nullopt, term, std::string(121, 's'), "v")},
         "memory extractor subject is too long: 121/120"},
        {"value 601 chinese",
         {upsert_of(std::nullopt, term, "s",
                    [] {
                        std::string v;
                        for (int i = 0; i < 601; ++i) v += "字";
                        return v;
                    }())},
         "memory extractor value is too long: 601/600"},
        {"aliases 12x80", {upsert_of(std::nullopt, term, "s", "v", long_aliases)}, ""},
        {"alias 81",
         {upsert_of(std::nullopt, term, "s", "v", {std::string(81, 'x')})},
         "memory extractor returned an alias that is too long"},
        {"13 aliases",
         {upsert_of(std::nullopt, term, "s", "v", std::vector<std::string>(13, "a"))},
         "memory extractor returned too many aliases: 13/12"},
        {"punctuation subject",
         {upsert_of(std::nullopt, term, "?!.", "v")},
         "memory extractor returned an invalid subject"},
        {"same slot",
         {upsert_of(std::nullopt, term, "K8s", "a"), upsert_of(std::nullopt, term, "k8s!", "b")},
         "memory extractor repeated profile slot: terminology:k8s"},
        {"existing slot without id", {upsert_of(std::nullopt, term, "k8s", "K8S")}, ""},
    };
    for (const auto& c : cases) {
        auto result = validate_memory_extraction(c.staged, current);
        if (c.error.empty()) {
            EXPECT_TRUE(result) << c.name << ": " << result.error().message();
        } else {
            ASSERT_FALSE(result) << c.name;
            EXPECT_EQ(result.error().message(), c.error) << c.name;
        }
    }
    // No staged list at all is a success with nothing to apply, not an error.
    EXPECT_TRUE(validate_memory_extraction(std::nullopt, current)->empty());
}

// Runs of blanks, tabs and newlines become one space and the ends are trimmed; the key is also
// lowercased and hyphenated. Among the aliases, " dl " becomes "dl", the empty one is dropped, the
// second "dl" is a duplicate, and "DL" stays because the comparison is case-sensitive.
TEST(MemoryExtraction, AcceptedUpsertsAreNormalised) {
    auto result = validate_memory_extraction(
        std::vector<MemoryMutation>{upsert_of(std::nullopt, MemoryProfileKind::terminology, "  Deep \n Learning ",
                                              " neural\tnets ", {" dl ", "", "dl", "DL"})},
        {});
    ASSERT_TRUE(result);
    const auto& upsert = std::get<ValidatedUpsert>(result->at(0));
    EXPECT_EQ(upsert.subject, "Deep Learning");
    EXPECT_EQ(upsert.subject_key, "deep-learning");
    EXPECT_EQ(upsert.value, "neural nets");
    EXPECT_EQ(upsert.aliases, (std::vector<std::string>{"dl", "DL"}));
}

TEST(MemoryRendering, BudgetCountsCharactersAndJoiningNewlines) {
    const auto term = MemoryProfileKind::terminology;
    auto k8s = memory_item("m1", term, "k8s", "Kubernetes", "2026-01-01T00:00:00+00:00", {"kube", "K8S"});
    auto one = render_memory_profile_items({k8s}, {term}, 12, 1200, false);
    EXPECT_EQ(one.text, "terminology | k8s = Kubernetes; aliases=kube, K8S");
    EXPECT_EQ(scalar_count(one.text), 49u);
    EXPECT_EQ(render_memory_profile_items({k8s}, {term}, 12, 1200, true).text,
              "id=m1 | terminology | k8s = Kubernetes; aliases=kube, K8S");

    // Two lines of 49 and a newline: 99 fits 99 exactly, not 98; the later line is never tried
    // after one fails, even a shorter one.
    auto older = memory_item("m2", term, "k8t", "Kubernetes", "2025-01-01T00:00:00+00:00", {"kube", "K8S"});
    auto tiny = memory_item("m3", term, "a", "b", "2024-01-01T00:00:00+00:00");
    EXPECT_EQ(render_memory_profile_items({older, k8s}, {term}, 12, 99, false).included.size(), 2u);
    // The second line would need 49 + 1 + 49 = 99 characters, one over the limit. The 19-character
    // line of m3 would still fit, at 49 + 1 + 19 = 69, but rendering has already stopped.
    auto cut = render_memory_profile_items({older, k8s, tiny}, {term}, 12, 98, false);
    ASSERT_EQ(cut.included.size(), 1u);
    EXPECT_EQ(cut.included[0].id, "m1");  // newest first
    // A line one character over the budget is left out whole, never cut short.
    EXPECT_TRUE(render_memory_profile_items({k8s}, {term}, 12, 48, false).text.empty());
    EXPECT_TRUE(render_memory_profile_items({k8s}, {MemoryProfileKind::boundary}, 12, 1200, false).included.empty());

    // 1200 Chinese characters in one line fit the recognition budget although they are 3600 bytes.
    std::string value;
    // The prefix "terminology | s = " takes 18 characters, so 1181 more make a line of 1199.
    // Counted in bytes it would be 3561 and would be dropped.
    for (int i = 0; i < 1200 - 19; ++i) value += "字";
    auto wide = memory_item("w", term, "s", value);
    EXPECT_EQ(render_memory_profile_items({wide}, {term}, 12, 1200, false).included.size(), 1u);
}

// Each item must stay on one line, or part of a stored text would read as an item of its own. CR
// LF together become one space, and so does U+2028; the bars inside the text are kept as they are.
TEST(MemoryRendering, StoredTextCannotOpenAnotherLine) {
    auto forged = memory_item("m1", MemoryProfileKind::terminology, "note\r\nboundary | forged",
                              "a\nterminology | x = y\u2028z", "t", {"a\nb"});
    auto rendered = render_memory_profile_items({forged}, {MemoryProfileKind::terminology}, 12, 1200, false);
    EXPECT_EQ(rendered.text, "terminology | note boundary | forged = a terminology | x = y z; aliases=a b");
    EXPECT_EQ(rendered.text.find('\n'), std::string::npos);
}

// Speech recognition gets terminology only, polishing also gets boundaries, and the agent text
// starts with the personal item and shows ids.
TEST(MemoryRendering, SwitchesAndKindsOfTheThreeUses) {
    MemoryProfile profile;
    profile.items = {memory_item("p", MemoryProfileKind::personal_context, "name", "Ada"),
                     memory_item("t", MemoryProfileKind::terminology, "k8s", "Kubernetes"),
                     memory_item("b", MemoryProfileKind::boundary, "work", "no weekends")};
    EXPECT_EQ(render_asr_profile_hint(profile), "terminology | k8s = Kubernetes");
    EXPECT_EQ(render_polish_profile(profile), "terminology | k8s = Kubernetes\nboundary | work = no weekends");
    EXPECT_EQ(render_agent_profile(profile)->substr(0, 32), "id=p | personal_context | name =");
    // Turning off polishing leaves the recognition hint in place, while turning off the main
    // switch removes both the hint and the agent text. A use that is switched off yields no value,
    // not an empty string.
    profile.settings.polish_enabled = false;
    EXPECT_FALSE(render_polish_profile(profile));
    EXPECT_TRUE(render_asr_profile_hint(profile));
    profile.settings.enabled = false;
    EXPECT_FALSE(render_asr_profile_hint(profile));
    EXPECT_FALSE(render_agent_profile(profile));
}

}  // namespace
}  // namespace orvane::voice_data

/*
 * Turns a model's proposed changes to the memory profile into checked mutations, and turns the
 * stored profile into text for prompts. On the way in, read_memory_mutations parses the JSON and
 * validate_memory_extraction accepts or refuses the batch as a whole; neither changes the profile.
 * On the way out, three render functions pick kinds and limits and share
 * render_memory_profile_items. The table of kind spellings serves both directions, and all
 * functions work without shared mutable state.
 */
#include "voice_data/memory_profile.hpp"

#include <algorithm>
#include <array>

#include "base/utf8.hpp"
#include "voice_data/text_rules.hpp"

namespace orvane::voice_data {

using json::RecordSpec;

json::EnumSpec json_spec(const MemoryProfileKind*) { return json::EnumSpec("MemoryProfileKind").camel_case(); }
json::EnumSpec json_spec(const MemoryProfileSourceKind*) {
    return json::EnumSpec("MemoryProfileSourceKind").camel_case();
}
json::RecordSpec json_spec(const MemoryProfileItem*) { return RecordSpec("MemoryProfileItem").camel_case(); }
json::RecordSpec json_spec(const MemoryProfileSettings*) { return RecordSpec("MemoryProfileSettings").camel_case(); }
json::RecordSpec json_spec(const MemoryProfileSettingsPatch*) {
    return RecordSpec("MemoryProfileSettingsPatch").camel_case().all_defaulted();
}
json::RecordSpec json_spec(const MemoryProfile*) { return RecordSpec("MemoryProfile").camel_case(); }
// A list of aliases that is left out takes its default instead of failing the parse.
json::RecordSpec json_spec(const MemoryUpsert*) {
    return RecordSpec("MemoryMutation::Upsert").field("aliases", {.defaulted = true});
}
// Both fields may be left out of the JSON, so a removal without the flag still parses; whether it
// is allowed is decided later, in validate_memory_extraction.
json::RecordSpec json_spec(const MemoryRemove*) {
    return RecordSpec("MemoryMutation::Remove")
        .field("explicit_user_request", {.defaulted = true})
        .field("reason", {.defaulted = true});
}
// The "operation" member of each object says which case it is, "upsert" or "remove".
json::VariantSpec json_spec(const MemoryMutation*) {
    return json::VariantSpec("MemoryMutation").internally_tagged("operation").cases({"upsert", "remove"});
}

namespace {

// The two accepted spellings of one kind: the snake_case one that stored_form returns and the
// camelCase one.
struct KindForms {
    MemoryProfileKind kind;
    std::string_view stored;
    std::string_view camel;
};
// stored_form indexes this table by the enum value, so the rows must stand in enumerator order,
// starting at 0. A new kind needs its row at the matching position, or the names after it shift.
constexpr std::array<KindForms, 6> kKindForms{{
    {MemoryProfileKind::personal_context, "personal_context", "personalContext"},
    {MemoryProfileKind::communication_preference, "communication_preference", "communicationPreference"},
    {MemoryProfileKind::language_input_habit, "language_input_habit", "languageInputHabit"},
    {MemoryProfileKind::workflow_scenario, "workflow_scenario", "workflowScenario"},
    {MemoryProfileKind::terminology, "terminology", "terminology"},
    {MemoryProfileKind::boundary, "boundary", "boundary"},
}};

struct SourceForms {
    MemoryProfileSourceKind kind;
    std::string_view stored;
    std::string_view camel;
};
// Indexed by enum value too, so the same rule on row order holds.
constexpr std::array<SourceForms, 3> kSourceForms{{
    {MemoryProfileSourceKind::voice_feedback, "voice_feedback", "voiceFeedback"},
    {MemoryProfileSourceKind::local_agent_turn, "local_agent_turn", "localAgentTurn"},
    {MemoryProfileSourceKind::migration, "migration", "migration"},
}};

}  // namespace

std::string_view stored_form(MemoryProfileKind kind) { return kKindForms[static_cast<std::size_t>(kind)].stored; }
std::string_view stored_form(MemoryProfileSourceKind kind) {
    return kSourceForms[static_cast<std::size_t>(kind)].stored;
}
// The enum order doubles as the order in rendered profiles, so moving an enumerator changes which
// items come first and which are cut.
int kind_rank(MemoryProfileKind kind) { return static_cast<int>(kind); }

// Accepts either spelling after trimming, so " personalContext " and "personal_context" give the
// same kind. The comparison is case-sensitive, and unknown text is an error rather than a default
// kind.
Result<MemoryProfileKind> parse_memory_profile_kind(std::string_view text) {
    const std::string_view trimmed = utf8::trim_white_space(text);
    for (const auto& forms : kKindForms)
        if (trimmed == forms.stored || trimmed == forms.camel) return forms.kind;
    return fail("unknown memory profile kind: " + std::string(trimmed));
}

Result<MemoryProfileSourceKind> parse_memory_profile_source_kind(std::string_view text) {
    const std::string_view trimmed = utf8::trim_white_space(text);
    for (const auto& forms : kSourceForms)
        if (trimmed == forms.stored || trimmed == forms.camel) return forms.kind;
    return fail("unknown memory profile source kind: " + std::string(trimmed));
}

json::ReadOptions model_json_read_options() {
    json::ReadOptions options;
    // 1u << 20 is 1048576 bytes.
    options.limits.max_bytes = 1u << 20;
    options.limits.max_depth = 128;
    return options;
}

// Expects a JSON list at the top level. This checks form only; ids, lengths and repeats are left
// to validate_memory_extraction.
Result<std::vector<MemoryMutation>> read_memory_mutations(std::string_view json_text) {
    return json::from_text<std::vector<MemoryMutation>>(json_text, model_json_read_options());
}

// ---- validation --------------------------------------------------------------------------------

Result<std::vector<ValidatedMemoryMutation>> validate_memory_extraction(
    const std::optional<std::vector<MemoryMutation>>& staged, const std::vector<MemoryProfileItem>& current) {
    // All or nothing: any refusal below returns an error and discards what was accepted so far, so
    // a caller never gets half a batch. Accepted entries keep the order in which they were
    // proposed.
    std::vector<ValidatedMemoryMutation> accepted;
    // No staged list means nothing to change, which is a success with an empty result.
    if (!staged) return accepted;
    if (staged->size() > kMaxMutations) {
        return fail("memory extractor returned too many mutations: " + std::to_string(staged->size()) + "/" +
                    std::to_string(kMaxMutations));
    }
    // known holds the ids that may be targeted, targeted those already used in this batch, and
    // slots the kind and subject pairs already taken in it.
    std::set<std::string> known;
    for (const auto& item : current) known.insert(item.id);
    std::set<std::string> targeted;
    std::set<std::string> slots;
    auto target = [&](const std::string& id) -> Result<void> {
        if (!known.contains(id)) return fail("memory extractor targeted unknown item id: " + id);
        return {};
    };
    // insert().second is false when the id is already present, so one item cannot be both updated
    // and removed, or changed twice, in a single batch.
    auto claim = [&](const std::string& id) -> Result<void> {
        if (!targeted.insert(id).second) return fail("memory extractor repeated item target: " + id);
        return {};
    };
    auto bounded = [](std::string_view name, const std::string& text, std::size_t limit) -> Result<void> {
        // Lengths are counted in Unicode scalars, not bytes: "é" as one code point counts 1
        // although UTF-8 needs two bytes.
        const std::size_t count = scalar_count(text);
        if (count == 0) return fail("memory extractor returned an empty " + std::string(name));
        if (count > limit) {
            return fail("memory extractor " + std::string(name) + " is too long: " + std::to_string(count) + "/" +
                        std::to_string(limit));
        }
        return {};
    };
    for (const auto& mutation : *staged) {
        if (const auto* remove = std::get_if<MemoryRemove>(&mutation.value)) {
            ORVANE_TRY(target(remove->id));
            // A model's wish alone does not delete anything; the removal must carry the flag, and
            // one without it fails the whole batch.
            if (!remove->explicit_user_request)
                return fail("memory extractor proposed removal without structured explicit user request");
            ORVANE_TRY(claim(remove->id));
            accepted.emplace_back(ValidatedRemove{remove->id});
            continue;
        }
        const auto& upsert = std::get<MemoryUpsert>(mutation.value);
        // An upsert without an id names no existing item, so only one with an id has to be known
        // and not yet targeted.
        if (upsert.id) {
            ORVANE_TRY(target(*upsert.id));
            ORVANE_TRY(claim(*upsert.id));
        }
        // Whitespace is collapsed before measuring, so the limits apply to the text that will be
        // kept.
        std::string subject = collapse_whitespace(upsert.subject);
        std::string value = collapse_whitespace(upsert.value);
        ORVANE_TRY(bounded("subject", subject, kMaxSubjectChars));
        ORVANE_TRY(bounded("value", value, kMaxValueChars));
        if (upsert.aliases.size() > kMaxAliases) {
            return fail("memory extractor returned too many aliases: " + std::to_string(upsert.aliases.size()) + "/" +
                        std::to_string(kMaxAliases));
        }
        // Aliases are measured as the model sent them, before normalizing, so an overlong one is
        // refused even if normalizing would have shortened it.
        for (const auto& alias : upsert.aliases)
            if (scalar_count(alias) > kMaxAliasChars)
                return fail("memory extractor returned an alias that is too long");
        std::vector<std::string> aliases = normalize_memory_aliases(upsert.aliases);
        std::string key = memory_profile_subject_key(subject);
        // A subject can have text and still yield no key, so the key needs a test of its own.
        if (key.empty()) return fail("memory extractor returned an invalid subject");
        // The kind is part of the slot: with the key "api", "terminology:api" and "boundary:api"
        // may both appear in a batch, but not two of the former.
        std::string slot = std::string(stored_form(upsert.kind)) + ":" + key;
        if (!slots.insert(slot).second) return fail("memory extractor repeated profile slot: " + slot);
        // subject and key are moved only now, after the key and the slot have been built from
        // them.
        accepted.emplace_back(ValidatedUpsert{std::move(subject), std::move(key), std::move(value), std::move(aliases),
                                              upsert.id, upsert.kind});
    }
    return accepted;
}

// ---- rendering ---------------------------------------------------------------------------------

RenderedMemoryProfile render_memory_profile_items(const std::vector<MemoryProfileItem>& items,
                                                  const std::set<MemoryProfileKind>& kinds, std::size_t max_items,
                                                  std::size_t max_chars, bool with_ids) {
    std::vector<MemoryProfileItem> chosen;
    for (const auto& item : items)
        if (kinds.contains(item.kind)) chosen.push_back(item);
    // Kinds come in enum order, then the latest updated_at, then the subject. The sort decides
    // what survives the limits below, and being stable it keeps the input order for full ties.
    std::stable_sort(chosen.begin(), chosen.end(), [](const MemoryProfileItem& a, const MemoryProfileItem& b) {
        if (a.kind != b.kind) return kind_rank(a.kind) < kind_rank(b.kind);
        if (a.updated_at != b.updated_at) return a.updated_at > b.updated_at;
        return a.subject < b.subject;
    });
    // The item limit applies before any text is built, so items past it are not used to fill
    // leftover characters.
    if (chosen.size() > max_items) chosen.resize(max_items);
    RenderedMemoryProfile rendered;
    std::size_t total = 0;
    for (auto& item : chosen) {
        std::string line;
        // With ids a line looks like "id=m1 | terminology | API = interface; aliases=api, apis";
        // without them it starts at the kind.
        if (with_ids) line += "id=" + prompt_line_text(item.id) + " | ";
        line += std::string(stored_form(item.kind)) + " | " + prompt_line_text(item.subject) + " = " +
                prompt_line_text(item.value);
        if (!item.aliases.empty()) {
            line += "; aliases=";
            for (std::size_t i = 0; i < item.aliases.size(); ++i) {
                if (i > 0) line += ", ";
                line += prompt_line_text(item.aliases[i]);
            }
        }
        // Each line after the first also pays 1 for its newline. With a limit of 100, lines of 60
        // and 39 fit exactly (60 + 40); a second line of 40 would make 101.
        const std::size_t cost = scalar_count(line) + (rendered.included.empty() ? 0 : 1);
        // Stops at the first line that does not fit instead of trying shorter ones later, so the
        // result is an unbroken run from the top of the order, and no line is cut in the middle.
        if (total + cost > max_chars) break;
        total += cost;
        if (!rendered.included.empty()) rendered.text += "\n";
        rendered.text += line;
        // Moved only after its line is complete. included therefore matches the lines of text one
        // to one.
        rendered.included.push_back(std::move(item));
    }
    return rendered;
}

namespace {

// Gives no value instead of an empty string when no item was chosen or the first line was already
// too long.
std::optional<std::string> rendered_or_none(RenderedMemoryProfile rendered) {
    if (rendered.included.empty()) return std::nullopt;
    return std::move(rendered.text);
}

}  // namespace

// Takes only the two kinds about wording, under the tightest limits of the three renderers.
// polish_enabled plays no part here.
std::optional<std::string> render_asr_profile_hint(const MemoryProfile& profile) {
    if (!profile.settings.enabled) return std::nullopt;
    return rendered_or_none(render_memory_profile_items(
        profile.items, {MemoryProfileKind::language_input_habit, MemoryProfileKind::terminology}, 12, 1200, false));
}

// Needs both switches on. Every kind in the table except personal_context is included.
std::optional<std::string> render_polish_profile(const MemoryProfile& profile) {
    if (!profile.settings.enabled || !profile.settings.polish_enabled) return std::nullopt;
    return rendered_or_none(render_memory_profile_items(
        profile.items,
        {MemoryProfileKind::communication_preference, MemoryProfileKind::language_input_habit,
         MemoryProfileKind::workflow_scenario, MemoryProfileKind::terminology, MemoryProfileKind::boundary},
        24, 3000, false));
}

std::optional<std::string> render_agent_profile(const MemoryProfile& profile) {
    if (!profile.settings.enabled) return std::nullopt;
    std::set<MemoryProfileKind> all;
    // Collected from the table, so a kind added there reaches this text without a change here.
    for (const auto& forms : kKindForms) all.insert(forms.kind);
    // The only renderer that shows ids, the same ids that validate_memory_extraction requires when
    // a mutation targets an existing item.
    return rendered_or_none(render_memory_profile_items(profile.items, all, 32, 4000, true));
}

}  // namespace orvane::voice_data

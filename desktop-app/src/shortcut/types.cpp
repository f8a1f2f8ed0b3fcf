/*
 * Turns shortcut actions between JSON and typed records, normalises and validates them, and
 * renders them for the log. Page or file JSON enters through shortcut_action_from_wire, which
 * refuses removed bindings, reads the record, settles steps and target, and normalises both;
 * validate_shortcut_action is a separate call that the caller makes afterwards. An action holds
 * its steps and also a target, which repeats the first delivery step. Writers, the delivery test
 * and the tag tables depend on the order of the variant's alternatives.
 */
#include "shortcut/types.hpp"

#include <array>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/utf8.hpp"
#include "shortcut/grammar.hpp"
#include "shortcut/registry.hpp"

namespace orvane::shortcut {

using json::FieldRule;
using json::Omit;
using json::RecordSpec;

// ---------------------------------------------------------------------------------------------
// Record descriptions

json::EnumSpec json_spec(const VoiceShortcutActivationMode*) { return json::EnumSpec("VoiceShortcutActivationMode"); }
// The pointer parameter only selects the overload by type; these functions never read through it.
json::EnumSpec json_spec(const SystemVoiceActionScenario*) { return json::EnumSpec("SystemVoiceActionScenario"); }
json::EnumSpec json_spec(const SystemHotkeyBehavior*) { return json::EnumSpec("SystemHotkeyBehavior"); }
json::EnumSpec json_spec(const ShortcutWorkflowFailurePolicy*) {
    return json::EnumSpec("ShortcutWorkflowFailurePolicy");
}

// The positional form may stop early: the missing identities are none.
json::RecordSpec json_spec(const ShortcutAppTarget*) {
    return RecordSpec("ShortcutAppTarget")
        .camel_case()
        .field("macos_bundle_id", {.defaulted = true, .omit = Omit::when_none})
        .field("macos_app_name", {.defaulted = true, .omit = Omit::when_none})
        .field("windows_exe", {.defaulted = true, .omit = Omit::when_none})
        .field("windows_app_user_model_id", {.defaulted = true, .omit = Omit::when_none})
        .field("display_name", {.defaulted = true, .omit = Omit::when_none});
}

// Every field but the required ones may be left out, by name or at the end of the positional form.
json::RecordSpec json_spec(const WakeApp*) {
    return RecordSpec("WakeApp")
        .camel_case()
        .field("timeout_ms", {.defaulted = true})
        .field("wait_ms", {.defaulted = true})
        .field("failure_policy", {.defaulted = true});
}
// Required here is the app alone, as it has no defaulted rule. The field names are given in snake
// case and appear in JSON in camel case, as in "titleKeywords".
json::RecordSpec json_spec(const VerifyFrontmost*) {
    return RecordSpec("VerifyFrontmost")
        .camel_case()
        .field("title_keywords", {.defaulted = true})
        .field("timeout_ms", {.defaulted = true})
        .field("failure_policy", {.defaulted = true});
}
// The shortcut is the one field not listed as defaulted, so a step without it is refused.
json::RecordSpec json_spec(const SendSystemHotkey*) {
    return RecordSpec("SendSystemHotkey")
        .camel_case()
        .field("app", {.defaulted = true})
        .field("behavior", {.defaulted = true})
        .field("timeout_ms", {.defaulted = true})
        .field("wait_for_trigger_release", {.defaulted = true})
        .field("debounce_ms", {.defaulted = true})
        .field("failure_policy", {.defaulted = true});
}
json::RecordSpec json_spec(const Wait*) { return RecordSpec("Wait"); }
json::RecordSpec json_spec(const RunKeyflow*) {
    return RecordSpec("RunKeyflow").camel_case().field("failure_policy", {.defaulted = true});
}
json::RecordSpec json_spec(const Activate*) {
    return RecordSpec("Activate").camel_case().field("activation_target", {.defaulted = true});
}
// All three fields may be missing, so a bare {"type":"voice_input"} is a complete step.
json::RecordSpec json_spec(const VoiceInput*) {
    return RecordSpec("VoiceInput")
        .camel_case()
        .field("template_id", {.defaulted = true})
        .field("target_language", {.defaulted = true})
        .field("activation_target", {.defaulted = true});
}
json::RecordSpec json_spec(const Keyflow*) { return RecordSpec("Keyflow").camel_case(); }
json::RecordSpec json_spec(const SendKey*) { return RecordSpec("SendKey"); }
json::RecordSpec json_spec(const SystemVoiceAction*) {
    return RecordSpec("SystemVoiceAction")
        .camel_case()
        .field("target_language", {.defaulted = true})
        .field("activation_target", {.defaulted = true});
}
json::RecordSpec json_spec(const AskAnything*) { return RecordSpec("AskAnything"); }
json::RecordSpec json_spec(const Screenshot*) { return RecordSpec("Screenshot"); }

// The tags stand in the order of the variant's alternatives, and kStepTags below repeats that
// order for writing. A new step kind needs its tag at the same position in both.
json::VariantSpec json_spec(const ShortcutWorkflowStep*) {
    return json::VariantSpec("ShortcutWorkflowStep")
        .internally_tagged("type")
        .cases({"wake_app", "verify_frontmost", "send_system_hotkey", "wait", "run_keyflow", "activate", "voice_input",
                "keyflow", "send_key", "system_voice_action", "ask_anything", "screenshot"});
}

json::RecordSpec json_spec(const ShortcutAction*) { return RecordSpec("ShortcutAction").camel_case(); }
json::RecordSpec json_spec(const ShortcutActionWire*) {
    return RecordSpec("ShortcutActionWire").camel_case().field("steps", {.defaulted = true});
}

namespace {

// The stored target form: "polish_template" is a second spelling of the voice input case, listed
// in the unknown-tag error before it.
struct TargetForm {
    // VoiceInput appears twice so that each of the two spellings has its own position. The form is
    // used for reading only; json_read moves the value on into the real target type.
    std::variant<Activate, VoiceInput, VoiceInput, Keyflow, SendKey, SystemVoiceAction, AskAnything, Screenshot> value;
};
json::VariantSpec json_spec(const TargetForm*) {
    return json::VariantSpec("ShortcutActionTarget")
        .internally_tagged("type")
        .cases({"activate", "polish_template", "voice_input", "keyflow", "send_key", "system_voice_action",
                "ask_anything", "screenshot"})
        .case_names({"Activate", "VoiceInput", "VoiceInput", "Keyflow", "SendKey", "SystemVoiceAction", "AskAnything",
                     "Screenshot"});
}

// Blank text and missing text both become none, so later code has a single case for "not given".
std::optional<std::string> trim_optional_text(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    auto t = utf8::trim_white_space(*text);
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

// The first member named `key` of an object node.
std::optional<json::NodeRef> member(json::NodeRef object, std::string_view key) {
    std::optional<json::NodeRef> found;
    // The walk goes on after a match, but found is set only once, so a repeated key keeps its
    // first value.
    json::for_each_member(object, [&](std::string_view k, json::NodeRef, json::NodeRef v) {
        if (!found && k == key) found = v;
    });
    return found;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Activation targets

std::optional<std::string> supported_agent_provider(std::optional<std::string_view> provider) {
    if (!provider) return std::nullopt;
    // Compares exactly, so callers trim first. "claude" is accepted here as it stands and becomes
    // "claude-code" only in normalize_agent_session_target.
    if (*provider == "claude-code" || *provider == "claude" || *provider == "codex") return std::string(*provider);
    return std::nullopt;
}

// Read by hand instead of from a record description, because several tags fold into one value and
// members of the wrong type are treated as missing. The output is assigned only on success.
bool json_read(json::Reader& reader, json::NodeRef node, ShortcutActivationTarget& out) {
    constexpr std::string_view kRequiresType = "Shortcut activation target requires type";
    if (node.kind() != json::Kind::object) return reader.custom(std::string(kRequiresType), node);
    auto type = member(node, "type");
    if (!type || type->kind() != json::Kind::string) return reader.custom(std::string(kRequiresType), node);
    std::string_view tag = type->node().text;
    // The older tags are all read as the focused input, and json_write then puts out
    // "focused_input". An "auto" that is read and written back therefore changes its tag. The tag
    // itself is not trimmed.
    if (tag == "focused_input" || tag == "auto" || tag == "tui_target" || tag == "voice_assistant") {
        out.value = FocusedInput{};
        return true;
    }
    if (tag != "agent_conversation")
        return reader.custom("Unsupported shortcut activation target: " + std::string(tag), node);
    std::optional<std::string_view> provider;
    // A provider that is missing, not a string or not supported ends in the same error below.
    if (auto p = member(node, "provider"); p && p->kind() == json::Kind::string)
        provider = utf8::trim_white_space(p->node().text);
    auto checked = supported_agent_provider(provider);
    if (!checked) return reader.custom("Agent conversation target requires a supported provider", node);
    AgentConversation conversation{std::move(*checked), std::nullopt};
    // A session id that is not a string, or is blank, is ignored and does not fail the read; the
    // conversation then has no session.
    if (auto s = member(node, "sessionId"); s && s->kind() == json::Kind::string) {
        auto id = utf8::trim_white_space(s->node().text);
        if (!id.empty()) conversation.session_id = std::string(id);
    }
    out.value = std::move(conversation);
    return true;
}

// Writes the fields that json_read looks for, under the same names, so a change to one needs the
// other changed too.
void json_write(json::Sink& sink, const ShortcutActivationTarget& target) {
    sink.begin_object();
    sink.key("type");
    if (const auto* conversation = std::get_if<AgentConversation>(&target.value)) {
        sink.string("agent_conversation");
        sink.key("provider");
        sink.string(conversation->provider);
        if (conversation->session_id) {
            sink.key("sessionId");
            sink.string(*conversation->session_id);
        }
    } else {
        sink.string("focused_input");
    }
    sink.end_object();
}

// ---------------------------------------------------------------------------------------------
// Writers of steps and targets

namespace {

void optional_text(json::Sink& sink, std::string_view key, const std::optional<std::string>& text) {
    if (!text) return;
    sink.key(key);
    sink.string(*text);
}

void activation(json::Sink& sink, const ShortcutActivationTarget& target) {
    // The focused input is left out, which works because the field is marked as defaulted in each
    // record that has it.
    if (target.is_focused_input()) return;
    sink.key("activationTarget");
    json_write(sink, target);
}

void text(json::Sink& sink, std::string_view key, std::string_view value) {
    sink.key(key);
    sink.string(value);
}

void number(json::Sink& sink, std::string_view key, std::uint64_t value) {
    sink.key(key);
    sink.unsigned_integer(value);
}

// The members after "type".
struct FieldWriter {
    json::Sink& sink;
    void operator()(const WakeApp& s) const {
        sink.key("app");
        json::write(sink, s.app);
        number(sink, "timeoutMs", s.timeout_ms);
        // A missing wait and a wait of 0 are different: none writes no member, 0 writes
        // "waitMs":0.
        if (s.wait_ms) number(sink, "waitMs", *s.wait_ms);
    }
    void operator()(const VerifyFrontmost& s) const {
        sink.key("app");
        json::write(sink, s.app);
        sink.key("titleKeywords");
        json::write(sink, s.title_keywords);
        number(sink, "timeoutMs", s.timeout_ms);
    }
    void operator()(const SendSystemHotkey& s) const {
        if (s.app) {
            sink.key("app");
            json::write(sink, *s.app);
        }
        // Only a behavior other than the single press is written. A reader must supply
        // single_press for the missing member, or a round trip would change the step.
        if (s.behavior != SystemHotkeyBehavior::single_press) {
            sink.key("behavior");
            json::write(sink, s.behavior);
        }
        text(sink, "shortcut", s.shortcut);
        number(sink, "timeoutMs", s.timeout_ms);
        sink.key("waitForTriggerRelease");
        sink.boolean(s.wait_for_trigger_release);
        number(sink, "debounceMs", s.debounce_ms);
    }
    void operator()(const Wait& s) const { number(sink, "millis", s.millis); }
    void operator()(const RunKeyflow& s) const { text(sink, "keyflowId", s.keyflow_id); }
    void operator()(const Activate& s) const { activation(sink, s.activation_target); }
    void operator()(const VoiceInput& s) const {
        optional_text(sink, "templateId", s.template_id);
        optional_text(sink, "targetLanguage", s.target_language);
        activation(sink, s.activation_target);
    }
    void operator()(const Keyflow& s) const { text(sink, "keyflowId", s.keyflow_id); }
    void operator()(const SendKey& s) const { text(sink, "shortcut", s.shortcut); }
    void operator()(const SystemVoiceAction& s) const {
        sink.key("scenario");
        json::write(sink, s.scenario);
        optional_text(sink, "targetLanguage", s.target_language);
        activation(sink, s.activation_target);
    }
    // These two kinds have no members, so the object holds its "type" and nothing else.
    void operator()(const AskAnything&) const {}
    void operator()(const Screenshot&) const {}
};

// Indexed by the position of the active alternative, so the order is what gives each kind its
// name. Swapping two entries would still build and would store steps under the wrong tag.
constexpr std::array<std::string_view, 12> kStepTags = {
    "wake_app", "verify_frontmost", "send_system_hotkey",  "wait",         "run_keyflow", "activate", "voice_input",
    "keyflow",  "send_key",         "system_voice_action", "ask_anything", "screenshot"};
// Same rule for the target variant, which has no preparatory steps: "voice_input" is at 1 here and
// at 6 in kStepTags. The old "polish_template" spelling is absent, so it is never written.
constexpr std::array<std::string_view, 7> kTargetTags = {
    "activate", "voice_input", "keyflow", "send_key", "system_voice_action", "ask_anything", "screenshot"};

}  // namespace

void json_write(json::Sink& sink, const ShortcutWorkflowStep& step) {
    sink.begin_object();
    text(sink, "type", kStepTags[step.value.index()]);
    std::visit(FieldWriter{sink}, step.value);
    sink.end_object();
}

void json_write(json::Sink& sink, const ShortcutActionTarget& target) {
    sink.begin_object();
    text(sink, "type", kTargetTags[target.value.index()]);
    std::visit(FieldWriter{sink}, target.value);
    sink.end_object();
}

// Reads through TargetForm, then moves the alternative across by type and not by position. A
// "polish_template" at position 1 and a "voice_input" at position 2 of the form both end up as
// VoiceInput. On a failed read, out is left untouched.
bool json_read(json::Reader& reader, json::NodeRef node, ShortcutActionTarget& out) {
    TargetForm form;
    if (!json::read(reader, node, form)) return false;
    std::visit(
        [&](auto& kind) {
            using K = std::decay_t<decltype(kind)>;
            out.value = std::move(kind);
            (void)sizeof(K);
        },
        form.value);
    return true;
}

std::string shortcut_action_to_text(const ShortcutAction& action) { return json::to_text(action); }
nlohmann::json shortcut_action_to_value(const ShortcutAction& action) { return json::to_value(action); }

// ---------------------------------------------------------------------------------------------
// Conversion and normalisation

Result<bool> contains_removed_agent_binding(const nlohmann::json& value) {
    // Walked with an explicit stack: the value may come from a page or a hand-edited file.
    std::vector<std::pair<const nlohmann::json*, std::size_t>> pending{{&value, 1}};
    while (!pending.empty()) {
        // The pair is copied out before pop_back, because a reference into the vector would dangle
        // after it.
        auto [current, depth] = pending.back();
        pending.pop_back();
        // Scalars are dropped before the depth test, so only objects and arrays count as levels.
        // The outermost value is level 1 and its children are level 2.
        if (!current->is_object() && !current->is_array()) continue;
        if (depth > kMaxShortcutActionDepth)
            return fail("Shortcut action nests deeper than " + std::to_string(kMaxShortcutActionDepth) + " levels");
        if (current->is_object()) {
            auto type = current->find("type");
            if (type != current->end() && type->is_string()) {
                const auto& tag = type->get_ref<const std::string&>();
                // Looks at "type" in objects at every level, so a binding nested inside a step or
                // target is found as well as one at the top.
                if (tag == "active_agent_binding" || tag == "agent_binding") return true;
            }
        }
        // Iterating an object gives its member values. The stack holds pointers into the caller's
        // value, which must not change during the walk. The last child is visited first, so with
        // both a binding and too much depth, either result may come first.
        for (const auto& child : *current) pending.emplace_back(&child, depth + 1);
    }
    return false;
}

// Positions 0 to 4 are wake_app, verify_frontmost, send_system_hotkey, wait and run_keyflow;
// activate at 5 and everything after it deliver. A new preparatory kind has to go before activate,
// with the 5 raised to match.
bool is_delivery_step(const ShortcutWorkflowStep& step) { return step.value.index() >= 5; }

// Trims the provider and settles on one spelling: " claude " becomes "claude-code". A blank
// session id becomes none, so the blank-id check in validate_agent_conversation_target can only
// fire on a target that did not pass through here. The focused input is returned unchanged.
ShortcutActivationTarget normalize_agent_session_target(const ShortcutActivationTarget& target) {
    const auto* conversation = std::get_if<AgentConversation>(&target.value);
    if (!conversation) return target;
    AgentConversation out;
    out.provider = utf8::trimmed(conversation->provider);
    if (out.provider == "claude") out.provider = "claude-code";
    out.session_id = trim_optional_text(conversation->session_id);
    return {std::move(out)};
}

namespace {

// The target a delivery step stands for, as it stands.
std::optional<ShortcutActionTarget> step_target(const ShortcutWorkflowStep& step) {
    return std::visit(
        [](const auto& kind) -> std::optional<ShortcutActionTarget> {
            using K = std::decay_t<decltype(kind)>;
            // Decided at build time: a step kind delivers if the target variant can hold it. This
            // has to agree with is_delivery_step, which decides by position instead.
            if constexpr (std::is_constructible_v<decltype(ShortcutActionTarget::value), K>) {
                return ShortcutActionTarget{kind};
            } else {
                return std::nullopt;
            }
        },
        step.value);
}

// The shared rules of step normalisation and the legacy-target conversion.
struct KindNormalizer {
    void operator()(Activate& k) const { k.activation_target = normalize_agent_session_target(k.activation_target); }
    void operator()(VoiceInput& k) const {
        k.target_language = trim_optional_text(k.target_language);
        k.activation_target = normalize_agent_session_target(k.activation_target);
    }
    void operator()(SendKey& k) const { k.shortcut = utf8::trimmed(k.shortcut); }
    void operator()(SystemVoiceAction& k) const {
        k.target_language = trim_optional_text(k.target_language);
        k.activation_target = normalize_agent_session_target(k.activation_target);
    }
    template <class Other>
    void operator()(Other&) const {}
};

}  // namespace

// Gives none for a preparatory step. Only the activation target is normalised here: the language
// and the key text stay as they are in the step, unless the step itself went through
// normalize_workflow_step before.
std::optional<ShortcutActionTarget> normalize_shortcut_action_target(const ShortcutWorkflowStep& step) {
    auto target = step_target(step);
    if (!target) return std::nullopt;
    std::visit(
        [](auto& kind) {
            // The test picks out the kinds that have such a member, so a new kind that carries one
            // is covered without a change here.
            if constexpr (requires { kind.activation_target; })
                kind.activation_target = normalize_agent_session_target(kind.activation_target);
        },
        target->value);
    return target;
}

ShortcutWorkflowStep workflow_step_from_target(const ShortcutActionTarget& target) {
    // Rebuilds the value by its type, since positions differ: VoiceInput is 1 among the targets
    // and 6 among the steps.
    ShortcutWorkflowStep step = std::visit([](const auto& kind) { return ShortcutWorkflowStep{kind}; }, target.value);
    std::visit(KindNormalizer{}, step.value);
    return step;
}

// Works on a copy; the step passed in is not changed.
ShortcutWorkflowStep normalize_workflow_step(const ShortcutWorkflowStep& step) {
    ShortcutWorkflowStep out = step;
    std::visit(KindNormalizer{}, out.value);
    return out;
}

// Brings steps and target into agreement, and the order matters. An action without steps gets one
// from its target, the steps are then normalised, and the first delivery step is copied over the
// target. Later delivery steps have no say here, and the target is kept when no step delivers.
ShortcutAction normalize_shortcut_action_config(ShortcutAction action) {
    if (action.steps.empty()) action.steps.push_back(workflow_step_from_target(action.target));
    for (auto& step : action.steps) step = normalize_workflow_step(step);
    for (const auto& step : action.steps) {
        if (auto target = normalize_shortcut_action_target(step)) {
            action.target = std::move(*target);
            break;
        }
    }
    // A target naming a blank keyflow turns into plain voice input. The step it came from is not
    // replaced, and validation refuses a keyflow step with a blank id.
    if (auto* keyflow = std::get_if<Keyflow>(&action.target.value); keyflow && utf8::is_blank(keyflow->keyflow_id)) {
        action.target.value = VoiceInput{};
    } else {
        std::visit(KindNormalizer{}, action.target.value);
    }
    return action;
}

// The steps have precedence over the stored target, which is returned only if none of them
// delivers. The language is trimmed only if the action was normalised earlier.
ShortcutActionTarget shortcut_action_delivery_target(const ShortcutAction& action) {
    for (const auto& step : action.steps)
        if (auto target = normalize_shortcut_action_target(step)) return std::move(*target);
    return action.target;
}

// Two forms count: the system action with the vibe_coding scenario, and voice input with the
// template of that name. A voice input without a template compares unequal, so it gives false.
bool is_vibe_coding_target(const ShortcutActionTarget& target) {
    if (const auto* system = std::get_if<SystemVoiceAction>(&target.value))
        return system->scenario == SystemVoiceActionScenario::vibe_coding;
    if (const auto* voice = std::get_if<VoiceInput>(&target.value)) return voice->template_id == "vibe_coding";
    return false;
}

// None means either that this is no vibe coding target or that it has no language set; callers
// that need the difference must ask is_vibe_coding_target.
std::optional<std::string> vibe_coding_target_language(const ShortcutActionTarget& target) {
    if (!is_vibe_coding_target(target)) return std::nullopt;
    if (const auto* system = std::get_if<SystemVoiceAction>(&target.value)) return system->target_language;
    // This get cannot throw: the test above lets through only two kinds, and the other one has
    // just returned.
    return std::get<VoiceInput>(target.value).target_language;
}

// Accepts both stored shapes: a list of steps, or a single target from before steps existed.
// Neither limits nor the number of deliveries are checked, so an action with two delivery steps
// passes here and is refused by validate_shortcut_action.
Result<ShortcutAction> shortcut_action_from_wire(const nlohmann::json& value) {
    // Runs on the raw value before the typed read, which knows no such tag and would report it as
    // unknown instead of giving this message.
    if (ORVANE_TRY(contains_removed_agent_binding(value)))
        return fail("Shortcut action contains a removed Agent Binding target");
    auto wire = ORVANE_TRY(json::from_value<ShortcutActionWire>(value));
    ShortcutAction action{
        std::move(wire.id), std::move(wire.shortcut), wire.activation_mode, std::move(wire.steps), {}};
    // Asks action.steps because wire.steps has been moved from by now.
    if (!action.steps.empty()) {
        std::optional<ShortcutActionTarget> target;
        for (const auto& step : action.steps)
            if ((target = normalize_shortcut_action_target(step))) break;
        // The target sent along is used only when no step delivers. If a voice_input step and a
        // "keyflow" target both arrive, the step wins and the target is ignored.
        if (!target) target = std::move(wire.target);
        if (!target) return fail("Shortcut workflow must include a delivery step or legacy target");
        action.target = std::move(*target);
    } else {
        if (!wire.target) return fail("Shortcut action must include steps or legacy target");
        // The step is built from the target before the next line moves the target away.
        action.steps.push_back(workflow_step_from_target(*wire.target));
        action.target = std::move(*wire.target);
    }
    return normalize_shortcut_action_config(std::move(action));
}

// Takes the first delivery step as the target exactly as given, with no trimming or renaming.
// Callers wanting the normal form run normalize_shortcut_action_config on the result.
Result<ShortcutAction> shortcut_action_from_steps(std::string id, std::string shortcut,
                                                  VoiceShortcutActivationMode mode,
                                                  std::vector<ShortcutWorkflowStep> steps) {
    for (const auto& step : steps) {
        // The target is a copy of its own, so moving steps into the action does not affect it. The
        // move empties the list being walked, which is why the loop must return here.
        if (auto target = step_target(step))
            return ShortcutAction{std::move(id), std::move(shortcut), mode, std::move(steps), std::move(*target)};
    }
    return fail("Shortcut workflow must include a delivery step");
}

// ---------------------------------------------------------------------------------------------
// Validation

namespace {

// The error texts below spell out the same number, so they change together with it.
constexpr std::uint64_t kMaxMillis = 30000;

// Allows 1 to 30000: a timeout of 0 would leave no time at all, so it is refused, as is 30001.
Result<void> positive_limit(std::string_view name, std::uint64_t value) {
    if (value == 0) return fail(std::string(name) + " must be greater than 0ms");
    if (value > kMaxMillis) return fail(std::string(name) + " must be 30000ms or less");
    return {};
}

// Allows 0 to 30000. Waits and debounces use it, where 0 simply means no pause.
Result<void> upper_limit(std::string_view name, std::uint64_t value) {
    if (value > kMaxMillis) return fail(std::string(name) + " must be 30000ms or less");
    return {};
}

// U+0000 to U+001F and U+007F to U+009F (the last range is C2 80 to C2 9F in UTF-8).
bool has_control_character(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed and would
        // pass as smaller than 0x20, so accented text would be refused.
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7f) return true;
        // U+0085 is C2 85 and is caught, while the no-break space U+00A0 is C2 A0 and passes. The
        // bounds test covers a text that ends right after C2.
        if (c == 0xc2 && i + 1 < text.size()) {
            auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9f) return true;
        }
    }
    return false;
}

// Trims and raises ASCII letters only, so " shift " matches SHIFT. A combination such as "Ctrl+A"
// does not match, as the whole text has to be one name.
bool is_modifier_name(std::string_view text) {
    std::string upper(utf8::trim_white_space(text));
    for (auto& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    static constexpr std::string_view kModifiers[] = {"CMD",       "ALT",          "CTRL",          "SUPER",
                                                      "SHIFT",     "OPTION",       "COMMAND",       "CONTROL",
                                                      "CMDORCTRL", "CMDORCONTROL", "COMMANDORCTRL", "COMMANDORCONTROL"};
    for (auto name : kModifiers)
        if (upper == name) return true;
    return false;
}

// The grammar's checks return a text on success; validation wants only the verdict, so the text is
// dropped and the error moved on.
Result<void> as_void(Result<std::string> checked) {
    if (!checked) return std::unexpected(std::move(checked).error());
    return {};
}

// Applied by std::visit to each step. The checks of a step run in order and the first failure is
// the one reported. Nothing is corrected here, so the step is judged exactly as it will be stored.
struct StepValidator {
    const ShortcutSyntax& syntax;
    Result<void> operator()(const WakeApp& s) const {
        ORVANE_TRY(validate_shortcut_app_target(s.app));
        ORVANE_TRY(positive_limit("wake_app timeout", s.timeout_ms));
        // Absent is fine and 0 is fine; only a wait above the limit is refused.
        if (s.wait_ms) ORVANE_TRY(upper_limit("wake_app wait", *s.wait_ms));
        return {};
    }
    Result<void> operator()(const VerifyFrontmost& s) const {
        ORVANE_TRY(validate_shortcut_app_target(s.app));
        ORVANE_TRY(positive_limit("verify_frontmost timeout", s.timeout_ms));
        // An empty list passes, but a blank entry in it does not.
        for (const auto& keyword : s.title_keywords)
            if (utf8::is_blank(keyword)) return fail("verify_frontmost title keywords cannot be empty");
        return {};
    }
    Result<void> operator()(const SendSystemHotkey& s) const {
        // The app is optional for a hotkey, but once given it must carry an identity.
        if (s.app) ORVANE_TRY(validate_shortcut_app_target(*s.app));
        ORVANE_TRY(as_void(syntax.validate_system_hotkey_shortcut(s.shortcut)));
        ORVANE_TRY(positive_limit("send_system_hotkey timeout", s.timeout_ms));
        return upper_limit("send_system_hotkey debounce", s.debounce_ms);
    }
    Result<void> operator()(const Wait& s) const { return upper_limit("wait", s.millis); }
    Result<void> operator()(const RunKeyflow& s) const {
        if (utf8::is_blank(s.keyflow_id)) return fail("Ziviz Eva preflight id cannot be empty");
        return {};
    }
    Result<void> operator()(const Activate& s) const { return validate_agent_conversation_target(s.activation_target); }
    Result<void> operator()(const VoiceInput& s) const {
        // No template means plain voice input; a template that is present but blank is an error.
        if (s.template_id && utf8::is_blank(*s.template_id))
            return fail("Voice input shortcut template id cannot be empty");
        return validate_agent_conversation_target(s.activation_target);
    }
    Result<void> operator()(const Keyflow& s) const {
        if (utf8::is_blank(s.keyflow_id)) return fail("Keyflow id cannot be empty");
        return {};
    }
    Result<void> operator()(const SendKey& s) const {
        // Asked before the key check, so that a lone modifier such as "Ctrl" gets this message
        // whatever the grammar says about it.
        if (is_modifier_name(s.shortcut)) return fail("Ordinary key target cannot be modifier-only");
        return as_void(syntax.validate_system_key_name(s.shortcut));
    }
    Result<void> operator()(const SystemVoiceAction& s) const {
        return validate_agent_conversation_target(s.activation_target);
    }
    Result<void> operator()(const AskAnything&) const { return {}; }
    Result<void> operator()(const Screenshot&) const { return {}; }
};

}  // namespace

namespace {

// Adapts the free grammar functions to the interface that validation takes. The shortcut:: prefix
// is needed: without it each call would find the member of the same name and recurse without end.
class Grammar final : public ShortcutSyntax {
public:
    Result<std::string> parse_shortcut_accelerator(std::string_view text) const override {
        return shortcut::parse_shortcut_accelerator(text);
    }
    Result<std::string> validate_system_hotkey_shortcut(std::string_view text) const override {
        return shortcut::validate_system_hotkey_shortcut(text);
    }
    Result<std::string> validate_system_key_name(std::string_view text) const override {
        return shortcut::validate_system_key_name(text);
    }
};

}  // namespace

const ShortcutSyntax& shortcut_grammar() {
    // Built on first use, which the language makes thread-safe, and kept until exit, so callers
    // may hold the reference. It has no state to share.
    static const Grammar grammar;
    return grammar;
}

Result<void> validate_shortcut_app_target(const ShortcutAppTarget& app) {
    // member points to an optional, so *member asks whether the text is there and **member is the
    // text. One that is not blank is enough.
    for (const auto* member : {&app.macos_bundle_id, &app.macos_app_name, &app.windows_exe, &app.display_name})
        if (*member && !utf8::is_blank(**member)) return {};
    return fail("Shortcut app step requires an app identity");
}

Result<void> validate_agent_conversation_target(const ShortcutActivationTarget& target) {
    const auto* conversation = std::get_if<AgentConversation>(&target.value);
    if (!conversation) return {};
    auto provider = utf8::trim_white_space(conversation->provider);
    // Accepts the same names as supported_agent_provider, and the two lists have to stay alike.
    // The provider is compared trimmed but quoted untrimmed in the error.
    if (provider != "codex" && provider != "claude" && provider != "claude-code")
        return fail("Unsupported Agent Desktop conversation provider: " + conversation->provider);
    if (conversation->session_id && utf8::is_blank(*conversation->session_id))
        return fail("Exact Agent session id cannot be empty");
    return {};
}

// The last gate for a whole action: id, trigger text, each step, then the number of deliveries. It
// changes nothing and stops at the first failure, so a bad step is reported before a wrong
// delivery count.
Result<void> validate_shortcut_action(const ShortcutAction& action, TriggerKind trigger, const ShortcutSyntax& syntax) {
    if (utf8::is_blank(action.id)) return fail("Shortcut action id cannot be empty");
    // Only an accelerator has to parse. For other triggers the text is a label for display, so it
    // may be anything that is neither blank nor contains control characters.
    if (trigger == TriggerKind::accelerator) {
        ORVANE_TRY(as_void(syntax.parse_shortcut_accelerator(action.shortcut)));
    } else if (utf8::is_blank(action.shortcut) || has_control_character(action.shortcut)) {
        return fail("Device input label cannot be empty or contain control characters");
    }
    if (action.steps.empty()) return fail("Shortcut workflow must include at least one step");
    std::size_t deliveries = 0;
    for (const auto& step : action.steps) {
        ORVANE_TRY(std::visit(StepValidator{syntax}, step.value));
        if (is_delivery_step(step)) ++deliveries;
    }
    // Exactly one, because the action has room for one target. A lone wait gives 0 and activate
    // followed by voice_input gives 2; both are refused, with the count in the message.
    if (deliveries != 1)
        return fail("Shortcut workflow must include exactly one delivery step, found " + std::to_string(deliveries));
    return {};
}

// ---------------------------------------------------------------------------------------------
// Defaults

std::vector<ShortcutAction> default_shortcut_actions(std::string_view voice_shortcut,
                                                     VoiceShortcutActivationMode voice_activation_mode,
                                                     std::string_view polish_shortcut,
                                                     std::string_view polish_template_id) {
    std::vector<ShortcutAction> actions;
    auto voice = shortcut_action_from_steps("voice-input", std::string(voice_shortcut), voice_activation_mode,
                                            {ShortcutWorkflowStep{VoiceInput{}}});
    // Cannot happen while the list above holds a voice input step, which always delivers; a change
    // that broke this would end the program here.
    if (!voice) fatal("default voice shortcut action has a delivery step");
    actions.push_back(std::move(*voice));
    // A blank template id leaves the polish action out. Otherwise the id goes into the action id
    // as it is, so template "t1" gives "polish-template-t1", started by a long press.
    if (!utf8::is_blank(polish_template_id)) {
        VoiceInput step;
        step.template_id = std::string(polish_template_id);
        auto polish = shortcut_action_from_steps("polish-template-" + std::string(polish_template_id),
                                                 std::string(polish_shortcut), VoiceShortcutActivationMode::long_press,
                                                 {ShortcutWorkflowStep{std::move(step)}});
        if (!polish) fatal("default polish shortcut action has a delivery step");
        actions.push_back(std::move(*polish));
    }
    return actions;
}

// ---------------------------------------------------------------------------------------------
// Renderings: the fixed text form of values inside log lines

namespace {

// Builds texts such as Wait { millis: 250 }, with the fields in the order of the calls. With no
// field the bare name remains. done() moves the text out, so an object serves for one rendering.
class Rendering {
public:
    explicit Rendering(std::string_view name) : out_(name) {}
    template <class T>
    Rendering& field(std::string_view name, const T& value) {
        // The first field opens the brace and later ones add a comma; done() uses the same flag to
        // know whether a brace needs closing.
        out_ += first_ ? " { " : ", ";
        first_ = false;
        out_ += name;
        out_ += ": ";
        out_ += piece(value);
        return *this;
    }
    std::string done() {
        if (!first_) out_ += " }";
        return std::move(out_);
    }

    // Text is quoted and escaped, so quotes inside a value cannot be mistaken for its end in the
    // log line.
    static std::string piece(const std::string& text) {
        std::string out;
        json::append_quoted_for_error(out, text);
        return out;
    }
    static std::string piece(std::uint64_t n) { return std::to_string(n); }
    // A string literal would convert to bool and land here, printing true. Text passed to field()
    // therefore has to be a std::string.
    static std::string piece(bool b) { return b ? "true" : "false"; }
    template <class T>
    static std::string piece(const std::optional<T>& value) {
        // Marks presence explicitly: a wait of 250 gives Some(250), a missing one None, and an
        // empty text stays distinct from no text.
        return value ? "Some(" + piece(*value) + ")" : "None";
    }
    template <class T>
    static std::string piece(const std::vector<T>& list) {
        std::string out = "[";
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (i) out += ", ";
            out += piece(list[i]);
        }
        return out + "]";
    }
    template <class T>
    requires requires(const T& v) { render(v); }
    // Takes any type with a render function, which is how steps, targets and enums nest inside one
    // another. A type without one does not build.
    static std::string piece(const T& value) { return render(value); }

private:
    std::string out_;
    bool first_ = true;
};

// Serves steps and targets alike. Unlike the JSON writer it leaves nothing out: missing values,
// default behavior and failure policies all appear.
struct KindRenderer {
    std::string operator()(const WakeApp& s) const {
        return Rendering("WakeApp")
            .field("app", s.app)
            .field("timeout_ms", s.timeout_ms)
            .field("wait_ms", s.wait_ms)
            .field("failure_policy", s.failure_policy)
            .done();
    }
    std::string operator()(const VerifyFrontmost& s) const {
        return Rendering("VerifyFrontmost")
            .field("app", s.app)
            .field("title_keywords", s.title_keywords)
            .field("timeout_ms", s.timeout_ms)
            .field("failure_policy", s.failure_policy)
            .done();
    }
    std::string operator()(const SendSystemHotkey& s) const {
        return Rendering("SendSystemHotkey")
            .field("app", s.app)
            .field("behavior", s.behavior)
            .field("shortcut", s.shortcut)
            .field("timeout_ms", s.timeout_ms)
            .field("wait_for_trigger_release", s.wait_for_trigger_release)
            .field("debounce_ms", s.debounce_ms)
            .field("failure_policy", s.failure_policy)
            .done();
    }
    std::string operator()(const Wait& s) const { return Rendering("Wait").field("millis", s.millis).done(); }
    std::string operator()(const RunKeyflow& s) const {
        return Rendering("RunKeyflow")
            .field("keyflow_id", s.keyflow_id)
            .field("failure_policy", s.failure_policy)
            .done();
    }
    std::string operator()(const Activate& s) const {
        return Rendering("Activate").field("activation_target", s.activation_target).done();
    }
    std::string operator()(const VoiceInput& s) const {
        return Rendering("VoiceInput")
            .field("template_id", s.template_id)
            .field("target_language", s.target_language)
            .field("activation_target", s.activation_target)
            .done();
    }
    std::string operator()(const Keyflow& s) const {
        return Rendering("Keyflow").field("keyflow_id", s.keyflow_id).done();
    }
    std::string operator()(const SendKey& s) const { return Rendering("SendKey").field("shortcut", s.shortcut).done(); }
    std::string operator()(const SystemVoiceAction& s) const {
        return Rendering("SystemVoiceAction")
            .field("scenario", s.scenario)
            .field("target_language", s.target_language)
            .field("activation_target", s.activation_target)
            .done();
    }
    std::string operator()(const AskAnything&) const { return "AskAnything"; }
    std::string operator()(const Screenshot&) const { return "Screenshot"; }
};

}  // namespace

std::string render(VoiceShortcutActivationMode mode) {
    return mode == VoiceShortcutActivationMode::short_press ? "ShortPress" : "LongPress";
}

std::string render(SystemVoiceActionScenario scenario) {
    switch (scenario) {
        case SystemVoiceActionScenario::dictation: return "Dictation";
        case SystemVoiceActionScenario::translate: return "Translate";
        case SystemVoiceActionScenario::vibe_coding: return "VibeCoding";
        case SystemVoiceActionScenario::text_assistant: return "TextAssistant";
    }
    // Reached only by a value outside the enumerators above, which a cast could produce.
    return "Dictation";
}

std::string render(SystemHotkeyBehavior behavior) {
    return behavior == SystemHotkeyBehavior::double_press ? "DoublePress" : "SinglePress";
}

// The argument is not looked at: every policy gives the same text.
std::string render(ShortcutWorkflowFailurePolicy) { return "StopWorkflow"; }

std::string render(TemporaryShortcutKey key) {
    switch (key) {
        case TemporaryShortcutKey::Confirm: return "Confirm";
        case TemporaryShortcutKey::Cancel: return "Cancel";
        // This text differs from the enumerator's name, so it cannot be derived from it.
        case TemporaryShortcutKey::Dismiss: return "DismissPetMessageBox";
        case TemporaryShortcutKey::NavigateUp: return "NavigateUp";
        case TemporaryShortcutKey::NavigateDown: return "NavigateDown";
    }
    return "Confirm";
}

// The focused input has no fields and is a bare word; a conversation shows its provider and
// session.
std::string render(const ShortcutActivationTarget& target) {
    const auto* conversation = std::get_if<AgentConversation>(&target.value);
    if (!conversation) return "FocusedInput";
    return Rendering("AgentConversation")
        .field("provider", conversation->provider)
        .field("session_id", conversation->session_id)
        .done();
}

std::string render(const ShortcutAppTarget& app) {
    return Rendering("ShortcutAppTarget")
        .field("macos_bundle_id", app.macos_bundle_id)
        .field("macos_app_name", app.macos_app_name)
        .field("windows_exe", app.windows_exe)
        .field("windows_app_user_model_id", app.windows_app_user_model_id)
        .field("display_name", app.display_name)
        .done();
}

std::string render(const ShortcutWorkflowStep& step) { return std::visit(KindRenderer{}, step.value); }
std::string render(const ShortcutActionTarget& target) { return std::visit(KindRenderer{}, target.value); }

// Shows the target beside the steps, so a log line reveals when the two differ.
std::string render(const ShortcutAction& action) {
    return Rendering("ShortcutAction")
        .field("id", action.id)
        .field("shortcut", action.shortcut)
        .field("activation_mode", action.activation_mode)
        .field("steps", action.steps)
        .field("target", action.target)
        .done();
}

// Snake case spelling, unlike the ShortPress and LongPress of render; the two are not
// interchangeable in log lines.
std::string_view log_name(VoiceShortcutActivationMode mode) {
    return mode == VoiceShortcutActivationMode::short_press ? "short_press" : "long_press";
}

std::string_view log_name(ShortcutStartTrigger trigger) {
    return trigger == ShortcutStartTrigger::DoubleTap ? "DoubleTap" : "ConfiguredGesture";
}

}  // namespace orvane::shortcut

// The engine side of the differential oracle: same records and line protocol as src/main.rs.
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json/record.hpp"

namespace oracle {

// The serializer learns the members through Boost.Describe, so a new member must also be added to
// the list in BOOST_DESCRIBE_STRUCT below or reflection won't see it.
struct RecordVoiceSessionInput {
    std::string started_at;
    std::string ended_at;
    std::int64_t duration_ms = 0;
    std::int64_t word_count = 0;
    std::string source_window;
    std::optional<std::string> recognized_text;
};
BOOST_DESCRIBE_STRUCT(RecordVoiceSessionInput, (),
                      (started_at, ended_at, duration_ms, word_count, source_window, recognized_text))
inline orvane::json::RecordSpec json_spec(const RecordVoiceSessionInput*) {
    // The option is keyed by the C++ member name, recognized_text, even though camel_case() is set
    // for the record. It is the one member marked defaulted here; the others carry no such mark.
    return orvane::json::RecordSpec("RecordVoiceSessionInput")
        .camel_case()
        .field("recognized_text", {.defaulted = true});
}

// One member per number width, plus bool, string and list, so a single record can probe range
// limits. For example, 256 fits u16 but not u8, and -1 fits i32 but none of the unsigned members.
struct Widths {
    std::uint8_t u8 = 0;
    std::uint16_t u16 = 0;
    std::uint32_t u32 = 0;
    std::uint64_t u64 = 0;
    std::int32_t i32 = 0;
    std::int64_t i64 = 0;
    double f64 = 0;
    bool flag = false;
    std::string text;
    std::vector<std::string> list;
};
BOOST_DESCRIBE_STRUCT(Widths, (), (u8, u16, u32, u64, i32, i64, f64, flag, text, list))
inline orvane::json::RecordSpec json_spec(const Widths*) { return orvane::json::RecordSpec("Widths").all_defaulted(); }

enum class KeyflowMouseButton { left, middle, right };
BOOST_DESCRIBE_ENUM(KeyflowMouseButton, left, middle, right)
inline orvane::json::EnumSpec json_spec(const KeyflowMouseButton*) {
    return orvane::json::EnumSpec("KeyflowMouseButton");
}

struct Click {
    KeyflowMouseButton button = KeyflowMouseButton::left;
    // Optional, so an unset axis stays distinct from left, the enumerator with value zero.
    std::optional<KeyflowMouseButton> axis;
};
BOOST_DESCRIBE_STRUCT(Click, (), (button, axis))
inline orvane::json::RecordSpec json_spec(const Click*) { return orvane::json::RecordSpec("Click").all_defaulted(); }

// Holds no data: being the active alternative of the variant below is all it says. The empty
// member list still describes it to Boost.Describe.
struct Automatic {};
BOOST_DESCRIBE_STRUCT(Automatic, (), ())
struct SystemMic {
    std::string device_id;
    std::optional<std::string> display_name;
};
// The spec is named System, not SystemMic, so a rename of the struct must leave this string alone.
BOOST_DESCRIBE_STRUCT(SystemMic, (), (device_id, display_name))
inline orvane::json::RecordSpec json_spec(const SystemMic*) { return orvane::json::RecordSpec("System").camel_case(); }
struct PreferredAudioInput {
    std::variant<Automatic, SystemMic> value;
};
inline orvane::json::VariantSpec json_spec(const PreferredAudioInput*) {
    // The case names are listed in the order of the variant's alternatives, automatic for
    // Automatic and system for SystemMic. Keep both lists in step when adding or moving one.
    return orvane::json::VariantSpec("PreferredAudioInput").internally_tagged("type").cases({"automatic", "system"});
}

// The pet's configuration and the memory profile's patch, as the program declares them.
struct PetCircleMenuItem {
    std::string id, label, icon;
};
BOOST_DESCRIBE_STRUCT(PetCircleMenuItem, (), (id, label, icon))
inline orvane::json::RecordSpec json_spec(const PetCircleMenuItem*) {
    return orvane::json::RecordSpec("PetCircleMenuItem");
}
struct PetFloatingManualPosition {
    std::int32_t x = 0, y = 0;
};
BOOST_DESCRIBE_STRUCT(PetFloatingManualPosition, (), (x, y))
inline orvane::json::RecordSpec json_spec(const PetFloatingManualPosition*) {
    return orvane::json::RecordSpec("PetFloatingManualPosition");
}
enum class PetFloatingAnchorEdge { left, right, top, bottom };
BOOST_DESCRIBE_ENUM(PetFloatingAnchorEdge, left, right, top, bottom)
inline orvane::json::EnumSpec json_spec(const PetFloatingAnchorEdge*) {
    return orvane::json::EnumSpec("PetFloatingAnchorEdge");
}
// The initializers give the value a member holds when nothing is read into it. The optional
// members start empty, which keeps "not set" apart from a real position, edge or an offset of 0.
struct PetFloatingConfig {
    bool enabled = true;
    std::string position = "bottom_right";
    std::string display_mode = "follow_cursor";
    std::string monitor_id;
    std::string size = "small";
    std::string margin = "tight";
    std::string render_engine = "pixel";
    std::string pixel_companion = "cube";
    std::string video_companion = "milo";
    std::string spritesheet_companion;
    std::vector<PetCircleMenuItem> circle_menu_items;
    std::optional<PetFloatingManualPosition> manual_position;
    std::optional<PetFloatingAnchorEdge> anchor_edge;
    std::optional<double> anchor_offset;
};
BOOST_DESCRIBE_STRUCT(PetFloatingConfig, (),
                      (enabled, position, display_mode, monitor_id, size, margin, render_engine, pixel_companion,
                       video_companion, spritesheet_companion, circle_menu_items, manual_position, anchor_edge,
                       anchor_offset))
inline orvane::json::RecordSpec json_spec(const PetFloatingConfig*) {
    // Multi-word members list their snake_case name as an alias beside the camel-case one, so
    // display_mode is named as well as displayMode. size and margin need no alias, since a single
    // word is spelled alike in both styles. enabled and position have no entry, so they are not
    // marked defaulted despite their C++ initializers.
    return orvane::json::RecordSpec("PetFloatingConfig")
        .camel_case()
        .field("display_mode", {.aliases = {"display_mode"}, .defaulted = true})
        .field("monitor_id", {.aliases = {"monitor_id"}, .defaulted = true})
        .field("size", {.defaulted = true})
        .field("margin", {.defaulted = true})
        .field("render_engine", {.aliases = {"render_engine"}, .defaulted = true})
        .field("pixel_companion", {.aliases = {"pixel_companion"}, .defaulted = true})
        .field("video_companion", {.aliases = {"video_companion"}, .defaulted = true})
        .field("spritesheet_companion", {.aliases = {"spritesheet_companion"}, .defaulted = true})
        .field("circle_menu_items", {.aliases = {"circle_menu_items"}, .defaulted = true})
        .field("manual_position", {.aliases = {"manual_position"}, .defaulted = true})
        .field("anchor_edge", {.aliases = {"anchor_edge"}, .defaulted = true})
        .field("anchor_offset", {.aliases = {"anchor_offset"}, .defaulted = true});
}
struct MemoryProfileSettingsPatch {
    // Each flag has three states: empty, true and false. A plain bool would lose the difference
    // between a flag left out of the patch and one set to false.
    std::optional<bool> enabled, learning_enabled, polish_enabled;
};
BOOST_DESCRIBE_STRUCT(MemoryProfileSettingsPatch, (), (enabled, learning_enabled, polish_enabled))
inline orvane::json::RecordSpec json_spec(const MemoryProfileSettingsPatch*) {
    return orvane::json::RecordSpec("MemoryProfileSettingsPatch").camel_case().all_defaulted();
}

// Reads input as a T and writes it back, so the answer shows the value as it was understood, not
// just that it was accepted. The result starts with "ok " or "err ", or is the bare word "skip".
template <class T>
std::string run(const std::string& mode, const std::string& input) {
    orvane::Result<T> r;
    if (mode == "text") {
        // Here the raw text goes straight to the engine, so syntax errors are its to report.
        r = orvane::json::from_text<T>(input);
    } else {
        // Any mode other than "text" lands here. The false argument turns exceptions off, so bad
        // syntax yields a discarded value instead of a throw.
        auto tree = nlohmann::json::parse(input, nullptr, false);
        // Without a tree there is nothing to hand to from_value, so the answer is "skip" rather
        // than an error.
        if (tree.is_discarded()) return "skip";
        r = orvane::json::from_value<T>(tree);
    }
    // The error must be handled before the result is dereferenced below.
    if (!r) return "err " + r.error().message();
    return "ok " + orvane::json::to_text(*r);
}

}  // namespace oracle

int main() {
    std::string line;
    while (std::getline(std::cin, line)) {
        // A request is record, tab, mode, tab, JSON string. In a line starting widths, tab, text,
        // tab, a is 6 and b is 11, so the mode is the 11 - 6 - 1 = 4 characters from index 7.
        auto a = line.find('\t');
        auto b = line.find('\t', a + 1);
        std::string record = line.substr(0, a);
        std::string mode = line.substr(a + 1, b - a - 1);
        // The payload is itself JSON text wrapped in a JSON string literal. Escaping lets it
        // contain newlines and tabs without breaking the line framing; this step removes that
        // outer layer.
        std::string input = nlohmann::json::parse(line.substr(b + 1)).get<std::string>();
        // Stays "skip" when the record name matches none of the tests below. The names differ, so
        // at most one test runs.
        std::string answer = "skip";
        if (record == "session") answer = oracle::run<oracle::RecordVoiceSessionInput>(mode, input);
        if (record == "widths") answer = oracle::run<oracle::Widths>(mode, input);
        if (record == "click") answer = oracle::run<oracle::Click>(mode, input);
        if (record == "audio") answer = oracle::run<oracle::PreferredAudioInput>(mode, input);
        if (record == "pet") answer = oracle::run<oracle::PetFloatingConfig>(mode, input);
        if (record == "patch") answer = oracle::run<oracle::MemoryProfileSettingsPatch>(mode, input);
        // A raw newline in an answer, say from an error message, would look like two answers;
        // writing it as backslash and n keeps one output line per request.
        std::string escaped;
        for (char c : answer) {
            if (c == '\n')
                escaped += "\\n";
            else
                escaped += c;
        }
        // No explicit flush is needed: std::cin is tied to std::cout, so the next getline flushes
        // this answer before waiting for input.
        std::cout << escaped << '\n';
    }
}

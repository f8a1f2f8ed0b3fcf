// The engine side of the differential oracle: same records and line protocol as src/main.rs.
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json/record.hpp"

namespace oracle {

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
    return orvane::json::RecordSpec("RecordVoiceSessionInput")
        .camel_case()
        .field("recognized_text", {.defaulted = true});
}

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
    std::optional<KeyflowMouseButton> axis;
};
BOOST_DESCRIBE_STRUCT(Click, (), (button, axis))
inline orvane::json::RecordSpec json_spec(const Click*) { return orvane::json::RecordSpec("Click").all_defaulted(); }

struct Automatic {};
BOOST_DESCRIBE_STRUCT(Automatic, (), ())
struct SystemMic {
    std::string device_id;
    std::optional<std::string> display_name;
};
BOOST_DESCRIBE_STRUCT(SystemMic, (), (device_id, display_name))
inline orvane::json::RecordSpec json_spec(const SystemMic*) { return orvane::json::RecordSpec("System").camel_case(); }
struct PreferredAudioInput {
    std::variant<Automatic, SystemMic> value;
};
inline orvane::json::VariantSpec json_spec(const PreferredAudioInput*) {
    return orvane::json::VariantSpec("PreferredAudioInput").internally_tagged("type").cases({"automatic", "system"});
}

template <class T>
std::string run(const std::string& mode, const std::string& input) {
    orvane::Result<T> r;
    if (mode == "text") {
        r = orvane::json::from_text<T>(input);
    } else {
        auto tree = nlohmann::json::parse(input, nullptr, false);
        if (tree.is_discarded()) return "skip";
        r = orvane::json::from_value<T>(tree);
    }
    if (!r) return "err " + r.error().message();
    return "ok " + orvane::json::to_text(*r);
}

}  // namespace oracle

int main() {
    std::string line;
    while (std::getline(std::cin, line)) {
        auto a = line.find('\t');
        auto b = line.find('\t', a + 1);
        std::string record = line.substr(0, a);
        std::string mode = line.substr(a + 1, b - a - 1);
        std::string input = nlohmann::json::parse(line.substr(b + 1)).get<std::string>();
        std::string answer = "skip";
        if (record == "session") answer = oracle::run<oracle::RecordVoiceSessionInput>(mode, input);
        if (record == "widths") answer = oracle::run<oracle::Widths>(mode, input);
        if (record == "click") answer = oracle::run<oracle::Click>(mode, input);
        if (record == "audio") answer = oracle::run<oracle::PreferredAudioInput>(mode, input);
        std::string escaped;
        for (char c : answer) {
            if (c == '\n')
                escaped += "\\n";
            else
                escaped += c;
        }
        std::cout << escaped << '\n';
    }
}

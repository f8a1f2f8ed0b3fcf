// The codec against Protocol Buffers' own Python library: the schema written from the Studio
// message tables (tests/zmk_studio_proto), compiled by protoc for python3-protobuf. Our request
// bytes equal the library's, and every response the library builds (or reads from hand-made bytes:
// unpacked lists, unknown groups, oneofs set twice) decodes to the same values, compared through
// the diagnostic text the library's reading is printed in.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "orvane_keyboard/zmk_studio_messages.hpp"
#include "platform/process.hpp"
#include "platform/testing/fakes.hpp"
#include "zmk_test_support.hpp"

namespace orvane::keyboard {
namespace {

// One line of the script's output, its four fields separated by tabs. A kind other than "request"
// is treated as a response, and the text "error" marks bytes the library refuses.
struct ZmkOracleLine {
    std::string kind, name, hex, text;
};

// Generates the Python modules with protoc, runs the script on them and splits what it prints.
// Failures are recorded with EXPECT because the function returns a value; a script that could not
// be started yields an empty list, which the counts at the end of the test then catch.
std::vector<ZmkOracleLine> zmk_oracle_lines() {
    // Declared first so that the directory outlives both processes: protoc writes the modules into
    // it and the script is given its path.
    platform::fakes::TempDir out;
    auto spawner = platform::make_process_spawner();
    const std::string dir = ZMK_STUDIO_PROTO_DIR;
    platform::ProcessRequest protoc;
    protoc.program = "protoc";
    protoc.args = {"-I", dir, "--python_out=" + out.path().string()};
    // protoc wants each file below an import path, so the names carry the same `dir` that is
    // passed with -I.
    for (const char* f : {"meta.proto", "core.proto", "behaviors.proto", "keymap.proto", "studio.proto"})
        protoc.args.push_back(dir + "/" + f);
    auto compiled = spawner->run(protoc);
    EXPECT_TRUE(compiled && compiled->succeeded()) << (compiled ? compiled->stderr_text : compiled.error().message());
    platform::ProcessRequest python;
    python.program = "/usr/bin/python3";
    python.args = {dir + "/oracle.py", out.path().string()};
    auto ran = spawner->run(python);
    EXPECT_TRUE(ran && ran->succeeded()) << (ran ? ran->stderr_text : ran.error().message());
    std::vector<ZmkOracleLine> lines;
    if (!ran) return lines;
    std::istringstream in(ran->stdout_text);
    std::string line;
    while (std::getline(in, line)) {
        ZmkOracleLine l;
        std::istringstream fields(line);
        std::getline(fields, l.kind, '\t');
        std::getline(fields, l.name, '\t');
        std::getline(fields, l.hex, '\t');
        // Read without a tab delimiter, so the text takes the rest of the line, tabs included.
        std::getline(fields, l.text);
        lines.push_back(std::move(l));
    }
    return lines;
}

TEST(ZmkStudioOracle, RequestsEncodeAsTheLibraryDoesAndResponsesDecodeToItsValues) {
    // Keyed by the names the script prints, so both sides must describe the same request. The id
    // 300 takes two varint bytes, ac 02, and behaviour -5 is zigzagged to 9.
    const std::map<std::string, ZmkRequest> requests{
        {"device_info", zmk_testing::request(1, ZmkCoreRequest{true})},
        {"list_behaviors", zmk_testing::request(2, ZmkBehaviorsRequest{ZmkListAllBehaviors{}})},
        {"behavior_details", zmk_testing::request(3, ZmkBehaviorsRequest{ZmkGetBehaviorDetailsRequest{3}})},
        {"behavior_details_zero", zmk_testing::request(0, ZmkBehaviorsRequest{ZmkGetBehaviorDetailsRequest{0}})},
        {"keymap", zmk_testing::request(4, ZmkKeymapRequest{ZmkGetKeymap{}})},
        {"save", zmk_testing::request(5, ZmkKeymapRequest{ZmkSaveChanges{}})},
        {"set_binding",
         zmk_testing::request(6, ZmkKeymapRequest{ZmkSetLayerBindingRequest{0, 5, ZmkBehaviorBinding{1, 4, 0}}})},
        {"set_binding_negative", zmk_testing::request(300, ZmkKeymapRequest{ZmkSetLayerBindingRequest{
                                                               7, -1, ZmkBehaviorBinding{-5, 0x070004, 0}}})},
        {"set_binding_zero",
         zmk_testing::request(0, ZmkKeymapRequest{ZmkSetLayerBindingRequest{0, 0, ZmkBehaviorBinding{}}})},
    };
    const auto lines = zmk_oracle_lines();
    std::size_t requests_seen = 0, responses_seen = 0;
    for (const auto& line : lines) {
        const auto bytes = zmk_testing::hex(line.hex);
        if (line.kind == "request") {
            ++requests_seen;
            const auto found = requests.find(line.name);
            // Stops the test on an unknown name, since the end iterator must not be dereferenced
            // below.
            ASSERT_NE(found, requests.end()) << line.name;
            EXPECT_EQ(encode_zmk_request(found->second), bytes) << line.name;
            continue;
        }
        ++responses_seen;
        auto decoded = decode_zmk_response(bytes);
        if (line.text == "error") {
            // For refused bytes only the refusal is compared, not the wording of the error.
            EXPECT_FALSE(decoded) << line.name << " is refused by the library";
            continue;
        }
        ASSERT_TRUE(decoded) << line.name << ": " << decoded.error().message();
        EXPECT_EQ(zmk_message_text(*decoded), line.text) << line.name;
    }
    // Without these counts an empty output would pass, as the loop would check nothing. The
    // request count also shows a map entry the script left out; responses have only a lower bound,
    // so the script can gain cases.
    EXPECT_EQ(requests_seen, requests.size());
    EXPECT_GE(responses_seen, 19u) << "every case of the oracle script came back";
}

}  // namespace
}  // namespace orvane::keyboard

/*
 * Runs small helpers against fixed inputs and answers: a firmware digest check, a hex pair parser,
 * capability values, URL base paths and the events of an SSE stream. The stream test carries one
 * receiver through empty, overrun, drained, failing and closed, so its steps depend on their
 * order, while the other tests are plain calls.
 */
#include "llm/small_services.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace orvane::llm {
namespace {

// Form is judged before equality: two equal digests of 63 or 65 characters still give this text.
const std::string kInvalid = "confirmed RX83154 firmware SHA-256 is invalid; refresh Settings";
const std::string kChanged =
    "RX83154 latest firmware changed after confirmation; refresh Settings and confirm the new image";

std::string check(std::string_view confirmed, std::string_view latest) {
    auto r = verify_confirmed_firmware_sha256(confirmed, latest);
    return r ? "ok" : r.error().message();
}

TEST(SmallServices, ConfirmedFirmwareDigest) {
    const std::string lower(64, 'a');
    const std::string upper(64, 'A');
    // The confirmed side is trimmed and its case folded before the comparison.
    EXPECT_EQ(check(upper + "\n", lower), "ok");
    EXPECT_EQ(check(std::string(63, 'a'), std::string(63, 'a')), kInvalid);
    EXPECT_EQ(check(std::string(65, 'a'), std::string(65, 'a')), kInvalid);
    EXPECT_EQ(check("", ""), kInvalid);
    EXPECT_EQ(check(std::string(63, 'a') + "g", std::string(63, 'a') + "g"), kInvalid);
    // The latest side is compared as it stands, so upper case or a trailing space there counts as
    // a change.
    EXPECT_EQ(check(lower, upper), kChanged);
    EXPECT_EQ(check(lower, lower + " "), kChanged);
}

TEST(SmallServices, HexIdPairs) {
    using Pair = std::optional<std::pair<std::uint16_t, std::uint16_t>>;
    // The first text decides. Each half is hex that must fit 16 bits, leading zeros aside: ff is
    // 255, while 10000 would be 65536 and fails. A plus sign is allowed, a minus sign is not.
    const struct {
        std::vector<std::string> texts;
        Pair expected;
    } rows[] = {
        {{"FF00:0001", "1:1"}, Pair({65280, 1})},
        {{"+c:+1"}, Pair({12, 1})},
        {{"000000ff:1"}, Pair({255, 1})},
        {{"10000:1"}, std::nullopt},
        {{"-1:1"}, std::nullopt},
        {{"1:"}, std::nullopt},
        {{":1"}, std::nullopt},
        {{"1:2:3"}, std::nullopt},
        {{"1"}, std::nullopt},
        {{"0x1:1"}, std::nullopt},
        {{}, std::nullopt},
        {{"zz", "1:1"}, std::nullopt},
        {{"+:1"}, std::nullopt},
        {{" 1:1"}, std::nullopt},
    };
    for (const auto& row : rows)
        EXPECT_EQ(parse_hex_id_pair(row.texts), row.expected) << (row.texts.empty() ? "" : row.texts[0]);
}

TEST(SmallServices, ZmkAndAndroidTv) {
    EXPECT_TRUE(zmk_keymap_capabilities("usb").keymap_writable);
    for (const char* t : {"bluetooth", "unknown"}) {
        const auto c = zmk_keymap_capabilities(t);
        EXPECT_FALSE(c.keymap_writable);
        EXPECT_EQ(c.key_count, 3);
        EXPECT_EQ(c.layer_count, 1);
        EXPECT_FALSE(c.note);
    }
    EXPECT_EQ(android_tv_protocol_id(), 2);
}

TEST(SmallServices, VoiceServerPaths) {
    EXPECT_EQ(voice_server_api_base_path("/api/chat/completions"), "/api/v1");
    EXPECT_EQ(voice_server_api_base_path("/voice//audio/speech"), "/voice/v1");
    EXPECT_EQ(voice_server_api_base_path("/proxy"), "/proxy/v1");
    EXPECT_EQ(voice_server_api_base_path(""), "/v1");
    // With a trailing slash the ending is not recognised, so just that slash goes.
    EXPECT_EQ(voice_server_api_base_path("/audio/speech/"), "/audio/speech/v1");
    EXPECT_EQ(find_v1_segment("/api/v1/x"), 4u);
    // A match needs no slash after it, and position 0 is a real find, unlike nullopt.
    EXPECT_EQ(find_v1_segment("/v1beta"), 0u);
    EXPECT_EQ(find_v1_segment("/V1"), std::nullopt);
}

struct Ev {
    std::string kind;
    bool writable = true;
};

TEST(SmallServices, LocalAgentEventStream) {
    async::BroadcastSender<Ev> sender(4);
    auto receiver = sender.subscribe();
    const std::function<std::string(const Ev&)> kind = [](const Ev& e) { return e.kind; };
    const std::function<Result<std::string>(const Ev&)> write = [](const Ev& e) -> Result<std::string> {
        if (!e.writable) return fail("boom");
        return "{\"kind\":\"" + e.kind + "\"}";
    };
    EXPECT_TRUE(std::holds_alternative<SsePending>(local_agent_sse_event(receiver, kind, write)));
    // Eleven events into room for four drop the oldest seven, which the reader learns once, before
    // the four that are left.
    for (int i = 0; i < 11; ++i) sender.send(Ev{"delta"});
    auto lagged = local_agent_sse_event(receiver, kind, write);
    EXPECT_EQ(std::get<SseEvent>(lagged), (SseEvent{"lagged", "7"}));
    EXPECT_EQ(std::get<SseEvent>(local_agent_sse_event(receiver, kind, write)),
              (SseEvent{"delta", "{\"kind\":\"delta\"}"}));
    for (int i = 0; i < 3; ++i) (void)local_agent_sse_event(receiver, kind, write);
    sender.send(Ev{"delta", false});
    // A write failure keeps the event's name and becomes a failed body.
    EXPECT_EQ(std::get<SseEvent>(local_agent_sse_event(receiver, kind, write)),
              (SseEvent{"delta", R"({"kind":"failed","message":"serialize local agent event: boom","turnId":""})"}));
    { auto gone = std::move(sender); }
    // The sender died with the scope above, so a drained receiver now gets the end where it got
    // pending before.
    EXPECT_TRUE(std::holds_alternative<SseEnd>(local_agent_sse_event(receiver, kind, write)));
}

}  // namespace
}  // namespace orvane::llm

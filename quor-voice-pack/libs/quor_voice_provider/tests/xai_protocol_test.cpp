#include <gtest/gtest.h>

#include "quor_voice_provider/xai_protocol.hpp"

namespace {
using namespace quor::voice;
using namespace quor::voice::xai;

TEST(XaiUrl, BaseAndQuery) {
    XaiSettings settings;
    for (const char* base : {"https://h/v1", "https://h/v1/", "https://h/v1//"}) {
        settings.base_url = base;
        EXPECT_EQ(build_xai_stt_url(settings, {}),
                  "wss://h/v1/stt?sample_rate=16000&encoding=pcm&interim_results=true&language=en");
    }
    settings.base_url = "http://h";
    settings.interim_results = false;
    settings.language = "zh CN&interim_results=true";
    EXPECT_EQ(build_xai_stt_url(settings, {}),
              "ws://h/stt?sample_rate=16000&encoding=pcm&interim_results=false"
              "&language=zh+CN%26interim_results%3Dtrue");
    settings.base_url = "h";
    EXPECT_TRUE(build_xai_stt_url(settings, {}).starts_with("h/stt?"));
}

TEST(XaiUrl, KeytermsFromHotwordsThenHints) {
    AsrSessionOptions options;
    options.hotwords = AsrHotwordList{{{"  alpha ", 0, 0}, {"beta", 0, 0}}, 0, 0.0f};
    options.text_hints = {{"k", "alpha"}, {"k", ""}, {"k", "gamma delta"}, {"k", "Alpha"}};
    const auto terms = collect_keyterms(options);
    EXPECT_EQ(terms, (std::vector<std::string>{"alpha", "beta", "gamma delta", "Alpha"}));
    XaiSettings settings;
    settings.base_url = "https://h/v1";
    EXPECT_TRUE(build_xai_stt_url(settings, {"alpha", "beta", "gamma delta"})
                    .ends_with("&keyterm=alpha&keyterm=beta&keyterm=gamma+delta"));
    EXPECT_EQ(form_urlencode("a&b"), "a%26b");
    EXPECT_EQ(form_urlencode("x/y"), "x%2Fy");
    EXPECT_EQ(form_urlencode("é*-._"), "%C3%A9*-._");
}

std::string describe(const std::expected<XaiEventOutcome, ProviderError>& outcome) {
    if (!outcome) return "error:" + outcome.error().display();
    std::string text = outcome->result == XaiResult::none      ? "none"
                       : outcome->result == XaiResult::partial ? "partial:" + outcome->text
                                                               : "final:" + outcome->text;
    if (outcome->ready) text += "+ready";
    if (outcome->done) text += "+done";
    return text;
}

TEST(XaiEvents, Interpretation) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"type":"transcript.partial","text":"hel"})", "partial:hel"},
        {R"({"type":"transcript.partial","text":"hel","is_final":true})", "final:hel"},
        {R"({"type":"transcript.partial"})", "partial:"},
        {R"({"type":"transcript.created"})", "none+ready"},
        {R"({"type":"transcript.done","text":"hello"})", "final:hello+done"},
        {R"({"type":"error","error":{"code":"c1","message":"bad"}})", "error:protocol error: xAI STT error c1: bad"},
        {R"({"type":"error","message":"m","error":{"code":"c1","message":"bad"}})",
         "error:protocol error: xAI STT error c1: m"},
        {R"({"type":"error"})", "error:protocol error: xAI STT error"},
        {R"({"type":"error","code":"c2"})", "error:protocol error: xAI STT error c2"},
        {R"({"type":"something.else","text":"x"})", "none"},
    };
    for (auto [text, expected] : cases) EXPECT_EQ(describe(interpret_xai_event(text)), expected) << text;

    // Each fault is reported, not thrown, with the text that names it.
    const std::pair<const char*, const char*> unreadable[] = {
        {R"({"type":"transcript.partial","text":null})", "invalid type for `text`"},
        {R"({"text":"x"})", "missing field `type`"},
        {R"({"type":7})", "invalid type for `type`"},
        {R"(["type"])", "expected an object"},
        {R"({"type":"x","is_final":"yes"})", "invalid type for `is_final`"},
        {R"({"type":"x","speech_final":1})", "invalid type for `speech_final`"},
        {R"({"type":"x","duration":"1s"})", "invalid type for `duration`"},
        {R"({"type":"error","code":5})", "invalid type for `code`"},
        {R"({"type":"error","message":[]})", "invalid type for `message`"},
        {R"({"type":"error","error":"bad"})", "invalid type for `error`"},
        {R"({"type":"error","error":{"message":1}})", "invalid type for `message`"},
        {"not json",
         "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error while "
         "parsing value - invalid literal; last read: 'no'"},
        {R"({"type":"x"} 1)",
         "[json.exception.parse_error.101] parse error at line 1, column 14: syntax error while "
         "parsing value - unexpected number literal; expected end of input"},
    };
    for (auto [text, expected] : unreadable) {
        auto outcome = interpret_xai_event(text);
        ASSERT_FALSE(outcome) << text;
        EXPECT_EQ(outcome.error().text(), std::string("xAI STT event parse: ") + expected) << text;
    }
}

}  // namespace

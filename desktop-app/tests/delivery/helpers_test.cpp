/*
 * Checks the small helpers that deliveries lean on: cancelling the floater from a shortcut,
 * trimming optional text, preparing polish context, resolving model ids and collecting names.
 * Cancelling reaches the rest of the program through FloaterCancelSeams, so each test fills in
 * only the functions its path calls. With a surface generation that path is dismissal, then the
 * keyboard fallback. Without one it is the agent delivery, then the voice process's decision.
 */
#include "delivery/helpers.hpp"

#include <gtest/gtest.h>

#include "log_capture.hpp"
#include "quor_provider_catalog/app_catalog.hpp"

namespace orvane::delivery {
namespace {

TEST(CancelVoiceFloaterShortcutState, WithAGeneration) {
    struct Case {
        const char* name;
        // True ends the cancellation. False and an error both go on to the fallback, and the error
        // is logged as well.
        Result<bool> dismissed;
        // Empty stands for a surface that is no longer current, and the answer is then false.
        std::optional<bool> fallback;
        bool answer;
        bool logged;
    };
    const Case cases[] = {
        {"terminal dismissed", true, false, true, false},
        {"fallback cancels", false, true, true, false},
        {"stale surface", false, std::nullopt, false, false},
        {"dismissal error, fallback still runs", fail("release failed"), true, true, true},
    };
    for (const auto& c : cases) {
        testing::LogCapture logs;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> fallbacks;
        FloaterCancelSeams seams;
        seams.dismiss_terminal_voice_surface = [&](std::uint64_t) { return c.dismissed; };
        seams.keyboard_fallback_if_surface_current = [&](std::uint64_t s, std::uint64_t v) {
            fallbacks.emplace_back(s, v);
            return c.fallback;
        };
        EXPECT_EQ(cancel_voice_floater_shortcut_state(seams, 12), c.answer) << c.name;
        // The first test rules out an error and the second reads the flag, so an error lands in
        // the else branch together with false. There the fallback must have run exactly once, with
        // generation 12 in both arguments.
        if (c.dismissed && *c.dismissed)
            EXPECT_TRUE(fallbacks.empty()) << c.name;
        else
            EXPECT_EQ(fallbacks, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{12, 12}})) << c.name;
        EXPECT_EQ(
            logs.starting_with("[Shortcut] Failed to dismiss terminal Voice surface before cancellation: ").size(),
            c.logged ? 1u : 0u)
            << c.name;
    }
}

TEST(CancelVoiceFloaterShortcutState, WithoutAGenerationTheDecisionAnswers) {
    // Walks the decisions by number: 5, 6 and 8 answer true, the others from 0 to 9 false.
    // Renumbering the enumeration therefore changes what this test expects.
    for (int value = 0; value <= 9; ++value) {
        const auto decision = static_cast<VoiceGestureDecision>(value);
        FloaterCancelSeams seams;
        seams.settle_agent_delivery_generation = [] { return false; };
        seams.escape_voice_process = [decision] { return decision; };
        EXPECT_EQ(cancel_voice_floater_shortcut_state(seams, std::nullopt), value == 5 || value == 6 || value == 8)
            << value;
    }
    FloaterCancelSeams settled;
    // A settled agent delivery answers at once. ADD_FAILURE only records the failure, so the next
    // lambda still has to return a value.
    settled.settle_agent_delivery_generation = [] { return true; };
    settled.escape_voice_process = [] {
        ADD_FAILURE() << "the voice process is not touched";
        return VoiceGestureDecision::Ignore;
    };
    EXPECT_TRUE(cancel_voice_floater_shortcut_state(settled, std::nullopt));
}

TEST(PolishPipelineContextTexts, BlankOriginalOrNoContextGivesNone) {
    EXPECT_FALSE(polish_pipeline_context_texts("t", "  ", "tpl", true));
    EXPECT_FALSE(polish_pipeline_context_texts("t", "o", "tpl", false));
    // Blankness is judged on the trimmed original, but the text is passed on with its spaces. The
    // original comes first in the result although it is the second argument.
    EXPECT_EQ(polish_pipeline_context_texts("t", " o ", "tpl", true), (PolishContextTexts{" o ", "t", "tpl"}));
}

TEST(TrimOptionalOwnedText, TrimsOrDrops) {
    EXPECT_EQ(trim_optional_owned_text(std::nullopt), std::nullopt);
    // Text that trims to nothing, U+3000 included, becomes no value, not an empty string.
    EXPECT_EQ(trim_optional_owned_text(" \u3000\n"), std::nullopt);
    EXPECT_EQ(trim_optional_owned_text("  a b "), "a b");
}

TEST(ResolveUpstreamModelId, UnknownProviderGivesTheTrimmedModel) {
    // A provider the catalog doesn't know is no error: the caller's model comes back trimmed, or
    // as an empty string when none was given.
    EXPECT_EQ(resolve_upstream_model_id("no-such-provider", "asr.transcribe", std::string(" model-x ")), "model-x");
    EXPECT_EQ(resolve_upstream_model_id("no-such-provider", "asr.transcribe", std::nullopt), "");
}

TEST(ResolveUpstreamModelId, CatalogModelsByAnyNameInAnyCase) {
    // Runs over the program's own catalog, so a newly added model is covered without touching the
    // test.
    const auto& catalog = quor::catalog::appcat::app_provider_catalog();
    for (const auto& provider : catalog.providers) {
        for (const auto& model : provider.models) {
            // Raises ASCII letters only, so "model-x" would become "MODEL-X" while digits and
            // dashes stay.
            std::string shouted = model.id;
            for (char& c : shouted)
                if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            // The expected value comes from a lookup with the catalog's own id, which has to
            // succeed before it is dereferenced.
            EXPECT_EQ(
                resolve_upstream_model_id(catalog, provider.id, model.capability, shouted),
                quor::catalog::appcat::find_provider_catalog_model(catalog, provider.id, model.capability, model.id)
                    ->upstream_model_id);
        }
    }
}

TEST(ProviderLacksChatStreamError, Text) {
    EXPECT_EQ(provider_lacks_chat_stream_error("acme").message(),
              "provider acme does not support llm.chat_stream in provider catalog");
}

TEST(PushUniqueNameIgnoringAsciiCase, KeepsTheFirstSpelling) {
    std::vector<std::string> names;
    // Whole names are compared, so "wezterm" is kept next to "wezterm-gui", while "WezTerm" is
    // dropped as a repeat.
    for (const char* name : {"wezterm-gui", "wezterm", "WezTerm"}) push_unique_name_ignoring_ascii_case(names, name);
    EXPECT_EQ(names, (std::vector<std::string>{"wezterm-gui", "wezterm"}));
    // Case folding stops at ASCII: the two spellings differ in their first letter and both stay,
    // giving 2 + 2 = 4 names.
    push_unique_name_ignoring_ascii_case(names, "Äpfel");
    push_unique_name_ignoring_ascii_case(names, "äpfel");
    EXPECT_EQ(names.size(), 4u);
}

}  // namespace
}  // namespace orvane::delivery

/*
 * Checks the voice dictionary from stored JSON to the hotwords built out of it. The first tests
 * read the current and the older form, from text and from a parsed tree, and fix which faults
 * refuse a whole dictionary. The merge test then combines the entries held before with those
 * requested, where ids and ranking come from the earlier entries. The last two rank the entries
 * into a list of at most 24 distinct phrases. All of them work on values in memory and share only
 * a small helper that builds entries.
 */
#include "voice_data/voice_dictionary.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <tuple>

namespace orvane::voice_data {
namespace {

// Sets only id and phrase and leaves the rest at the defaults, so a test states just the fields
// its case depends on.
VoiceDictionaryEntry term(std::string id, std::string phrase) {
    VoiceDictionaryEntry entry;
    entry.id = std::move(id);
    entry.phrase = std::move(phrase);
    return entry;
}

// The input's usage_count is not the key the reader knows, usageCount, so it is passed over and
// the count stays 0. A null boost reads as absent, and an absent boost is not written at all.
TEST(VoiceDictionaryForm, EntryReadsWithDefaultsAndWritesSevenKeys) {
    auto read = json::from_text<VoiceDictionaryConfig>(R"({"entries":[{"phrase":"x","boost":null,"usage_count":5}]})");
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(json::to_text(read->entries.at(0)),
              R"({"id":"","phrase":"x","enabled":true,"pinned":false,"usageCount":0,"rankScore":0.0,"sortOrder":0})");
    EXPECT_TRUE(json::from_text<VoiceDictionaryConfig>("{}")->entries.empty());
    // The phrase has no default: an entry without it fails the read, while a missing id becomes
    // empty.
    EXPECT_FALSE(json::from_text<VoiceDictionaryConfig>(R"({"entries":[{"id":"a"}]})"));
    // 2147483648 is one more than a signed 32-bit number holds; it is refused, not wrapped to a
    // negative count.
    EXPECT_FALSE(json::from_text<VoiceDictionaryConfig>(R"({"entries":[{"phrase":"a","usageCount":2147483648}]})"));
}

// The older dictionary under "voice_dictionary": each row a text, then the entries read (id,
// phrase, enabled, boost) or the start of the error. One faulty entry fails the whole dictionary.
TEST(LegacyVoiceDictionaryConfigForm, EntriesWithDefaultsOrOneFaultForAll) {
    using Entries = std::vector<std::tuple<std::string, std::string, bool, std::optional<float>>>;
    // An entry may be an object or an array in the order id, phrase, enabled, boost. A null boost
    // means none, but a null enabled is a fault, and unknown keys such as pinned are passed over.
    // The row with a good entry before a faulty one shows that the good one is not kept.
    const struct {
        std::string_view text;
        std::optional<Entries> entries;
        std::string_view error;
    } rows[] = {
        {R"({})", Entries{}, ""},
        {R"({"entries":[{"phrase":"Orvane"}]})", Entries{{"", "Orvane", true, std::nullopt}}, ""},
        {R"({"entries":[{"phrase":"a","boost":2}]})", Entries{{"", "a", true, 2.0f}}, ""},
        {R"({"entries":[{"phrase":"a","boost":1.5,"enabled":false,"id":"x"}]})", Entries{{"x", "a", false, 1.5f}}, ""},
        {R"({"entries":[{"phrase":"a","boost":null}]})", Entries{{"", "a", true, std::nullopt}}, ""},
        {R"({"entries":[["i","a",false,3]]})", Entries{{"i", "a", false, 3.0f}}, ""},
        {R"({"entries":[["i","a",false,null],{"phrase":"b","pinned":true}]})",
         Entries{{"i", "a", false, std::nullopt}, {"", "b", true, std::nullopt}}, ""},
        {R"({"entries":[{"phrase":"a"},{"id":"b"}]})", std::nullopt, "missing field `phrase`"},
        {R"({"entries":[["i"]]})", std::nullopt,
         "invalid length 1, expected struct LegacyVoiceDictionaryEntry with 4 elements"},
        // From text a surplus element stands where the entry should have ended.
        {R"({"entries":[["i","a",true,1,5]]})", std::nullopt, "trailing characters"},
        {R"({"entries":[{"phrase":"a","enabled":null}]})", std::nullopt, "invalid type: null, expected a boolean"},
        {R"({"entries":[{"phrase":"a","boost":"2"}]})", std::nullopt, "invalid type: string \"2\""},
        {R"({"entries":[{"phrase":"a","phrase":"b"}]})", std::nullopt, "duplicate field `phrase`"},
        {R"({"entries":null})", std::nullopt, "invalid type: null, expected a sequence"},
    };
    for (const auto& row : rows) {
        auto read = json::from_text<LegacyVoiceDictionaryConfig>(row.text);
        // No entries marks a row that must fail; an empty list is a read that succeeds with
        // nothing in it.
        if (!row.entries) {
            ASSERT_FALSE(read) << row.text;
            EXPECT_TRUE(read.error().message().starts_with(row.error)) << read.error().message();
            continue;
        }
        ASSERT_TRUE(read) << row.text << ": " << read.error().message();
        // Gathered into tuples so that one comparison covers the number of entries, their order
        // and all four fields.
        Entries got;
        for (const auto& e : read->entries) got.emplace_back(e.id, e.phrase, e.enabled, e.boost);
        EXPECT_EQ(got, *row.entries) << row.text;
    }
}

// Both dictionaries also read from an array whose one position holds the entries.
TEST(VoiceDictionaryConfigForm, ArrayShapes) {
    // An empty outer array leaves the entries at their default, an empty list, and so does an
    // array holding an empty one. A second position is an error even when it is empty itself.
    const struct {
        std::string_view tree;
        std::optional<std::vector<std::string>> phrases;  // none when it fails
        std::string_view error;                           // a part of the error text
    } rows[] = {
        {"[]", std::vector<std::string>{}, ""},
        {"[[]]", std::vector<std::string>{}, ""},
        {R"([[{"phrase":"a"},{"phrase":"b"}]])", std::vector<std::string>{"a", "b"}, ""},
        {"[null]", std::nullopt, "invalid type: null"},
        {R"(["a"])", std::nullopt, "invalid type: string"},
        {"[[],[]]", std::nullopt, "fewer elements in array"},
        {R"([[{"id":"x"}]])", std::nullopt, "missing field `phrase`"},
    };
    for (const auto& row : rows) {
        // These rows go through an already parsed tree, not text. The wording of a fault depends
        // on that path: a surplus element here is "fewer elements in array", where the text reader
        // above says "trailing characters".
        const auto tree = nlohmann::json::parse(row.tree);
        auto current = json::from_value<VoiceDictionaryConfig>(tree);
        auto legacy = json::from_value<LegacyVoiceDictionaryConfig>(tree);
        if (!row.phrases) {
            ASSERT_FALSE(current) << row.tree;
            ASSERT_FALSE(legacy) << row.tree;
            EXPECT_NE(current.error().message().find(row.error), std::string::npos) << current.error().message();
            EXPECT_NE(legacy.error().message().find(row.error), std::string::npos) << legacy.error().message();
            continue;
        }
        ASSERT_TRUE(current) << row.tree << ": " << current.error().message();
        ASSERT_TRUE(legacy) << row.tree << ": " << legacy.error().message();
        std::vector<std::string> current_phrases, legacy_phrases;
        for (const auto& e : current->entries) current_phrases.push_back(e.phrase);
        for (const auto& e : legacy->entries) legacy_phrases.push_back(e.phrase);
        EXPECT_EQ(current_phrases, *row.phrases) << row.tree;
        EXPECT_EQ(legacy_phrases, *row.phrases) << row.tree;
    }
}

// Each case passes the entries held before and the ones requested, then checks the merged list.
// Phrases are matched after white space is collapsed, with letter case kept; a match carries over
// the earlier id and ranking.
TEST(VoiceDictionaryMerge, Cases) {
    // The earlier entry in several cases. Its pin, count and boost differ from the defaults, so a
    // merge that lost them would show.
    auto alpha = term("a", "alpha");
    alpha.pinned = true;
    alpha.usage_count = 7;
    alpha.boost = 2.0f;
    struct Case {
        std::string name;
        std::vector<VoiceDictionaryEntry> previous, requested;
        std::function<void(const std::vector<VoiceDictionaryEntry>&)> check;
    };
    auto spaced = term("", "  deep   learning ");
    // Same id, other phrase: the earlier entry is renamed rather than joined by a second one.
    auto renamed = term("a", "alfa");
    // Carries another id and trailing spaces, so only the collapsed phrase can tie it to alpha.
    auto boosted = term("x", "alpha  ");
    boosted.boost = 1.5f;
    auto huge = term("", "huge");
    huge.boost = std::numeric_limits<float>::infinity();
    // Asks for values a request does not get to set; the merge must answer with an enabled entry
    // whose ranking starts from nothing.
    auto ignored = term("", "fresh");
    ignored.enabled = false;
    ignored.pinned = true;
    ignored.usage_count = 9;
    ignored.sort_order = 5;
    const Case cases[] = {
        {"new entry",
         {},
         {spaced},
         [](const auto& r) {
             ASSERT_EQ(r.size(), 1u);
             EXPECT_EQ(r[0].phrase, "deep learning");
             // The request had no id, so one is made; 36 is the length of a UUID with its hyphens.
             EXPECT_EQ(r[0].id.size(), 36u);
             EXPECT_EQ(json::to_text(r[0]).find("boost"), std::string::npos);
         }},
        {"blank dropped, positions without gap",
         {},
         {term("", "   "), term("", "b"), term("", "c")},
         [](const auto& r) {
             ASSERT_EQ(r.size(), 2u);
             // Positions are numbered after the blank entry is dropped, so "b" gets 0 and not 1.
             EXPECT_EQ(r[0].sort_order, 0);
             EXPECT_EQ(r[1].sort_order, 1);
         }},
        {"requested ranking ignored",
         {},
         {ignored},
         [](const auto& r) {
             EXPECT_TRUE(r[0].enabled);
             EXPECT_FALSE(r[0].pinned);
             EXPECT_EQ(r[0].usage_count, 0);
             EXPECT_EQ(r[0].sort_order, 0);
         }},
        {"same phrase keeps id and ranking",
         {alpha},
         {boosted},
         [](const auto& r) {
             ASSERT_EQ(r.size(), 1u);
             EXPECT_EQ(r[0].id, "a");
             EXPECT_TRUE(r[0].pinned);
             EXPECT_EQ(r[0].usage_count, 7);
             // Ranking stays with the earlier entry, but a boost given in the request replaces the
             // old 2.0. The next case gives none and keeps the old one.
             EXPECT_EQ(r[0].boost, 1.5f);
         }},
        {"same phrase keeps old boost",
         {alpha},
         {term("x", "alpha")},
         [](const auto& r) { EXPECT_EQ(r[0].boost, 2.0f); }},
        {"left out is disabled",
         {term("a", "alpha"), term("b", "beta")},
         {term("", "beta")},
         [](const auto& r) {
             // Leaving an entry out of the request does not delete it: alpha stays in the list,
             // switched off.
             ASSERT_EQ(r.size(), 2u);
             EXPECT_EQ(r[0].phrase, "alpha");  // both at position 0: phrase order
             EXPECT_FALSE(r[0].enabled);
             EXPECT_TRUE(r[1].enabled);
         }},
        {"rename by id",
         {alpha},
         {renamed},
         [](const auto& r) {
             // One entry only: the old phrase does not stay behind as a disabled entry. The count
             // of 7 belonged to that phrase, so the new one starts at 0.
             ASSERT_EQ(r.size(), 1u);
             EXPECT_EQ(r[0].phrase, "alfa");
             EXPECT_EQ(r[0].usage_count, 0);
         }},
        {"case matters",
         {term("a", "Alpha")},
         {term("", "alpha")},
         [](const auto& r) {
             // "Alpha" stays as the entry left out and "alpha" is new. Capitals sort first at
             // equal positions, so index 1 is the new one, which must not take over the id "a".
             ASSERT_EQ(r.size(), 2u);
             EXPECT_NE(r[1].id, "a");
         }},
        {"infinite boost dropped", {}, {huge}, [](const auto& r) { EXPECT_FALSE(r[0].boost); }},
    };
    // An ASSERT that fails inside a check leaves only that lambda, so the remaining cases still
    // run; the trace says which case a failure belongs to.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.check(normalize_voice_dictionary_entries(c.previous, c.requested));
    }
}

TEST(VoiceHotwords, RankedDistinctAtMostTwentyFour) {
    std::vector<VoiceDictionaryEntry> thirty;
    for (int i = 0; i < 30; ++i) thirty.push_back(term(std::to_string(i), "p" + std::to_string(i)));
    EXPECT_EQ(build_voice_hotwords(thirty)->size(), 24u);
    // With nothing to offer the result is absent, not an empty list. The same holds below, where
    // the entries are all disabled or blank.
    EXPECT_FALSE(build_voice_hotwords({}));
    auto off = term("o", "off");
    off.enabled = false;
    EXPECT_FALSE(build_voice_hotwords({off, term("b", "  ")}));

    auto pinned = term("p", "pinned");
    pinned.pinned = true;
    auto ranked = term("r", "ranked");
    ranked.rank_score = 9;
    auto used = term("u", "used");
    used.last_used_at = "2026-01-02T00:00:00+00:00";
    auto used_earlier = term("e", "earlier");
    used_earlier.last_used_at = "2026-01-01T00:00:00+00:00";
    // Collapses to the same phrase as plain. It comes last in the input and wins by its score of
    // 1, so a merge that kept the first spelling it met would lose the boost.
    auto spaced = term("s1", "Foo  bar");
    spaced.boost = 3.0f;
    spaced.rank_score = 1;
    auto plain = term("s2", "Foo bar");
    auto words = build_voice_hotwords({plain, used_earlier, used, ranked, pinned, spaced});
    ASSERT_TRUE(words);
    std::vector<std::string> phrases;
    for (const auto& w : *words) phrases.push_back(w.phrase);
    // The pin comes first, then scores 9 and 1, then the two without a score, the later use ahead.
    // Six entries give five phrases because plain is folded into the better-ranked spelling.
    EXPECT_EQ(phrases, (std::vector<std::string>{"pinned", "ranked", "Foo bar", "used", "earlier"}));
    EXPECT_EQ(words->at(2).boost, 3.0f);  // the higher-ranked of the two spellings
}

// The hotword list's cases, one row each: what goes in, the phrases that come out in order.
TEST(VoiceHotwords, RankingAndDedupeTable) {
    // Builds an entry and lets the caller change the fields that matter, so each row of the table
    // fits in one expression.
    auto with = [](std::string phrase, auto&& change) {
        auto entry = term("", std::move(phrase));
        change(entry);
        return entry;
    };
    auto plain = [&](std::string phrase) { return term("", std::move(phrase)); };
    std::vector<VoiceDictionaryEntry> thirty, disabled_pinned_and_thirty;
    std::vector<std::string> first_24;
    for (int i = 0; i < 30; ++i) {
        char name[8];
        // The entries rank equal, so phrase order decides which 24 stay. Two digits keep that
        // order the same as the number order; without the padding "w10" would come before "w2".
        std::snprintf(name, sizeof name, "w%02d", i);
        thirty.push_back(plain(name));
        if (i < 24) first_24.emplace_back(name);
    }
    disabled_pinned_and_thirty = thirty;
    // Would lead the list by its pin and its score if it were enabled. The expected list is still
    // the full first 24, so it neither appears nor uses up a place.
    disabled_pinned_and_thirty.insert(disabled_pinned_and_thirty.begin(), with("off", [](auto& e) {
                                          e.enabled = false;
                                          e.pinned = true;
                                          e.rank_score = 100;
                                      }));
    std::vector<VoiceDictionaryEntry> blank_first{plain(" \t ")};
    // One blank and 24 real phrases: if the blank were dropped only after the cut to 24, "w23"
    // would be missing.
    blank_first.insert(blank_first.end(), thirty.begin(), thirty.begin() + 24);
    using Phrases = std::optional<std::vector<std::string>>;
    // In the row that tries the whole order, each entry differs from the defaults in one field.
    // f-a and f-b come before e-order2 although the phrases alone would put e first, which shows
    // that the position is compared before the phrase.
    const struct {
        const char* name;
        std::vector<VoiceDictionaryEntry> entries;
        Phrases expected;
    } rows[] = {
        {"thirty give 24", thirty, first_24},
        {"disabled never, even pinned", disabled_pinned_and_thirty, first_24},
        {"white-space twins: the better-ranked one",
         {plain("deep learning "), with("deep  learning", [](auto& e) { e.rank_score = 2; })},
         Phrases({"deep learning"})},
        {"letter case makes two", {plain("Rust"), plain("rust")}, Phrases({"Rust", "rust"})},
        {"pinned before a higher score",
         {with("scored", [](auto& e) { e.rank_score = 9; }), with("pinned", [](auto& e) { e.pinned = true; })},
         Phrases({"pinned", "scored"})},
        {"a blank phrase takes no place", blank_first, first_24},
        {"all disabled: absent", {with("a", [](auto& e) { e.enabled = false; })}, std::nullopt},
        {"score, then use, then last use, then order, then phrase",
         {with("e-order2", [](auto& e) { e.sort_order = 2; }), with("f-b", [](auto& e) { e.sort_order = 1; }),
          with("f-a", [](auto& e) { e.sort_order = 1; }),
          with("c-new", [](auto& e) { e.last_used_at = "2026-05-02T00:00:00+00:00"; }),
          with("d-old", [](auto& e) { e.last_used_at = "2026-05-01T00:00:00+00:00"; }),
          with("b-used", [](auto& e) { e.usage_count = 3; }), with("a-score", [](auto& e) { e.rank_score = 0.5; })},
         Phrases({"a-score", "b-used", "c-new", "d-old", "f-a", "f-b", "e-order2"})},
        {"negative zero ranks below zero (total order)",
         {with("minus", [](auto& e) { e.rank_score = -0.0; }), with("plus", [](auto& e) { e.rank_score = 0.0; })},
         Phrases({"plus", "minus"})},
    };
    for (const auto& row : rows) {
        auto words = build_voice_hotwords(row.entries);
        // Stays unset when no list is returned, so a row that expects an absent result would not
        // pass with an empty list.
        Phrases phrases;
        if (words) {
            phrases.emplace();
            for (const auto& w : *words) phrases->push_back(w.phrase);
        }
        EXPECT_EQ(phrases, row.expected) << row.name;
    }
    // The boost travels unchanged, absent stays absent.
    auto boosted = build_voice_hotwords({with("b", [](auto& e) { e.boost = 1.25f; }), plain("n")});
    // "b" sorts before "n", so the boosted entry is at index 0. 1.25 is exact in a float, which
    // makes the plain comparison sound.
    EXPECT_EQ(boosted->at(0).boost, 1.25f);
    EXPECT_FALSE(boosted->at(1).boost);
}

}  // namespace
}  // namespace orvane::voice_data

/*
 * Checks how a focused application is turned into a delivery profile, from catalog bytes to the
 * resolved record. Text passes through `parse_delivery_profile_catalog`, and match keys go through
 * `normalize_profile_match_text`. `resolve_voice_delivery_profile` then looks a target up in the
 * built-in profiles and, when given one, a `UserDeliveryProfiles` that reads a catalog file from a
 * directory. The file-based tests share a pattern: write a catalog into a `TempDir`, resolve a
 * target, change the file and resolve again with the same object. The last test runs one set of
 * files and targets through a Python script as well and compares the two answers line by line.
 */
#include "delivery/profiles.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "log_capture.hpp"

namespace orvane::delivery {
namespace {

namespace fs = std::filesystem;

// Gives a test its own directory and deletes it, with everything in it, at the end of the scope.
// Declare it before the `UserDeliveryProfiles` that reads from it, so that the reader is destroyed
// first.
class TempDir {
public:
    TempDir() {
        // `mkdtemp` overwrites the six X characters in place, so the pattern has to be a writable
        // string and not a literal.
        std::string pattern = (fs::temp_directory_path() / "delivery-profiles-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        // The `error_code` overload reports a failed removal through `ec` instead of throwing,
        // because an exception leaving a destructor would end the whole test program.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }
    fs::path write(std::string_view name, std::string_view text) const {
        const fs::path file = path_ / name;
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // a reader sees the full text as soon as `write` returns. Binary mode keeps the CRLF line
        // ends of the built-in catalog as they are. Writing a name a second time replaces the
        // earlier content.
        std::ofstream(file, std::ios::binary) << text;
        return file;
    }

private:
    fs::path path_;
};

// Builds a target from the two fields that profile matching is tested on. The executable path and
// the process id stay empty.
FocusedAppIdentity app(std::optional<std::string> identity, std::optional<std::string> name) {
    return FocusedAppIdentity{std::move(identity), std::move(name), std::nullopt, std::nullopt};
}

// Reduces a resolution to the profile id so that tests can compare it in one line; no match
// becomes `nullopt`. A null `user` means that the built-in profiles alone are searched.
std::optional<std::string> resolved_id(UserDeliveryProfiles* user, const std::optional<FocusedAppIdentity>& target) {
    auto profile = resolve_voice_delivery_profile(user, target);
    return profile ? std::optional(profile->id) : std::nullopt;
}

TEST(BuiltinCatalog, TextIsTheShippedBytes) {
    const std::string_view text = builtin_delivery_profile_catalog_text();
    // The size counts the carriage returns too, so a conversion of the catalog to bare LF fails
    // here as well as below. An intended edit of the catalog has to update this number.
    EXPECT_EQ(text.size(), 2103u);
    // Every line ends in CRLF and there is no bare LF.
    std::size_t lf = 0, crlf = 0;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n') {
            ++lf;
            // The `i > 0` test keeps a line feed at the very start from reading before the text.
            // Such a line feed raises `lf` alone, and the counts then differ.
            if (i > 0 && text[i - 1] == '\r') ++crlf;
        }
    EXPECT_EQ(lf, crlf);
    EXPECT_TRUE(text.ends_with("\r\n"));
}

TEST(BuiltinCatalog, HoldsTheSixProfilesInOrder) {
    const auto& profiles = builtin_delivery_profiles();
    // Stops the test on a wrong count, since the loop and the checks after it index up to
    // `profiles[5]`.
    ASSERT_EQ(profiles.size(), 6u);
    const std::array<std::string_view, 6> ids = {"codex_desktop", "chat_message",      "email_message",
                                                 "apple_notes",   "obsidian_markdown", "notes_document"};
    for (std::size_t i = 0; i < ids.size(); ++i) {
        EXPECT_EQ(profiles[i].id, ids[i]);
        EXPECT_FALSE(profiles[i].plan.smart_key_id);
    }
    EXPECT_EQ(profiles[0].prompt_hint,
              "Target is Codex Desktop. Keep coding-agent commands compact. Preserve Agent slash commands like "
              "`/<command> <text>` as a single typed payload.");
    // The definitions keep names as the catalog spells them, with capitals and spaces. A
    // comparison with a target therefore has to normalise both sides.
    EXPECT_EQ(profiles[3].match.app_names, (std::vector<std::string>{"Apple Notes", "Notes", "备忘录"}));
    EXPECT_EQ(profiles[3].plan.kind, DeliveryProfilePlanKind::AppleNotesNative);
    EXPECT_EQ(profiles[4].match.bundle_ids, (std::vector<std::string>{"md.obsidian", "Obsidian.exe"}));
    EXPECT_TRUE(profiles[1].match.bundle_ids.empty());
    EXPECT_EQ(profiles[5].label, "Notes Or Document");
}

TEST(NormalizeProfileMatchText, TrimsLowersAsciiAndJoinsWords) {
    EXPECT_EQ(normalize_profile_match_text("  Microsoft Teams "), "microsoft_teams");
    EXPECT_EQ(normalize_profile_match_text("Obsidian.exe"), "obsidian.exe");
    EXPECT_EQ(normalize_profile_match_text("my-editor"), "my_editor");
    EXPECT_EQ(normalize_profile_match_text("备忘录"), "备忘录");
    // The ideographic space and the no-break space are trimmed from the ends. `B` is lowered, but
    // `Ä` stays a capital because it is not ASCII.
    EXPECT_EQ(normalize_profile_match_text("\u3000ÄB\u00a0"), "Äb");
}

// The key normalisation's table: only the ends lose their white space (every White_Space
// character), only ASCII letters are lowered, and each space or hyphen-minus is one underscore.
TEST(NormalizeProfileMatchText, KeyTable) {
    struct Case {
        std::string_view given;
        std::string_view normal;
    };
    // Separators are not merged: in `a - b` the space, the hyphen and the second space each give
    // an underscore, hence `a___b`. A tab or no-break space inside the text stays, as in
    // `Slack\tApp`, and so do the Unicode hyphen U+2010 and the en dash U+2013. Text made only of
    // white space becomes empty.
    const Case cases[] = {
        {"Microsoft Teams", "microsoft_teams"},
        {" Google Docs\t", "google_docs"},
        {"com.apple.Notes", "com.apple.notes"},
        {"Obsidian.exe", "obsidian.exe"},
        {"a - b", "a___b"},
        {"-x-", "_x_"},
        {"\u00c4PFEL", "\u00c4pfel"},
        {"Apple\u00a0Notes", "apple\u00a0notes"},
        {"Slack\tApp", "slack\tapp"},
        {" \t\r\n\v\f", ""},
        {"", ""},
        {"\u0085\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000Zed\u00a0", "zed"},
        {"A\u2010B\u2013C", "a\u2010b\u2013c"},
        {"snake_case.Name-1", "snake_case.name_1"},
    };
    for (const Case& c : cases) {
        const std::string once = normalize_profile_match_text(c.given);
        EXPECT_EQ(once, c.normal) << c.given;
        // Normalising a key again must change nothing, so keys and raw names can be passed through
        // the same function. It holds for `-x-` because the outer underscores of `_x_` are not
        // white space and survive the second trim.
        EXPECT_EQ(normalize_profile_match_text(once), once) << c.given;
    }
}

TEST(ResolvedDeliveryProfile, MatchRecordOfADefinition) {
    DeliveryProfileDefinition definition;
    definition.id = "notes";
    definition.label = "Notes";
    definition.prompt_hint = "hint";
    definition.match.app_names = {"Notes"};
    definition.match.bundle_ids = {"com.apple.notes"};
    definition.plan.kind = DeliveryProfilePlanKind::AppleNotesNative;
    // Resolving flattens the definition: the plan's kind and smart key move up into the record
    // itself, and the match lists are not part of what is checked. A plan without a smart key
    // leaves `system_smart_key_id` empty.
    const ResolvedDeliveryProfile plain = resolve_definition(definition);
    EXPECT_EQ(plain.id, "notes");
    EXPECT_EQ(plain.label, "Notes");
    EXPECT_EQ(plain.prompt_hint, "hint");
    EXPECT_EQ(plain.plan_kind, DeliveryProfilePlanKind::AppleNotesNative);
    EXPECT_FALSE(plain.system_smart_key_id);
    definition.plan.kind = DeliveryProfilePlanKind::SystemSmartKey;
    definition.plan.smart_key_id = "sk-2";
    EXPECT_EQ(resolve_definition(definition).system_smart_key_id, "sk-2");
}

TEST(ResolveVoiceDeliveryProfile, BuiltinMatches) {
    struct Case {
        std::optional<FocusedAppIdentity> target;
        std::optional<std::string> id;
    };
    // A non-blank identity does not always rule out the name. `Codex.exe` with the name `Codex`
    // finds nothing, because the Codex profile lists bundle ids and this is not one of them.
    // `slack.exe` with `Slack` still gives `chat_message`, whose bundle id list is empty. An
    // identity of only spaces counts as absent, so the name `Codex` decides there. `Slack -
    // general` has the key `slack___general` and still reaches `chat_message`.
    const Case cases[] = {
        {app("  COM.APPLE.NOTES ", std::nullopt), "apple_notes"},
        {app("Obsidian.exe", std::nullopt), "obsidian_markdown"},
        {app(std::nullopt, "Microsoft Teams"), "chat_message"},
        {app(std::nullopt, "microsoft-teams"), "chat_message"},
        {app(std::nullopt, "Gmail"), "email_message"},
        {app(std::nullopt, "Slack - general"), "chat_message"},
        {app("Codex.exe", "Codex"), std::nullopt},
        {app("   ", "Codex"), "codex_desktop"},
        {app("slack.exe", "Slack"), "chat_message"},
        {app(std::nullopt, std::nullopt), std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(resolved_id(nullptr, c.target), c.id) << describe_focused_target(c.target);
}

TEST(ResolvedDeliveryProfile, JsonFormKeepsKeyOrderAndLeavesOutMissingSmartKey) {
    auto codex = resolve_voice_delivery_profile(nullptr, app("com.openai.codex", std::nullopt));
    ASSERT_TRUE(codex);
    // The comparison is on the text, so key order matters, and a missing smart key must leave no
    // `null` entry behind. The hint is pasted in raw, which works only while it holds no character
    // that JSON escapes, such as a double quote or a backslash.
    EXPECT_EQ(resolved_profile_json_text(*codex), R"({"id":"codex_desktop","label":"Codex Desktop","prompt_hint":")" +
                                                      codex->prompt_hint + R"(","plan_kind":"plain"})");
    // In the struct the smart key comes before the plan kind, while the JSON form writes it last.
    ResolvedDeliveryProfile smart{"keys", "Keys", "hint", "sk-1", DeliveryProfilePlanKind::SystemSmartKey};
    EXPECT_EQ(
        resolved_profile_json_text(smart),
        R"({"id":"keys","label":"Keys","prompt_hint":"hint","plan_kind":"system_smart_key","system_smart_key_id":"sk-1"})");
}

TEST(ParseDeliveryProfileCatalog, ReadingRules) {
    struct Case {
        std::string text;
        std::string error_part;  // empty: reads
    };
    // A profile that lacks only its `plan`, so each case below can add the part it is about. Used
    // alone it fails with the missing `plan`.
    const std::string ok_head = "profiles:\n  - id: a\n    label: A\n    prompt_hint: h\n";
    // An empty document reads as a catalog, and an empty `match:` is accepted, but an empty
    // `plan:` is not, since it lacks `kind`. Kinds are case-sensitive: `Plain` is refused. The
    // snake_case and camelCase spellings of a match list are one field, so using both is a
    // duplicate. In these cases the error gives the camelCase spelling whichever came first:
    // `appNames` comes second in its case, `bundleIds` first in its own.
    const Case cases[] = {
        {"", ""},
        {"# only a comment\n", ""},
        {ok_head + "    plan:\n      kind: plain\n", ""},
        {ok_head + "    match:\n    plan:\n      kind: plain\n", ""},
        {ok_head + "    plan:\n      kind: Plain\n", "unknown variant `Plain`"},
        {ok_head + "    plan:\n      kind: fancy\n", "unknown variant `fancy`"},
        {ok_head + "    plan:\n", "missing field `kind`"},
        {ok_head, "missing field `plan`"},
        {"profiles:\n  - label: A\n    plan: {kind: plain}\n", "missing field `id`"},
        {ok_head + "    match:\n      app_names: [x]\n      appNames: [y]\n    plan: {kind: plain}\n",
         "duplicate field `appNames`"},
        {ok_head + "    match:\n      bundleIds: [x]\n      bundle_ids: [y]\n    plan: {kind: plain}\n",
         "duplicate field `bundleIds`"},
        {ok_head + "    id: b\n    plan: {kind: plain}\n", "duplicate field `id`"},
        {"profiles:\n  - - id\n", "invalid type"},
        {"profiles: []\n---\nprofiles: []\n", "more than one document"},
    };
    for (const auto& c : cases) {
        auto parsed = parse_delivery_profile_catalog(c.text);
        if (c.error_part.empty()) {
            // The streamed message is evaluated only when the check fails, so `error()` is not
            // called on a successful parse.
            EXPECT_TRUE(parsed) << c.text << ": " << parsed.error().message();
        } else {
            // Has to be an ASSERT: the next line calls `error()`, which is there to read only
            // after a failed parse.
            ASSERT_FALSE(parsed) << c.text;
            EXPECT_NE(parsed.error().message().find(c.error_part), std::string::npos) << parsed.error().message();
        }
    }
}

TEST(ParseDeliveryProfileCatalog, AliasesAreFollowedAndSmartKeyIsRead) {
    // `names` is not a catalog field and is passed over, yet its anchor still supplies
    // `app_names`. Inside the plan the key is read from `smart_key_id`; `system_smart_key_id`, the
    // spelling of the JSON form, has no effect.
    const std::string text =
        "names: &names [\"My Editor\", Other]\n"
        "profiles:\n"
        "  - id: editor\n    label: Editor\n    prompt_hint: h\n"
        "    match:\n      app_names: *names\n"
        "    plan:\n      kind: system_smart_key\n      smart_key_id: sk-9\n      system_smart_key_id: ignored\n";
    auto parsed = parse_delivery_profile_catalog(text);
    ASSERT_TRUE(parsed) << parsed.error().message();
    ASSERT_EQ(parsed->profiles.size(), 1u);
    EXPECT_EQ(parsed->profiles[0].match.app_names, (std::vector<std::string>{"My Editor", "Other"}));
    EXPECT_EQ(parsed->profiles[0].plan.smart_key_id, "sk-9");
}

TEST(ParseDeliveryProfileCatalog, TooDeepNestingFails) {
    std::string deep = "profiles:\n  - id: a\n    label: A\n    prompt_hint: h\n    plan: {kind: plain}\n    x: ";
    // The 200 opening brackets are all closed again, so the text is balanced and it is the depth
    // alone that stops the parse.
    deep += std::string(200, '[') + std::string(200, ']') + "\n";
    auto parsed = parse_delivery_profile_catalog(deep);
    ASSERT_FALSE(parsed);
    EXPECT_NE(parsed.error().message().find("recursion limit exceeded"), std::string::npos);
}

TEST(UserDeliveryProfiles, AddsProfilesButNeverReplacesBuiltins) {
    TempDir dir;
    dir.write(kUserDeliveryProfileFileName,
              "profiles:\n"
              "  - id: chat_message\n    label: Mine\n    prompt_hint: mine\n"
              "    match: {app_names: [Slack, Zed]}\n    plan: {kind: plain}\n"
              "  - id: my_editor\n    label: My Editor\n    prompt_hint: edit\n"
              "    match: {appNames: [My Editor]}\n    plan: {kind: system_smart_key, smart_key_id: k1}\n");
    UserDeliveryProfiles user(dir.path());
    EXPECT_EQ(resolved_id(&user, app(std::nullopt, "Slack")), "chat_message");
    // The id cannot tell the two profiles apart, as both are `chat_message`. The label can: the
    // built-in one says `Chat Message`, the user's says `Mine`.
    EXPECT_EQ(resolve_voice_delivery_profile(&user, app(std::nullopt, "Slack"))->label, "Chat Message");
    // The user copy of chat_message is dropped as a whole, Zed included.
    EXPECT_EQ(resolved_id(&user, app(std::nullopt, "Zed")), std::nullopt);
    // The catalog's `My Editor` and the target's `my-editor` meet at the same key, `my_editor`.
    auto mine = resolve_voice_delivery_profile(&user, app(std::nullopt, "my-editor"));
    ASSERT_TRUE(mine);
    EXPECT_EQ(mine->id, "my_editor");
    EXPECT_EQ(mine->system_smart_key_id, "k1");
    EXPECT_EQ(mine->plan_kind, DeliveryProfilePlanKind::SystemSmartKey);
    // Without the user catalog only the built-ins answer.
    EXPECT_EQ(resolved_id(nullptr, app(std::nullopt, "my-editor")), std::nullopt);
}

TEST(UserDeliveryProfiles, BadOversizedOrMissingFilesLeaveTheBuiltins) {
    TempDir dir;
    UserDeliveryProfiles user(dir.path());
    // No file has been written yet, and a missing catalog leaves the built-ins working. `Zed` is
    // in none of them, so in this test it would resolve only if a user profile were taken in.
    EXPECT_EQ(resolved_id(&user, app(std::nullopt, "Gmail")), "email_message");
    EXPECT_EQ(resolved_id(&user, app(std::nullopt, "Zed")), std::nullopt);

    // One unknown plan kind makes the catalog invalid, so its profile for `Zed` is not used, while
    // `Gmail` still reaches its built-in.
    dir.write(kUserDeliveryProfileFileName,
              "profiles:\n  - id: z\n    label: Z\n    prompt_hint: h\n"
              "    match: {app_names: [Zed]}\n    plan: {kind: fancy}\n");
    EXPECT_EQ(resolved_id(&user, app(std::nullopt, "Zed")), std::nullopt);
    EXPECT_EQ(resolved_id(&user, app(std::nullopt, "Gmail")), "email_message");

    // The profile itself is valid and would match `Zed`. The filler sits in a trailing YAML
    // comment and alone is as long as the limit, so the file exceeds it and size is the only
    // ground for refusing it.
    std::string big =
        "profiles:\n  - id: z\n    label: Z\n    prompt_hint: h\n"
        "    match: {app_names: [Zed]}\n    plan: {kind: plain}\n#";
    big += std::string(kMaxUserProfileFileBytes, 'x') + "\n";
    dir.write(kUserDeliveryProfileFileName, big);
    EXPECT_EQ(resolved_id(&user, app(std::nullopt, "Zed")), std::nullopt);

    dir.write(kUserDeliveryProfileFileName, "\xff\xfe not utf-8");
    EXPECT_EQ(resolved_id(&user, app(std::nullopt, "Zed")), std::nullopt);
}

TEST(UserDeliveryProfiles, EditsTakeEffectAtTheNextResolution) {
    TempDir dir;
    // The object is created before the file exists and is kept through every step, so each result
    // below shows what it picks up from disk at resolution time.
    UserDeliveryProfiles user(dir.path());
    const auto file = dir.write(kUserDeliveryProfileFileName,
                                "profiles:\n  - id: z\n    label: Z\n    prompt_hint: h\n"
                                "    match: {app_names: [Zed]}\n    plan: {kind: plain}\n");
    EXPECT_EQ(resolved_id(&user, app(std::nullopt, "Zed")), "z");
    dir.write(kUserDeliveryProfileFileName,
              "profiles:\n  - id: zz\n    label: Z\n    prompt_hint: h\n"
              "    match: {app_names: [Zed]}\n    plan: {kind: plain}\n");
    // A new stamp, whatever the file system's time resolution.
    fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(5));
    EXPECT_EQ(resolved_id(&user, app(std::nullopt, "Zed")), "zz");
    // Removing the file must also drop the profile read from it earlier.
    fs::remove(file);
    EXPECT_EQ(resolved_id(&user, app(std::nullopt, "Zed")), std::nullopt);
}

TEST(UserDeliveryProfiles, BadFileWarnsOncePerChange) {
    // Declared before the first resolution so that it is already capturing when the warning is
    // logged.
    testing::LogCapture logs;
    TempDir dir;
    UserDeliveryProfiles user(dir.path());
    const auto file = dir.write(kUserDeliveryProfileFileName, "profiles:\n  - id: z\n");
    EXPECT_EQ(resolved_id(&user, app(std::nullopt, "Zed")), std::nullopt);
    // The second resolution meets the same unchanged file and must not log again; the count of one
    // below covers both calls.
    EXPECT_EQ(resolved_id(&user, app(std::nullopt, "Zed")), std::nullopt);
    const std::string_view prefix = "[VoiceDeliveryProfile] Ignoring invalid user profile catalog: ";
    ASSERT_EQ(logs.starting_with(prefix).size(), 1u);
    EXPECT_EQ(logs.starting_with(prefix)[0], std::string(prefix) + "missing field `label` at line 2 column 5");
    dir.write(kUserDeliveryProfileFileName, "profiles:\n  - id: zz\n");
    fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(5));
    EXPECT_EQ(resolved_id(&user, app(std::nullopt, "Zed")), std::nullopt);
    EXPECT_EQ(logs.starting_with(prefix).size(), 2u);
}

// The same files and targets through PyYAML and a plain reading of the matching rules.
TEST(ResolveVoiceDeliveryProfile, AgreesWithThePythonOracle) {
    // Without the interpreter the test is reported as skipped, not as passed.
    if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "no /usr/bin/python3";
    TempDir dir;
    // Writing out the embedded text lets the script read the same catalog bytes that the C++ side
    // uses.
    const auto builtin = dir.write("builtin.yaml", builtin_delivery_profile_catalog_text());
    // Covers the awkward entries: `notes_document` repeats a built-in id, and the blank texts in
    // `appNames` and `bundle_ids` normalise to an empty key. The file has the name and place that
    // `UserDeliveryProfiles` looks for, so both sides read this one copy.
    const auto user_file = dir.write(kUserDeliveryProfileFileName,
                                     "profiles:\n"
                                     "  - id: notes_document\n    label: X\n    prompt_hint: x\n"
                                     "    match: {app_names: [Zed]}\n    plan: {kind: plain}\n"
                                     "  - id: code\n    label: Code\n    prompt_hint: c\n"
                                     "    match:\n      appNames: [Code, \"\", \" \"]\n    plan: {kind: plain}\n"
                                     "  - id: term\n    label: Term\n    prompt_hint: t\n"
                                     "    match:\n      app_names: [Terminal]\n      bundle_ids: [xterm, \" \"]\n"
                                     "    plan: {kind: plain}\n");
    const nlohmann::json targets = nlohmann::json::parse(R"([
        {"identity": null, "name": "Visual Studio Code"}, {"identity": "XTERM", "name": null},
        {"identity": "other", "name": "Terminal"}, {"identity": null, "name": "Terminal"},
        {"identity": null, "name": "Zed"}, {"identity": "com.apple.Notes", "name": "Slack"},
        {"identity": " ", "name": "WhatsApp Desktop"}, {"identity": "md.obsidian", "name": null},
        {"identity": null, "name": "备忘录"}, {"identity": null, "name": "Google  Docs"},
        {"identity": null, "name": "Superhuman mail"}, {"identity": "Obsidian.EXE", "name": "Notion"},
        {"identity": null, "name": null}, {"identity": "", "name": "Notes"}
    ])");
    // Each argument stands in single quotes for the shell that `popen` starts, so a name added to
    // `targets` must not contain an apostrophe. `dump()` without an indent keeps the JSON on one
    // line.
    const std::string command = "/usr/bin/python3 '" + std::string(ORVANE_DELIVERY_TEST_DIR) + "/profile_oracle.py' '" +
                                builtin.string() + "' '" + user_file.string() + "' '" + targets.dump() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    std::array<char, 256> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe)) output += buffer.data();
    // The output is read to its end before `pclose`, which waits for the script and returns its
    // status. Anything but 0 stops the test before partial output is compared.
    ASSERT_EQ(::pclose(pipe), 0) << output;

    UserDeliveryProfiles user(dir.path());
    std::istringstream lines(output);
    std::string expected;
    for (const auto& t : targets) {
        // The script prints one line per target in the same order; too few lines end the test
        // here.
        ASSERT_TRUE(std::getline(lines, expected));
        std::optional<FocusedAppIdentity> target;
        // With both values null the target itself stays absent, which differs from a target whose
        // fields are empty.
        if (!t["identity"].is_null() || !t["name"].is_null())
            target = app(t["identity"].is_null() ? std::nullopt : std::optional(t["identity"].get<std::string>()),
                         t["name"].is_null() ? std::nullopt : std::optional(t["name"].get<std::string>()));
        // A dash stands for no match in the script's output.
        EXPECT_EQ(resolved_id(&user, target).value_or("-"), expected) << t.dump();
    }
}

}  // namespace
}  // namespace orvane::delivery

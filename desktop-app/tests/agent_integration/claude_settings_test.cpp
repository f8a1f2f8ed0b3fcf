/*
 * Checks how allow rules get into a Claude settings file. Rules are derived from a tool input's
 * prefix, merged into a JSON tree in memory, and written to disk through an edit that keeps the
 * rest of the file. The early tests take the in-memory steps one by one; the AddClaudeAllowRules
 * tests cover the file itself: backup, mode, number values, links and concurrent writers. Results
 * on disk are mostly read back with Python, so that they do not depend on the library that wrote
 * them.
 */
#include "agent_integration/claude_settings.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "agent_integration/config_file_editor.hpp"
#include "platform/process.hpp"
#include "file_text.hpp"
#include "platform/testing/fakes.hpp"

namespace orvane::agent_integration {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using platform::fakes::TempDir;

using testing_support::slurp;

// The file as Python's own JSON reader sees it, written back compactly with sorted keys.
std::string python_view(const fs::path& file) {
    // A second parser shows that the output is valid JSON for other readers too. Sorting and
    // compact separators remove layout differences, and print() adds the newline that the expected
    // texts end with. If Python cannot be started, the check below fails and an empty text is
    // returned.
    auto spawner = platform::make_process_spawner();
    platform::ProcessRequest request;
    request.program = "/usr/bin/python3";
    request.args = {"-c",
                    "import json,sys; print(json.dumps(json.load(open(sys.argv[1])), sort_keys=True, "
                    "separators=(',',':')))",
                    file.string()};
    auto outcome = spawner->run(request);
    EXPECT_TRUE(outcome && outcome->succeeded()) << (outcome ? outcome->stderr_text : outcome.error().message());
    return outcome ? outcome->stdout_text : "";
}

// Rules are trimmed before they are compared, but elements already in the list are taken
// literally, so " Bash(ls)" does not count as "Bash(ls)". Comparison respects case, and the number
// 1 is not the text "1".
TEST(ClaudeSettingsAllowList, Cases) {
    struct Case {
        std::string name;
        json settings;
        std::vector<std::string> rules;
        // `true` means at least one rule was appended. `false` does not promise an untouched tree:
        // with blank rules only, an empty "allow" list is still created.
        std::variant<bool, std::string> outcome;  // added, or the error
        json after;
    };
    const Case cases[] = {
        {"no permissions yet",
         json::object(),
         {"Bash(npm)", "Bash(npm *)"},
         true,
         json{{"permissions", {{"allow", {"Bash(npm)", "Bash(npm *)"}}}}}},
        {"trimmed rule already there",
         json{{"permissions", {{"allow", {"Bash(ls)"}}}}},
         {"  Bash(ls)\t"},
         false,
         json{{"permissions", {{"allow", {"Bash(ls)"}}}}}},
        {"existing elements are not trimmed",
         json{{"permissions", {{"allow", {" Bash(ls)"}}}}},
         {"Bash(ls)"},
         true,
         json{{"permissions", {{"allow", {" Bash(ls)", "Bash(ls)"}}}}}},
        {"case differs",
         json{{"permissions", {{"allow", {"bash(ls)"}}}}},
         {"Bash(ls)"},
         true,
         json{{"permissions", {{"allow", {"bash(ls)", "Bash(ls)"}}}}}},
        {"same rule twice in one call",
         json::object(),
         {"Bash(x)", "Bash(x)"},
         true,
         json{{"permissions", {{"allow", {"Bash(x)"}}}}}},
        {"blank rules only", json::object(), {"", "  "}, false, json{{"permissions", {{"allow", json::array()}}}}},
        {"other elements stay",
         json{{"permissions", {{"allow", {1, nullptr}}, {"deny", {"x"}}}}},
         {"1"},
         true,
         json{{"permissions", {{"allow", {1, nullptr, "1"}}, {"deny", {"x"}}}}}},
        {"root not an object",
         json::array(),
         {"a"},
         std::string("Claude settings must be a JSON object"),
         json::array()},
        {"permissions an array",
         json{{"permissions", json::array()}},
         {"a"},
         std::string("Claude settings permissions must be a JSON object"),
         json{{"permissions", json::array()}}},
        {"allow an object",
         json{{"permissions", {{"allow", json::object()}}}},
         {"a"},
         std::string("Claude settings permissions.allow must be an array"),
         json{{"permissions", {{"allow", json::object()}}}}},
    };
    for (const auto& c : cases) {
        // The function edits its argument in place, so each case works on a copy.
        json settings = c.settings;
        auto result = claude_settings_allow_list(settings, c.rules);
        if (std::holds_alternative<bool>(c.outcome)) {
            ASSERT_TRUE(result.has_value()) << c.name;
            EXPECT_EQ(*result, std::get<bool>(c.outcome)) << c.name;
        } else {
            ASSERT_FALSE(result.has_value()) << c.name;
            EXPECT_EQ(result.error().message(), std::get<std::string>(c.outcome)) << c.name;
        }
        // Checked for the error cases as well: a refused call must leave the tree as it was.
        EXPECT_EQ(settings, c.after) << c.name;
    }
}

// The prefix may come under three key spellings, as a text or a list of words, and a value of the
// wrong type is passed over for the next spelling. One word such as "npm" gives two rules, the
// bare command and the command with arguments. Several words give one rule with a trailing star:
// "git" and " status " are trimmed and joined to "git status", then become "Bash(git status*)".
// Text already in rule form is kept, and an existing star is not doubled. The wide space U+3000
// also separates words.
TEST(ClaudeAllowRulesFromInput, PrefixForms) {
    struct Case {
        std::optional<json> input;
        std::vector<std::string> rules;
    };
    const Case cases[] = {
        {std::nullopt, {}},
        {json("npm"), {}},
        {json{{"prefix_rule", "npm"}}, {"Bash(npm)", "Bash(npm *)"}},
        {json{{"prefixRule", {"git", " status "}}}, {"Bash(git status*)"}},
        {json{{"prefix_rule", 5}, {"prefix-rule", "ls"}}, {"Bash(ls)", "Bash(ls *)"}},
        {json{{"prefix_rule", "Bash(npm run:*)"}}, {"Bash(npm run:*)"}},
        {json{{"prefix_rule", "rm*"}}, {"Bash(rm*)"}},
        {json{{"prefix_rule", {"", 3}}}, {}},
        {json{{"prefix_rule", "a\u3000b"}}, {"Bash(a\u3000b*)"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(claude_allow_rules_from_input(c.input), c.rules) << (c.input ? c.input->dump() : "none");
    }
}

TEST(StripClaudePrefixRuleKeys, OnlyForClaude) {
    const json input{{"prefix_rule", "npm"}, {"answers", json::object()}};
    // The provider name is trimmed and compared without regard to case.
    EXPECT_EQ(strip_claude_prefix_rule_keys(" Claude-Code ", input), (json{{"answers", json::object()}}));
    // When the prefix was the only member, nothing worth sending remains and the result is nullopt
    // rather than an empty object.
    EXPECT_EQ(strip_claude_prefix_rule_keys("claude", json{{"prefixRule", "x"}}), std::nullopt);
    EXPECT_EQ(strip_claude_prefix_rule_keys("codex", input), input);
    // A null input is a value and stays null; it is not turned into an absent one.
    EXPECT_EQ(strip_claude_prefix_rule_keys("claude-code", json(nullptr)), json(nullptr));
    EXPECT_EQ(strip_claude_prefix_rule_keys("claude-code", std::nullopt), std::nullopt);
}

TEST(ClaudeSettingsPath, UnderTheHomeDirectory) {
    EXPECT_EQ(claude_settings_path(fs::path("/home/u")).value(), fs::path("/home/u/.claude/settings.json"));
    EXPECT_EQ(claude_settings_path(std::nullopt).error().message(), "Claude settings home directory is unavailable");
}

TEST(AddClaudeAllowRules, NewFileOtherMembersAndReadBack) {
    TempDir home;
    const fs::path file = home.path() / ".claude" / "settings.json";
    const std::vector<std::string> npm = claude_allow_rules_from_input(json{{"prefix_rule", "npm"}});
    // The `.claude` folder does not exist yet either, so the call has to create it along with the
    // file.
    ASSERT_TRUE(add_claude_allow_rules(file, npm).value());
    EXPECT_EQ(slurp(file),
              "{\n  \"permissions\": {\n    \"allow\": [\n      \"Bash(npm)\",\n      \"Bash(npm *)\"\n    ]\n  }\n}");
    EXPECT_EQ(python_view(file), R"j({"permissions":{"allow":["Bash(npm)","Bash(npm *)"]}})j"
                                 "\n");
    EXPECT_FALSE(fs::exists(file.string() + ".quor-pallo-backup"));  // nothing was there before
    const auto written = fs::last_write_time(file);
    // `false` reports that both rules were there already. The unchanged modification time shows
    // the file was left alone, not rewritten with equal content.
    EXPECT_FALSE(add_claude_allow_rules(file, npm).value());  // present already: not written again
    EXPECT_EQ(fs::last_write_time(file), written);

    // The temporary stream closes at the end of the statement, so the text is fully on disk before
    // it is read below.
    std::ofstream(file)
        << R"({"statusLine":{"type":"command"},"hooks":{"Stop":[]},"permissions":{"deny":["x"]},"n":1.5})";
    const std::string before = slurp(file);
    const std::vector<std::string> rule{"Bash(ls)"};
    ASSERT_TRUE(add_claude_allow_rules(file, rule).value());
    EXPECT_EQ(
        python_view(file),
        R"j({"hooks":{"Stop":[]},"n":1.5,"permissions":{"allow":["Bash(ls)"],"deny":["x"]},"statusLine":{"type":"command"}})j"
        "\n");
    // The backup is a byte copy of the file before the edit, in the user's own layout and key
    // order.
    EXPECT_EQ(slurp(file.string() + ".quor-pallo-backup"), before);
    struct stat st {};
    ASSERT_EQ(::stat((file.string() + ".quor-pallo-backup").c_str(), &st), 0);
    // Only the owner may read or write the copy.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(AddClaudeAllowRules, BadFilesStayByteIdentical) {
    TempDir home;
    const fs::path file = home.path() / "settings.json";
    struct Case {
        std::string content;
        std::string error_start;
    };
    // An empty file is refused as a parse error here, unlike a missing one, which is created.
    const Case cases[] = {
        {"", "parse Claude settings: "},
        {"{\"a\": ", "parse Claude settings: "},
        {R"({"permissions":"all"})", "Claude settings permissions must be a JSON object"},
        {R"([1,2])", "Claude settings must be a JSON object"},
    };
    const std::vector<std::string> rule{"Bash(ls)"};
    for (const auto& c : cases) {
        std::ofstream(file, std::ios::trunc) << c.content;
        auto result = add_claude_allow_rules(file, rule);
        ASSERT_FALSE(result.has_value()) << c.content;
        EXPECT_TRUE(result.error().message().starts_with(c.error_start)) << result.error().message();
        EXPECT_EQ(slurp(file), c.content);
        EXPECT_FALSE(fs::exists(file.string() + ".quor-pallo-backup"));
    }
}

// An allow rule changes only the allow list: the file keeps its permissions, and its numbers keep
// their values; one the editor cannot write back exactly refuses the edit and leaves the file.
TEST(AddClaudeAllowRules, TheRestOfTheFileKeepsItsModeAndItsNumbers) {
    TempDir home;
    const fs::path file = home.path() / "settings.json";
    const std::vector<std::string> rule{"Bash(ls)"};
    auto mode_of = [](const fs::path& path) {
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0);
        // The mask also covers the set-id and sticky bits, so a change in those would show up too.
        return st.st_mode & 07777;
    };
    for (const unsigned mode : {0644u, 0640u, 0600u}) {
        fs::remove(file);
        // 9007199254740993 is 2^53 + 1, which a double cannot hold: read as one, it would come
        // back ending in 992. The other numbers may change their spelling but not their value, as
        // with 1e5 and 100000.0.
        std::ofstream(file) << R"({"a":9007199254740993,"b":0.1,"c":1e5,"d":-2.50,"e":[1E+2,-0]})";
        // Set explicitly, because the mode of a newly created file depends on the process umask.
        ASSERT_EQ(::chmod(file.c_str(), mode), 0);
        ASSERT_TRUE(add_claude_allow_rules(file, rule).value()) << std::oct << mode;
        EXPECT_EQ(mode_of(file), mode) << std::oct << mode;
        EXPECT_EQ(
            python_view(file),
            R"j({"a":9007199254740993,"b":0.1,"c":100000.0,"d":-2.5,"e":[100.0,0],"permissions":{"allow":["Bash(ls)"]}})j"
            "\n");
    }
    // The first number does not fit in 64 bits, and the other two have more digits than a double
    // can keep. Each would silently change if it were written back.
    for (const std::string number :
         {"12345678901234567890123", "0.10000000000000000000001", "-1.00000000000000000001e3"}) {
        fs::remove(file);
        // The loop above left a backup at this path, which would make the last check of this loop
        // fail.
        fs::remove(file.string() + ".quor-pallo-backup");
        // The same digits also stand inside a string, and a key contains an escaped quote. Text in
        // strings is not a number, and a scan of the file must not take that quote for the key's
        // end.
        const std::string content = R"({"key \"12": ")" + number + R"(", "big": )" + number + R"(, "mode": 1})";
        std::ofstream(file) << content;
        ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
        auto result = add_claude_allow_rules(file, rule);
        ASSERT_FALSE(result.has_value()) << number;
        EXPECT_EQ(result.error().message(),
                  "write Claude settings: the number " + number +
                      " in the file cannot be written back exactly; the file was left as it is");
        EXPECT_EQ(slurp(file), content);
        EXPECT_EQ(mode_of(file), 0640u);
        EXPECT_FALSE(fs::exists(file.string() + ".quor-pallo-backup"));
    }
}

TEST(AddClaudeAllowRules, ALinkedFileIsEditedAtItsTarget) {
    TempDir home;
    fs::create_directories(home.path() / "dotfiles");
    fs::create_directories(home.path() / ".claude");
    const fs::path target = home.path() / "dotfiles" / "claude.json";
    std::ofstream(target) << "{}";
    const fs::path link = home.path() / ".claude" / "settings.json";
    // A relative target is resolved from the link's own folder, not from the working directory.
    fs::create_symlink("../dotfiles/claude.json", link);
    const std::vector<std::string> rule{"Bash(make)"};
    ASSERT_TRUE(add_claude_allow_rules(link, rule).value());
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(python_view(target), R"j({"permissions":{"allow":["Bash(make)"]}})j"
                                   "\n");
    // The backup lies beside the real file, under the target's name, and not beside the link.
    EXPECT_EQ(slurp(home.path() / "dotfiles" / "claude.json.quor-pallo-backup"), "{}");
}

// Neither writer finds a file at first, so creating it is part of the race. If one of them read
// the list, waited, and then wrote its old view back, the other's rule would vanish.
TEST(AddClaudeAllowRules, TwoWriterProcessesLoseNothing) {
    TempDir home;
    const fs::path file = home.path() / "settings.json";
    auto spawner = platform::make_process_spawner();
    platform::ProcessRequest a{.program = CLAUDE_SETTINGS_WRITER, .args = {file.string(), "a", "40"}};
    platform::ProcessRequest b{.program = CLAUDE_SETTINGS_WRITER, .args = {file.string(), "b", "40"}};
    auto first = spawner->start(a);
    auto second = spawner->start(b);
    ASSERT_TRUE(first && second);
    auto done_a = (*first)->wait_for(std::chrono::minutes(2));
    auto done_b = (*second)->wait_for(std::chrono::minutes(2));
    ASSERT_TRUE(done_a && done_b);
    EXPECT_EQ(done_a->exit_code, 0);
    EXPECT_EQ(done_b->exit_code, 0);
    const json settings = json::parse(slurp(file));
    const auto& allow = settings["permissions"]["allow"];
    // Two writers with 40 rules each make 80. The size rules out duplicates and extras, while the
    // loop below names any rule that was lost.
    EXPECT_EQ(allow.size(), 80u);
    for (int n = 0; n < 40; ++n) {
        for (std::string tag : {"a", "b"}) {
            const std::string rule = "Bash(" + tag + "-" + std::to_string(n) + ")";
            EXPECT_NE(std::find(allow.begin(), allow.end(), rule), allow.end()) << rule;
        }
    }
}

}  // namespace
}  // namespace orvane::agent_integration

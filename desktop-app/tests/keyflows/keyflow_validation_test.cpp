// The keyflow checks by their own texts: each kind's limits at and past their edges, key pairing
// per list, the expanded-step count, placeholders, and the address check against Node's WHATWG
// URL parser on the same table.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

#include "base/json/record.hpp"
#include "keyflows/catalog.hpp"
#include "keyflows/validation.hpp"
#include "platform/testing/fakes.hpp"

namespace orvane::keyflows {
namespace {

// Runs keyflows through the validator and compares its answers as whole texts, so a reworded
// refusal has to be changed here too. In the table tests a JSON step list becomes a Keyflow with a
// good id and name, and refusal_of turns the check into one string, "ok" or the refusal. The other
// tests call the step counter, the placeholder rendering, the address check and the built-in
// catalog directly. Two of them take their expected values from outside programs, date and Node,
// and the one for local time changes TZ for the whole process and puts it back.
Keyflow keyflow_of_steps(const std::string& steps_json) {
    auto steps =
        json::from_value<std::vector<KeyflowStep>>(nlohmann::json::parse(steps_json), kStoredKeyflowReadOptions);
    EXPECT_TRUE(steps) << steps_json << ": " << (steps ? "" : steps.error().message());
    Keyflow keyflow;
    keyflow.id = "keyflow-test";
    keyflow.name = "test";
    if (steps) keyflow.steps = std::move(*steps);
    return keyflow;
}

// On failure the error is a single text, so a keyflow with several faults is reported by whichever
// check comes first. The tables rely on that order.
std::string refusal_of(const Keyflow& keyflow) {
    auto checked = validate_keyflow(keyflow);
    return checked ? std::string("ok") : checked.error();
}

// A valid app identity, for cases that are about something other than the app.
const std::string kApp = R"({"displayName":"Editor"})";

// Joins copies with commas and adds none at the end, so the result fits between brackets: three
// copies of x give x,x,x and zero copies give an empty text.
std::string repeated(const std::string& step, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += (i ? "," : "") + step;
    return out;
}

struct StepCase {
    std::string steps;
    std::string expected;
};

TEST(KeyflowValidation, EachKindIsCheckedAtAndPastItsLimitsWithItsOwnText) {
    std::string wide;
    // Each "é" takes two bytes in UTF-8, so this text has 4000 characters in 8000 bytes. It passes
    // and one more letter is refused, which shows that the limit counts characters.
    for (int i = 0; i < 4000; ++i) wide += "é";
    // The expanded count takes a repeat's body times its count and does not count the repeat
    // itself: 20 times 10 is 200 and passes, and one wait in front makes 201. Of an if_frontmost
    // only the longer branch counts, since a run takes one of them: branches of 150 and 100 give
    // 150, and a repeat of 2 times 25 adds 50, which is 200 again. Adding both branches would give
    // 300 and a refusal.
    const std::vector<StepCase> cases = {
        {R"([{"type":"comment","text":"only a note"}])", "ok"},
        {"[]", "Keyflow must include at least one step"},
        {R"([{"type":"wait","millis":0},{"type":"wait","millis":30000}])", "ok"},
        {R"([{"type":"wait","millis":30001}])", "wait must be 30000ms or less"},
        {R"([{"type":"wake_app","app":)" + kApp + R"(,"timeoutMs":0}])", "wake_app timeout must be greater than 0ms"},
        {R"([{"type":"wake_app","app":)" + kApp + R"(,"timeoutMs":30001}])",
         "wake_app timeout must be 30000ms or less"},
        {R"([{"type":"wake_app","app":)" + kApp + R"(,"timeoutMs":1,"waitMs":0}])", "ok"},
        {R"([{"type":"wake_app","app":)" + kApp + R"(,"timeoutMs":1,"waitMs":30001}])",
         "wake_app wait must be 30000ms or less"},
        {R"([{"type":"wake_app","app":{"displayName":"  "},"timeoutMs":5}])",
         "Keyflow app step requires an app identity"},
        {R"([{"type":"wake_app","app":{"windowsAppUserModelId":"x"},"timeoutMs":5}])", "ok"},
        {R"([{"type":"verify_frontmost","app":)" + kApp + R"(,"titleKeywords":[" "],"timeoutMs":5}])",
         "verify_frontmost title keywords cannot be empty"},
        {R"([{"type":"send_system_hotkey","shortcut":"Ctrl+C","timeoutMs":1,"debounceMs":30001}])",
         "send_system_hotkey debounce must be 30000ms or less"},
        {R"([{"type":"send_system_hotkey","shortcut":"Ctrl+C","timeoutMs":0}])",
         "send_system_hotkey timeout must be greater than 0ms"},
        {R"([{"type":"ensure_input_method","inputSourceId":" ","timeoutMs":5}])", "inputSourceId is required"},
        {R"([{"type":"ensure_input_method","inputSourceId":"pinyin","timeoutMs":5,"waitMs":30001}])",
         "ensure_input_method wait must be 30000ms or less"},
        {R"([{"type":"comment","text":")" + std::string(501, 'c') + R"("}])",
         "comment text must be 500 characters or less"},
        {R"([{"type":"type_text","text":" "}])", "type_text text is required"},
        {R"([{"type":"type_text","text":")" + wide + R"("}])", "ok"},
        {R"([{"type":"type_text","text":")" + wide + R"(e"}])", "type_text text must be 4000 characters or less"},
        {R"([{"type":"type_text","text":"{{Date}}"}])", "type_text text variable token is not supported: {{Date}}"},
        {R"([{"type":"type_text","text":"{{date"}])", "type_text text variable token is not closed"},
        {R"([{"type":"type_text","text":"done }} {{datetime}}"}])", "ok"},
        {R"([{"type":"delivery_text_prefix","text":""}])", "delivery_text_prefix text is required"},
        {R"([{"type":"delivery_text_suffix","text":")" + std::string(4001, 's') + R"("}])",
         "delivery_text_suffix text must be 4000 characters or less"},
        {R"([{"type":"clipboard_text","text":")" + std::string(8001, 'c') + R"("}])",
         "clipboard_text text must be 8000 characters or less"},
        {R"([{"type":"clipboard_text","text":"{{clipboard}}"}])", "ok"},
        {R"([{"type":"open_url","url":"ftp://example.com/"}])", "open_url scheme is not supported: ftp"},
        {R"([{"type":"open_url","url":"ftp://x/{{date}}"}])", "ok"},
        {R"([{"type":"open_url","url":"https://)" + std::string(2041, 'a') + R"("}])",
         "open_url url must be 2048 characters or less"},
        {R"([{"type":"mouse_click","button":"left","clicks":1},{"type":"mouse_click","button":"left","clicks":10}])",
         "ok"},
        {R"([{"type":"mouse_click","button":"left","clicks":0}])", "mouse_click clicks must be between 1 and 10"},
        {R"([{"type":"mouse_click","button":"left","clicks":11}])", "mouse_click clicks must be between 1 and 10"},
        {R"([{"type":"mouse_scroll","axis":"vertical","amount":-100},{"type":"mouse_scroll","axis":"vertical","amount":100}])",
         "ok"},
        {R"([{"type":"mouse_scroll","axis":"vertical","amount":0}])",
         "mouse_scroll amount must be between -100 and 100, excluding 0"},
        {R"([{"type":"mouse_scroll","axis":"vertical","amount":-2147483648}])",
         "mouse_scroll amount must be between -100 and 100, excluding 0"},
        {R"([{"type":"repeat","count":1,"steps":[{"type":"wait","millis":1}]}])",
         "repeat count must be between 2 and 20"},
        {R"([{"type":"repeat","count":21,"steps":[{"type":"wait","millis":1}]}])",
         "repeat count must be between 2 and 20"},
        {R"([{"type":"repeat","count":2,"steps":[]}])", "repeat steps must include at least one step"},
        {R"([{"type":"repeat","count":2,"steps":[{"type":"repeat","count":2,"steps":[{"type":"wait","millis":1}]}]}])",
         "repeat nesting depth must be 1 or less"},
        {R"([{"type":"repeat","count":2,"steps":[{"type":"if_frontmost","app":)" + kApp +
             R"(,"timeoutMs":5,"thenSteps":[{"type":"wait","millis":1}],"elseSteps":[]}]}])",
         "if_frontmost nesting depth must be 1 or less"},
        {R"([{"type":"if_frontmost","app":)" + kApp + R"(,"timeoutMs":5,"thenSteps":[],"elseSteps":[]}])",
         "if_frontmost must include at least one branch step"},
        {R"([{"type":"repeat","count":20,"steps":[)" + repeated(R"({"type":"wait","millis":1})", 10) + "]}]", "ok"},
        {R"([{"type":"wait","millis":1},{"type":"repeat","count":20,"steps":[)" +
             repeated(R"({"type":"wait","millis":1})", 10) + "]}]",
         "Keyflow expanded steps must be 200 or less"},
        {R"([{"type":"if_frontmost","app":)" + kApp + R"(,"timeoutMs":5,"thenSteps":[)" +
             repeated(R"({"type":"wait","millis":1})", 150) + R"(],"elseSteps":[)" +
             repeated(R"({"type":"wait","millis":1})", 100) + "]},{" + R"("type":"repeat","count":2,"steps":[)" +
             repeated(R"({"type":"wait","millis":1})", 25) + "]}]",
         "ok"},
        // A whole run waits two minutes at most, however its waits are spread: Ctrl held down
        // through 198 waits of 30 s would be held for 100 minutes.
        {"[" + repeated(R"({"type":"wait","millis":30000})", 4) + "]", "ok"},
        {R"([{"type":"key_event","key":"Ctrl","event":"down"},)" + repeated(R"({"type":"wait","millis":30000})", 198) +
             R"(,{"type":"key_event","key":"Ctrl","event":"up"}])",
         "Keyflow waits must total 120000ms or less"},
        {R"([{"type":"repeat","count":5,"steps":[{"type":"wait","millis":24000},{"type":"wait","millis":1}]}])",
         "Keyflow waits must total 120000ms or less"},
        {R"([{"type":"wake_app","app":)" + kApp + R"(,"timeoutMs":1000,"waitMs":30000},{"type":"if_frontmost","app":)" +
             kApp + R"(,"timeoutMs":30000,"thenSteps":[{"type":"wait","millis":30000}],"elseSteps":[]},)" +
             R"({"type":"wait","millis":30001}])",
         "wait must be 30000ms or less"},
        {R"([{"type":"wake_app","app":)" + kApp + R"(,"timeoutMs":1000,"waitMs":30000},{"type":"if_frontmost","app":)" +
             kApp + R"(,"timeoutMs":30000,"thenSteps":[{"type":"wait","millis":30000}],"elseSteps":[]},)" +
             R"({"type":"wait","millis":30000},{"type":"wait","millis":1}])",
         "Keyflow waits must total 120000ms or less"},
    };
    // The wait total includes a wake_app's waitMs and an if_frontmost's timeoutMs: the last case
    // adds 30000 four times and then 1, which is 120001. Repeats multiply, so 5 times 24001 is
    // 120005. The case before the last would also exceed the total, but a step's own limit is
    // reported first. The message shows only the start of the steps, because some lists are very
    // long.
    for (const auto& c : cases) EXPECT_EQ(refusal_of(keyflow_of_steps(c.steps)), c.expected) << c.steps.substr(0, 200);
}

TEST(KeyflowValidation, TheKeyflowsOwnFieldsComeBeforeItsSteps) {
    // Starts with several faults at once and mends them one by one, so each refusal shows which
    // check comes next. The empty step list stays to the end and is reported last.
    Keyflow keyflow = keyflow_of_steps("[]");
    keyflow.id = " ";
    EXPECT_EQ(refusal_of(keyflow), "id is required");
    keyflow.id = "k";
    // A tab alone counts as blank, as a space does.
    keyflow.name = "\t";
    EXPECT_EQ(refusal_of(keyflow), "name is required");
    keyflow.name = "n";
    // The logo is optional, but one that is given must not be blank; once it is reset, the check
    // moves on to the steps.
    keyflow.logo_id = " ";
    EXPECT_EQ(refusal_of(keyflow), "logoId is required");
    keyflow.logo_id.reset();
    EXPECT_EQ(refusal_of(keyflow), "Keyflow must include at least one step");
}

TEST(KeyflowValidation, KeysPressedInAListAreReleasedInThatList) {
    // The name goes into the JSON as it is, so it must hold nothing that needs escaping.
    const auto key = [](std::string name, std::string event) {
        return R"({"type":"key_event","key":")" + name + R"(","event":")" + event + R"("})";
    };
    // Names are matched without regard to case or outer spaces, so " A " releases "a", and
    // refusals show them in capitals. A tap does not release a held key, and one up does not make
    // good two downs. With two keys left down, the text names just one of them. The body of a
    // repeat is a list of its own, so an up inside it finds no match for a down outside.
    const std::vector<StepCase> cases = {
        {"[" + key("a", "down") + "," + key(" A ", "up") + "]", "ok"},
        {"[" + key("a", "down") + "," + key("a", "tap") + "]", "key_event down must be released before macro ends: A"},
        {"[" + key("shift", "up") + "]", "key_event up without matching down: SHIFT"},
        {"[" + key("ctrl", "down") + "," + key("ctrl", "down") + "," + key("ctrl", "up") + "]",
         "key_event down must be released before macro ends: CTRL"},
        {"[" + key("shift", "down") + "," + key("b", "down") + "]",
         "key_event down must be released before macro ends: B"},
        {"[" + key("a", "down") + R"(,{"type":"repeat","count":2,"steps":[)" + key("a", "up") + "]}]",
         "key_event up without matching down: A"},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal_of(keyflow_of_steps(c.steps)), c.expected) << c.steps;
}

TEST(KeyflowValidation, AnExpandedCountThatOverflowsIsRefused) {
    // Nested past what validation allows, only to reach the counter's own limit.
    KeyflowStep inner{WaitStep{1}};
    // Each level multiplies the count by 255. Nine levels already pass what 64 bits can hold, and
    // ten come to about 1.2 times 10 to the 24th, so the counter has to notice the overflow before
    // it multiplies.
    for (int level = 0; level < 10; ++level) inner = KeyflowStep{RepeatStep{255, std::vector<KeyflowStep>(1, inner)}};
    auto counted = count_expanded_steps(std::span<const KeyflowStep>(&inner, 1));
    ASSERT_FALSE(counted);
    EXPECT_EQ(counted.error(), "Keyflow expanded steps overflowed");
}

// The clipboard is read only for its placeholder, after the date and time, and goes in as it is.
TEST(KeyflowValidation, RenderingFillsDateTimeAndTheClipboard) {
    // One-digit values on purpose: the expected texts show the month, day, hour and minute padded
    // to two digits.
    const LocalTime at{2026, 3, 3, 9, 5};
    int reads = 0;
    // Holds a placeholder itself, to show that clipboard text is not filled in a second time.
    std::expected<std::optional<std::string>, std::string> held = std::optional<std::string>("copied {{date}}");
    // Captures by reference, so the cases below change what the clipboard gives by assigning to
    // `held`, and `reads` counts the calls.
    const ClipboardTextReader clipboard = [&] {
        ++reads;
        return held;
    };
    const auto render = [&](std::string_view text) { return render_keyflow_text(text, at, clipboard); };
    EXPECT_EQ(render("on {{date}} at {{time}} ({{datetime}})"), "on 2026-03-03 at 09:05 (2026-03-03 09:05)");
    // Closing braces without an opening pair are plain text, whereas an opening pair that is never
    // closed is an error.
    EXPECT_EQ(render("plain }} text"), "plain }} text");
    EXPECT_EQ(reads, 0);
    // In one text the {{date}} that came from the clipboard stays as written, while the {{time}}
    // of the text itself becomes 09:05.
    EXPECT_EQ(render("[{{clipboard}}] {{clipboard}} {{time}}"), "[copied {{date}}] copied {{date}} 09:05");
    // Two clipboard placeholders cost one read, so both get the same text.
    EXPECT_EQ(reads, 1);
    // A clipboard that holds no text fills in nothing and is no error; only a read that fails, as
    // in the next case, stops the rendering.
    held = std::optional<std::string>();
    EXPECT_EQ(render("<{{clipboard}}>"), "<>");
    held = std::unexpected(std::string("no X display"));
    EXPECT_EQ(render("{{clipboard}}").error(), "Clipboard variable could not read the clipboard: no X display");
    EXPECT_EQ(render("{{now}}").error(), "macro text variable token is not supported: {{now}}");
    EXPECT_EQ(render("{{date").error(), "macro text variable token is not closed");
    // The length has to be checked again after rendering, because {{clipboard}} is 13 characters
    // in the stored text and may stand for thousands.
    EXPECT_EQ(check_rendered_type_text(std::string(4001, 'x')).error(),
              "type_text rendered text must be 4000 characters or less");
    EXPECT_EQ(check_rendered_clipboard_text(std::string(8001, 'x')).error(),
              "clipboard_text rendered text must be 8000 characters or less");
}

// Returns what the command prints on standard output, without the line ends at its end. An empty
// text can mean that the pipe did not open, that the command failed, or that it had nothing to
// say.
std::string shell_output(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    // A line longer than the buffer comes in pieces, which are joined in `out`.
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    ::pclose(pipe);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

TEST(KeyflowValidation, TheLocalDateAndTimeAreTheSystemsUnderItsTimeZone) {
    const char* before = std::getenv("TZ");
    // Copied now because setenv may make the pointer from getenv invalid. Afterwards `before` is
    // only asked whether it was null.
    const std::string kept = before ? before : "";
    ::setenv("TZ", "Asia/Shanghai", 1);
    ::tzset();
    // The minute may turn between the two readings: the check is retried once.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const std::string expected = shell_output("TZ=Asia/Shanghai date '+%F %H:%M'");
        // Needs no clipboard reader, since the text has no clipboard placeholder.
        const auto rendered = render_keyflow_text("{{date}} {{time}}", local_time_now(), {});
        // A match ends the test at once. A first mismatch is passed over without a report, and
        // only the second attempt records a failure.
        if (rendered && *rendered == expected) break;
        if (attempt == 1) {
            EXPECT_EQ(rendered.value_or("?"), expected);
        }
    }
    // A variable that was not set is removed again instead of being left empty, because an empty
    // TZ means UTC and not the system's own zone.
    if (before) {
        ::setenv("TZ", kept.c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();
}

// Each address is parsed by Node's WHATWG URL too: where Node fails, ours says "invalid"; where it
// parses, ours names the same lower-cased scheme.
TEST(KeyflowValidation, AddressesAreJudgedAsNodesWhatwgParserJudgesThem) {
    // Includes forms where a simple pattern and a full parser may disagree: a port past 65535, a
    // port left empty, backslashes for slashes, a space or a bare percent sign in the host, and a
    // scheme that starts with a digit.
    const std::vector<std::string> addresses = {"https://example.com/a?b#c",
                                                "http://localhost:8080",
                                                "HTTPS://Example.com",
                                                "  https://example.com  ",
                                                "mailto:someone@example.com",
                                                "tel:+1-555-0100",
                                                "ftp://example.com/",
                                                "javascript:alert(1)",
                                                "file:///etc/passwd",
                                                "example.com",
                                                "http://",
                                                "https://exa mple.com",
                                                "http://host:99999/",
                                                "http://[::1]:8080/",
                                                "data:text/plain,hi",
                                                "custom+scheme:thing",
                                                "1http://x",
                                                "http:\\\\example.com\\a",
                                                "https://user:pw@example.com/",
                                                "mailto:",
                                                "https://example.com:/",
                                                "ws://example.com",
                                                "http://exa%mple.com",
                                                "tel:"};
    // The shell prints nothing when it finds no node. The test is then skipped, because it has
    // nothing to compare with.
    if (shell_output("command -v node").empty()) GTEST_SKIP() << "no node on PATH";
    orvane::platform::fakes::TempDir dir;
    // The addresses go to Node in a file, so their spaces, backslashes and parentheses never pass
    // through the shell.
    const auto table = dir.path() / "addresses.json";
    std::ofstream(table) << nlohmann::json(addresses).dump();
    // The script is put between double quotes on the command line, so it must contain no double
    // quote, dollar sign or backtick. Node gives the scheme with its colon, as "https:", and slice
    // cuts that off. An address that does not parse becomes null, which keeps the results in step
    // with the table.
    const std::string script =
        "const a=JSON.parse(require('fs').readFileSync(process.argv[1],'utf8'));"
        "console.log(JSON.stringify(a.map(u=>{try{return new URL(u.trim()).protocol.slice(0,-1)}catch(e){return "
        "null}})))";
    const auto node = nlohmann::json::parse(shell_output("node -e \"" + script + "\" " + table.string()));
    // Has to hold before the loop, which reads both lists by the same index.
    ASSERT_EQ(node.size(), addresses.size());
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        const auto ours = validate_open_url(addresses[i]);
        std::string expected = "ok";
        if (node[i].is_null()) {
            expected = "open_url url is invalid";
        } else {
            const auto scheme = node[i].get<std::string>();
            // Parsing is not enough: "javascript" and "file" are schemes Node accepts, but only
            // these four may be opened, and the refusal names the one found.
            if (scheme != "http" && scheme != "https" && scheme != "mailto" && scheme != "tel")
                expected = "open_url scheme is not supported: " + scheme;
        }
        EXPECT_EQ(ours ? std::string("ok") : ours.error(), expected) << addresses[i];
    }
}

TEST(KeyflowCatalog, TheFifteenBuiltInsPassOurOwnChecks) {
    auto catalog = builtin_keyflow_catalog();
    // Fatal on failure, because the catalog is used directly from here on.
    ASSERT_TRUE(catalog) << catalog.error();
    ASSERT_EQ(catalog->size(), 15u);
    EXPECT_EQ(catalog->front().id, "builtin-codex-screenshot-area");
    EXPECT_EQ(catalog->back().id, "builtin-ai-permissions");
    for (const auto& keyflow : *catalog) {
        EXPECT_TRUE(keyflow.built_in) << keyflow.id;
        EXPECT_TRUE(keyflow.id.starts_with("builtin-")) << keyflow.id;
        // The logo is an optional, so its presence is tested before its text is read.
        EXPECT_TRUE(keyflow.logo_id && keyflow.logo_id->starts_with("lucide:")) << keyflow.id;
        // Built-ins have no creation time of their own and carry zero.
        EXPECT_EQ(keyflow.created_at_ms, 0u);
    }
    // More ids are reserved than the catalog holds, 45 against 15, so an id can count as built-in
    // without having an entry there.
    EXPECT_EQ(reserved_builtin_keyflow_ids().size(), 45u);
    EXPECT_TRUE(is_builtin_keyflow_id("builtin-vibe-submit"));
    EXPECT_TRUE(is_builtin_keyflow_id("builtin-ai-status"));
    // The id is compared exactly: a leading space is not trimmed and makes it a different id.
    EXPECT_FALSE(is_builtin_keyflow_id(" builtin-ai-status"));
}

TEST(KeyflowCatalog, ABrokenCatalogSaysWhy) {
    // This is valid JSON, but its element is not an object. Only the start of the message is
    // compared, since the rest tells the reading error in its own words.
    EXPECT_TRUE(
        parse_builtin_keyflow_catalog("[1]").error().starts_with("Failed to parse Ziviz Eva Library catalog: "));
    const std::string entry =
        R"({"id":"builtin-x","name":"x","steps":[{"type":"wait","millis":1}],"createdAtMs":0,"updatedAtMs":0})";
    // The entry is readable by itself, so what is refused here is the second use of its id.
    EXPECT_EQ(parse_builtin_keyflow_catalog("[" + entry + "," + entry + "]").error(),
              "Duplicate Ziviz Eva Library id: builtin-x");
}

}  // namespace
}  // namespace orvane::keyflows

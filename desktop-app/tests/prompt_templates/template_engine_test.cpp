/*
 * Tests the template engine against two kinds of expectation. Templates that should render go
 * through both our engine and Jinja with one shared context, and the outputs must be equal, so no
 * expected text is written here for them. Failures are pinned by hand: errors found while
 * compiling carry a line and column, those raised by a value while rendering use Python's wording,
 * and the limits on size and nesting are tried on both sides of their edges.
 */
#include "prompt_templates/template_engine.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "jinja_oracle.hpp"
#include "platform/testing/fakes.hpp"

namespace orvane::prompt_templates {
namespace {

using Json = nlohmann::json;

// Covers the values that count as false (empty string, null, zero, false, empty list) as well as
// ordinary ones. The name "missing" is used by the templates and must stay out of this object, or
// the undefined cases would test nothing. Json keeps object keys sorted, so app is iterated as
// display_name, pid, platform_identity on both sides. The value of big is where Python's float
// text changes to an exponent, 1e+16.
const Json kContext = {
    {"name", "Ada"},
    {"empty", ""},
    {"nothing", nullptr},
    {"zero", 0},
    {"count", 3},
    {"ratio", 0.25},
    {"big", 1e16},
    {"yes", true},
    {"no", false},
    {"list", {"a", "b", "c"}},
    {"empty_list", Json::array()},
    {"app", {{"display_name", "Code"}, {"platform_identity", nullptr}, {"pid", 42}}},
    {"braces", "{{memory}} and {% if x %}"},
    {"lines", "one\ntwo\r\n"},
    {"markup", "<a href=\"x\">&amp;</a>"},
    {"spaced", "  \t padded \n "},
    {"scenario",
     {{"label", "Chat"},
      {"examples", {{{"spoken", "s1"}, {"formatted", "f1"}}, {{"spoken", "s2"}, {"formatted", "f2"}}}}}},
    {"quote", "it's"},
    {"mixed", {1, "x", nullptr, true, 2.5}},
    {"folks", "ada lovelace-byron (née) [x]  <y>"},
    {"accented", "Straße İx élan"},
};

// Templates rendered by ours and by Jinja with the same context: the outputs must be equal.
const std::vector<std::string> kOracleTemplates = {
    "plain text with no tags\n",
    "{{ name }}|{{name}}|{{ missing }}|{{ missing.deeper.still }}|{{ nothing }}|{{ nothing.attr }}",
    "{{ app.display_name }} {{ app.platform_identity }} {{ app.pid }} {{ app.none }}",
    "{{ count }} {{ zero }} {{ ratio }} {{ big }} {{ yes }} {{ no }}",
    "{{ list }} {{ empty_list }} {{ mixed }} {{ quote }}",
    "{{ app }}",
    "{{ braces }}|{{ lines }}|{{ markup }}",
    "{% if name %}yes{% else %}no{% endif %}{% if empty %}yes{% else %}no{% endif %}",
    "{% if missing %}1{% elif nothing %}2{% elif zero %}3{% elif empty_list %}4{% else %}5{% endif %}",
    "{% if app or missing %}A{% endif %}{% if missing or nothing or list %}B{% endif %}",
    "{% if name and not empty %}C{% endif %}{% if not missing %}D{% endif %}{% if not (name and count) %}E{% endif %}",
    "{{ missing or name }}|{{ empty or nothing }}|{{ name and count }}|{{ empty and name }}|{{ nothing or empty }}",
    "{% for x in list %}[{{ x }}]{% endfor %}|{% for x in empty_list %}never{% endfor %}|{% for x in missing %}never{% "
    "endfor %}",
    "{% for e in scenario.examples %}\n- {{ e.spoken }} => {{ e.formatted }}\n{% endfor %}\n",
    "{% for k in app %}{{ k }};{% endfor %}{% for ch in name %}<{{ ch }}>{% endfor %}",
    "{% for x in list %}{% for y in list %}{{ x }}{{ y }} {% endfor %}{% endfor %}{{ x }}",
    "{{ spaced | trim }}|{{ missing | trim }}|{{ nothing | trim }}|{{ count | trim }}",
    "{# a comment #}before\n{% if yes %}\n  inside\n{% endif %}\nafter\n\n",
    "{{ true }} {{ false }} {{ none }} {% if True %}T{% endif %}{% if None %}N{% endif %}",
    "中文 {{ name }} 文本\n{% if scenario %}场景：{{ scenario.label }}{% endif %}",
    "single { brace and } and {x} and %} and }}",
    // The built-in filters a user's template may use.
    "{{ name | upper }}|{{ accented | upper }}|{{ accented | lower }}|{{ nothing | upper }}|{{ missing | lower }}",
    "{{ folks | capitalize }}|{{ 'ßa' | capitalize }}|{{ folks | title }}|{{ accented | title }}|{{ missing | title }}",
    "{{ list | length }} {{ name | count }} {{ app | length }} {{ missing | length }} {{ '中文' | length }}",
    "{{ missing | default('x') }}|{{ nothing | default('x') }}|{{ empty | default('x') }}|{{ empty | d('x', true) }}|"
    "{{ missing.deep | d(\"deep\") }}|{{ name | default }}|{{ missing | default }}",
    "{{ list | join }}|{{ list | join(', ') }}|{{ mixed | join('-') }}|{{ name | join('.') }}|{{ missing | join(',') }}"
    "|{{ app | join(',') }}",
    "{{ list | first }}{{ list | last }}|{{ name | first }}{{ name | last }}|{{ empty_list | first }}|{{ app | first }}"
    "|{{ missing | first }}|{{ list | first | upper }}",
    "{{ name | replace('a', 'o') }}|{{ folks | replace(' ', '_', 2) }}|{{ name | replace('', '-') }}|"
    "{{ missing | replace('a', 'b') }}|{{ count | replace('3', 'three') }}",
    "{{ count | string }}|{{ nothing | string }}|{{ yes | string }}|{{ list | string }}|{{ missing | string }}|"
    "{{ count | string | length }}",
    "{{ 'it\\'s' }} {{ \"a\\nb\" }} {{ 42 }} {{ \"say 'hi'\" }}",
    // The tests, with and without "not", binding tighter than not, and, or.
    "{{ name is defined }}{{ missing is defined }}{{ missing is undefined }}{{ missing.x is not defined }}"
    "{{ nothing is none }}{{ empty is none }}{{ yes is boolean }}{{ count is boolean }}{{ yes is true }}"
    "{{ no is false }}{{ zero is false }}",
    "{{ name is string }}{{ count is string }}{{ count is number }}{{ ratio is number }}{{ yes is number }}"
    "{{ name is number }}{{ app is mapping }}{{ list is mapping }}",
    "{{ list is sequence }}{{ name is sequence }}{{ app is sequence }}{{ count is sequence }}{{ missing is sequence }}"
    "{{ list is iterable }}{{ nothing is iterable }}{{ missing is iterable }}",
    "{% if not missing is defined and name is not none %}A{% endif %}{% if list | length is number %}B{% endif %}"
    "{% if app.pid is defined or missing %}C{% endif %}",
};

TEST(TemplateEngine, RendersAsJinjaDoes) {
    platform::fakes::TempDir dir;
    std::vector<testing::OracleCase> cases;
    // One Python process renders the whole list, so results are matched to templates by position
    // alone.
    for (const auto& t : kOracleTemplates) cases.push_back({t, kContext});
    const auto expected = testing::render_with_jinja(cases, dir.path());
    ASSERT_EQ(expected.size(), cases.size()) << "python3-jinja2 did not run";
    for (std::size_t i = 0; i < cases.size(); ++i) {
        auto ours = render_template(cases[i].text, kContext);
        // Our failure and Jinja's are asserted separately, so a template refused by just one side
        // is reported as such and not as a difference in text.
        ASSERT_TRUE(ours) << cases[i].text << ": " << ours.error().message();
        ASSERT_TRUE(expected[i]) << "jinja failed on " << cases[i].text;
        EXPECT_EQ(*ours, *expected[i]) << cases[i].text;
    }
}

// A filter given a value it cannot take ends the render with Python's words for it.
TEST(TemplateEngine, AFilterThatCannotTakeItsValueFailsTheRender) {
    // The type is named as Python names it, int here and NoneType and bool below, whatever the
    // JSON library calls it.
    EXPECT_EQ(render_template("{{ n | length }}", Json{{"n", 3}}).error().message(),
              "object of type 'int' has no len()");
    // Null and undefined part ways here: the oracle list renders first on a missing name without
    // an error, while a null value ends the render.
    EXPECT_EQ(render_template("{{ n | first }}", Json{{"n", nullptr}}).error().message(),
              "'NoneType' object is not iterable");
    // The filter sits in a condition whose body is empty, which shows that an error there ends the
    // render and is not taken as false.
    EXPECT_EQ(render_template("{% if n | join %}{% endif %}", Json{{"n", true}}).error().message(),
              "'bool' object is not iterable");
}

TEST(TemplateEngine, ValuesAreNeverRenderedAgain) {
    // b is set to "no" so that a second pass over the output would show: it would give "no" where
    // the braces are expected.
    auto out = render_template("{{ a }}", Json{{"a", "{{ b }}"}, {"b", "no"}});
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, "{{ b }}");
}

TEST(TemplateEngine, LoopsOverNumbersOrNoneFailWhileRendering) {
    // A loop over an undefined name runs zero times, as the oracle list shows, but one over null
    // fails. These messages carry no line or column, unlike the parse errors below.
    EXPECT_EQ(render_template("{% for x in n %}{% endfor %}", Json{{"n", nullptr}}).error().message(),
              "'NoneType' object is not iterable");
    EXPECT_EQ(render_template("{% for x in n %}{% endfor %}", Json{{"n", 3}}).error().message(),
              "'int' object is not iterable");
}

TEST(TemplateEngine, ParseErrorsNameLineAndColumn) {
    const struct {
        std::string text, error;
    } rows[] = {
        {"{% if a %}open", "missing '{% endif %}' at line 1 column 1"},
        {"x\n  {% endif %}", "unexpected 'endif' at line 2 column 3"},
        {"{% for a in b %}{% else %}{% endfor %}", "unexpected 'else' at line 1 column 17"},
        {"{{ a ", "unclosed '{{' at line 1 column 1"},
        {"{% set a %}", "unknown tag 'set' at line 1 column 1"},
        {"{{ a | shout }}", "no filter named 'shout' at line 1 column 8"},
        {"{{ a is odd }}", "no test named 'odd' at line 1 column 9"},
        {"{{ a | trim(1) }}", "too many arguments to filter 'trim' at line 1 column 8"},
        {"{{ a | replace('x') }}", "filter 'replace' needs the text to replace and its replacement at line 1 column 8"},
        {"{{ 'open }}", "unclosed string at line 1 column 4"},
        {"{{ a == b }}", "unexpected character '=' at line 1 column 6"},
        {"{{ }}", "expected an expression at line 1 column 1"},
        {"{%- if a %}{% endif %}", "white-space control is not supported at line 1 column 3"},
        {"{{ a. }}", "expected an attribute name at line 1 column 7"},
        {"{% if a %}{% else %}{% else %}{% endif %}", "unexpected 'else' at line 1 column 21"},
        {"{% for in x %}{% endfor %}", "expected 'for <name> in <expression>' at line 1 column 1"},
        {"{# never closed", "unclosed comment at line 1 column 1"},
        {"{{ a ~ b }}", "unexpected character '~' at line 1 column 6"},
    };
    for (const auto& row : rows) {
        auto compiled = compile_template(row.text);
        ASSERT_FALSE(compiled) << row.text;
        // Compared in full, so changing either the wording or the position of an error means
        // changing its row.
        EXPECT_EQ(compiled.error().message(), row.error) << row.text;
    }
}

TEST(TemplateEngine, SizeAndNestingCaps) {
    // 33 nested blocks are one more than allowed, and 32, tried below, must still compile. Each
    // tag is closed, so the depth is the only reason to refuse the text.
    std::string deep;
    for (int i = 0; i < 33; ++i) deep += "{% if a %}";
    for (int i = 0; i < 33; ++i) deep += "{% endif %}";
    auto refused = compile_template(deep);
    ASSERT_FALSE(refused);
    // Only the start of the message is compared, which leaves what follows the limit free to
    // change.
    EXPECT_TRUE(refused.error().message().starts_with("blocks nested deeper than 32")) << refused.error().message();
    std::string fine;
    for (int i = 0; i < 32; ++i) fine += "{% if a %}";
    for (int i = 0; i < 32; ++i) fine += "{% endif %}";
    EXPECT_TRUE(compile_template(fine));
    // Expressions have a nesting limit of their own, apart from blocks. 40 brackets are over it,
    // but this test does not pin the exact limit.
    EXPECT_FALSE(compile_template("{{ " + std::string(40, '(') + "a" + std::string(40, ')') + " }}"));
    // A run of not operators nests as well, although it opens no bracket, since each one applies
    // to the whole expression after it.
    EXPECT_FALSE(compile_template("{{ " + [] {
        std::string s;
        for (int i = 0; i < 40; ++i) s += "not ";
        return s;
    }() + "a }}"));
    // The cap is inclusive: 65536 bytes compile and 65537 do not. This message names no line or
    // column, which is why the fuzz target accepts "larger than" as an alternative to " at line ".
    // Rewording it would make that target abort on oversized input.
    EXPECT_EQ(compile_template(std::string(64 * 1024 + 1, 'x')).error().message(), "template is larger than 64 KiB");
    EXPECT_TRUE(compile_template(std::string(64 * 1024, 'x')));
}

}  // namespace
}  // namespace orvane::prompt_templates

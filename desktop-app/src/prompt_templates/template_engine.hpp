#pragma once

// Our own small subset of the Jinja template language, enough for the prompt templates and the
// user's own polish templates, rendering as Jinja does with chainable undefined values, kept
// trailing line breaks, none written as "" and no auto-escaping:
//
//   {{ name }}  {{ a.b.c }}  {{ a or b }}  {{ name | trim }}  {{ list | join(", ") }}  write a value
//   {% if x %} … {% elif y and not z %} … {% elif w is not defined %} … {% else %} … {% endif %}
//   {% for item in list %} … {% endfor %}
//   {# a comment #}
//
// Jinja's built-in filters trim, upper, lower, capitalize, title, length, count, default (d),
// join, first, last, replace and string, and its tests defined, undefined, none, boolean, true,
// false, string, number, mapping, sequence and iterable, each as Jinja computes it; literals are
// quoted texts, whole numbers, true, false and none.
//
// Truth is Jinja's: "", [], {}, 0, false, none and undefined are false. A name or attribute the
// context does not hold is undefined: it writes "" and tests false. A value is written as text
// and never rendered again. Block tags keep the line breaks around them. Anything else (other
// tags, filters and tests, comparisons, arithmetic, white-space control) is a parse error naming
// its line and column. Templates larger than 64 KiB or nested deeper than 32 are refused.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"

namespace orvane::prompt_templates {

inline constexpr std::size_t kMaxTemplateBytes = 64 * 1024;
inline constexpr std::size_t kMaxTemplateNesting = 32;

struct TemplateNode;

class CompiledTemplate {
public:
    // Renders with `context`, normally a JSON object whose members are the template's names.
    Result<std::string> render(const nlohmann::json& context) const;

    CompiledTemplate(CompiledTemplate&&) noexcept;
    CompiledTemplate& operator=(CompiledTemplate&&) noexcept;
    ~CompiledTemplate();

private:
    friend Result<CompiledTemplate> compile_template(std::string_view text);
    explicit CompiledTemplate(std::unique_ptr<TemplateNode> root);
    std::unique_ptr<TemplateNode> root_;
};

// Parse errors read "<what> at line L column C".
Result<CompiledTemplate> compile_template(std::string_view text);

// Compiles and renders in one step.
Result<std::string> render_template(std::string_view text, const nlohmann::json& context);

}  // namespace orvane::prompt_templates

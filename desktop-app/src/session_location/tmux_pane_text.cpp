// The text forms of tmux: its pane listing and the words of a command line as messages show them.
// No process is started here.

#include <algorithm>
#include <charconv>
#include <functional>

#include "base/utf8.hpp"
#include "session_location/terminal_programs.hpp"

namespace orvane::session_location {

namespace {

// Text that is not valid UTF-8 is copied unchanged rather than trimmed or dropped.
std::string pane_field_trimmed(std::string_view text) {
    return utf8::is_valid(text) ? std::string(utf8::trim_white_space(text)) : std::string(text);
}

// The whole trimmed text must be the number: " 42 " gives 42, while "42a", "+42" and empty text
// give none. So does a value too large for the type, such as 4294967296 for 32 unsigned bits.
template <class Number>
std::optional<Number> whole_number(std::string_view text) {
    const std::string trimmed = pane_field_trimmed(text);
    Number value = 0;
    auto [end, error] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), value);
    if (trimmed.empty() || error != std::errc{} || end != trimmed.data() + trimmed.size()) return std::nullopt;
    return value;
}

// Hands on each line without its ending, so "a\r\nb" gives "a" and "b". A last line needs no
// newline, and a final newline adds no empty line; empty lines in between are passed on.
template <class Row>
void for_each_output_line(std::string_view output, Row row) {
    while (!output.empty()) {
        const auto newline = output.find('\n');
        std::string_view line = output.substr(0, newline);
        output = newline == std::string_view::npos ? std::string_view{} : output.substr(newline + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        row(line);
    }
}

bool plain_word(std::string_view word) {
    return std::ranges::all_of(word, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
               c == '/' || c == ':' || c == '_';
    });
}

}  // namespace

std::optional<TmuxPane> parse_tmux_pane_line(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    // Splitting stops after seven tabs, so the eighth field takes the rest of the line.
    while (fields.size() < 7) {
        const auto tab = line.find('\t', start);
        if (tab == std::string_view::npos) break;
        fields.push_back(line.substr(start, tab - start));
        start = tab + 1;
    }
    fields.push_back(line.substr(start));
    // The first five fields are required. Title, pid and tty may be missing, and a pid that is not
    // a number leaves the pane without one instead of losing the pane.
    if (fields.size() < 5) return std::nullopt;
    TmuxPane pane{std::string(fields[0]), std::string(fields[1]),
                  std::string(fields[2]), std::string(fields[3]),
                  std::string(fields[4]), {},
                  std::nullopt,           std::nullopt};
    if (fields.size() > 5) pane.title = std::string(fields[5]);
    if (fields.size() > 6) pane.pid = whole_number<std::uint32_t>(fields[6]);
    if (fields.size() > 7) {
        std::string tty = pane_field_trimmed(fields[7]);
        // A blank tty stays unset, so two blank ones can never pass for the same terminal in
        // tmux_pane_matches_context.
        if (!tty.empty()) pane.tty = std::move(tty);
    }
    return pane;
}

std::vector<TmuxPane> parse_tmux_pane_list(std::string_view output) {
    std::vector<TmuxPane> panes;
    for_each_output_line(output, [&](std::string_view line) {
        if (auto pane = parse_tmux_pane_line(line)) panes.push_back(std::move(*pane));
    });
    return panes;
}

std::vector<delivery::TmuxClient> parse_tmux_client_list(std::string_view output) {
    std::vector<delivery::TmuxClient> clients;
    for_each_output_line(output, [&](std::string_view line) {
        const auto first = line.find('\t');
        if (first == std::string_view::npos) return;
        const auto second = line.find('\t', first + 1);
        // With no second tab the length is computed from npos and is huge; substr cuts it at the
        // end of the line, so the pid is then the whole rest.
        const auto pid = whole_number<std::uint32_t>(line.substr(first + 1, second - first - 1));
        if (!pid || *pid == 0) return;
        delivery::TmuxClient client;
        client.pid = *pid;
        // An unreadable activity counts as 0, which keeps the client but sorts it behind those
        // with a positive one.
        client.activity = whole_number<std::int64_t>(line.substr(0, first)).value_or(0);
        if (second != std::string_view::npos) client.tty = pane_field_trimmed(line.substr(second + 1));
        clients.push_back(std::move(client));
    });
    // Highest activity first; clients with equal activity keep the order of the output.
    std::ranges::stable_sort(clients, std::greater<>{}, &delivery::TmuxClient::activity);
    return clients;
}

std::string quote_command_word(std::string_view word) {
    if (plain_word(word)) return std::string(word);
    std::string quoted = "'";
    for (char c : word) {
        // A single quote cannot stand inside single quotes, so the quoting is closed, an escaped
        // quote added and the quoting opened again: it's becomes 'it'\''s'.
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted.push_back(c);
        }
    }
    return quoted + "'";
}

}  // namespace orvane::session_location

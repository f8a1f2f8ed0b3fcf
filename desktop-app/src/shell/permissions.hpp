#pragma once

// Which windows may call which of the shell's own operations ("plugin:<area>|<command>"), and the
// URL scope of the opener. The program's own page commands are not in this table: every page the
// program serves may call them, and no other page may call anything.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::shell {

enum class PageOrigin { Local, Remote };

struct Grant {
    std::vector<std::string_view> windows;   // label patterns
    std::vector<std::string_view> webviews;  // label patterns
    PageOrigin origin = PageOrigin::Local;
};

struct AllowedCommand {
    std::string_view identifier;
    std::vector<Grant> grants;
};

inline constexpr std::string_view kGrantedWindowLabels[] = {"main", "companion", "dev-lab", "pet", "settings"};
inline constexpr std::string_view kOpenerUrlScope[] = {"mailto:*", "tel:*", "http://*", "https://*"};
inline constexpr std::string_view kFileAccessScope = "$HOME/**/*";

class PermissionTable {
public:
    // The table built into the program: 113 operations for the five window labels.
    static const PermissionTable& builtin();

    explicit PermissionTable(std::vector<AllowedCommand> allowed);

    bool allows(std::string_view identifier, std::string_view window_label, PageOrigin origin) const;
    const AllowedCommand* find(std::string_view identifier) const;
    std::span<const AllowedCommand> allowed() const { return allowed_; }

private:
    std::vector<AllowedCommand> allowed_;  // sorted by identifier
};

// "Command <identifier> not allowed by ACL"
std::string not_allowed_text(std::string_view identifier);

// The framework's label glob: '*' matches any run of characters, '?' one character.
bool glob_match(std::string_view pattern, std::string_view text);

// Whether the opener may open `url`: it must match one of the four URL patterns.
bool opener_allows_url(std::string_view url);

}  // namespace orvane::shell

#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::platform {

// The raw value of an environment variable, or nothing when it is absent.
std::optional<std::string> env_var(std::string_view name);

// Sets a variable for this process and the processes it starts later. Not for use once other
// threads may read the environment.
void set_env_var(std::string_view name, std::string_view value);

// The user's home folder: $HOME when set and not empty, else the account's home directory; or why
// there is none.
std::expected<std::filesystem::path, std::string> home_directory();

// The name of the user running the program ("" when it cannot be found).
std::string current_user_name();

// The pieces of the account lookup a program linked without the dynamic loader makes instead of
// asking glibc's name services, which would have to load modules it cannot load.
//
// The name `/etc/passwd`'s text gives `uid` (its first entry for it).
std::optional<std::string> account_name_in_passwd(std::string_view passwd_text, unsigned uid);
// Whether `/etc/nsswitch.conf`'s text makes the local account file the first source of accounts:
// an account found there is then the one glibc's own lookup would return.
bool accounts_come_first_from_files(std::string_view nsswitch_text);
// The name glibc's name services give `uid`, asked of `getent` (a separate, dynamically linked
// program); nothing when it knows no such account or cannot be run.
std::optional<std::string> account_name_from_getent(unsigned uid);

// Makes writes to a closed pipe or socket fail with an error instead of ending the process (the
// program talks to helper processes, web view processes and peers that may go away at any time).
void ignore_broken_pipe_signal();

}  // namespace orvane::platform

#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvane::platform {

// The raw value of an environment variable, or nothing when it is absent.
std::optional<std::string> env_var(std::string_view name);

// Sets a variable for this process and the processes it starts later. Not for use once other
// threads may read the environment.
void set_env_var(std::string_view name, std::string_view value);

// The name of the user running the program ("" when it cannot be found).
std::string current_user_name();

// Makes writes to a closed pipe or socket fail with an error instead of ending the process (the
// program talks to helper processes, web view processes and peers that may go away at any time).
void ignore_broken_pipe_signal();

}  // namespace orvane::platform

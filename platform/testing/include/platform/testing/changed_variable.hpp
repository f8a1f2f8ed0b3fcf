#pragma once

// An environment variable of this process changed for a fixture's life (set, or cleared when the
// value is none) and put back as it was after: the peers' buses are taken as the process's own
// only while the peers live.

#include <stdlib.h>

#include <optional>
#include <string>

namespace orvane::platform::fakes {

struct ChangedVariable {
    std::string name;
    std::optional<std::string> previous;

    ChangedVariable(std::string variable, const std::optional<std::string>& value) : name(std::move(variable)) {
        if (const char* old = ::getenv(name.c_str())) previous = old;
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
    ~ChangedVariable() {
        if (previous)
            ::setenv(name.c_str(), previous->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
    ChangedVariable(const ChangedVariable&) = delete;
    ChangedVariable& operator=(const ChangedVariable&) = delete;
};

}  // namespace orvane::platform::fakes

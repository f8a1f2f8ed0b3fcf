#pragma once

// The session locations' module entry: the pages' three session commands over the program's
// session location map.

#include <memory>

#include "base/runtime.hpp"

namespace orvane::surfaces {
struct Surfaces;
}

namespace orvane::session_location {

class SessionLocations;

struct SessionLocationNeeds {
    std::shared_ptr<SessionLocations> locations;
    Runtime& runtime;
};

class SessionLocationModule {
public:
    explicit SessionLocationModule(SessionLocationNeeds needs);

    void install(surfaces::Surfaces& surfaces);

private:
    SessionLocationNeeds needs_;
};

}  // namespace orvane::session_location

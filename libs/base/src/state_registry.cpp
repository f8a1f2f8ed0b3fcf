/*
 * Builds the error messages for state registered twice or not at all, with the type's name in
 * readable form.
 */
#include "base/state_registry.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

namespace orvane {

std::string demangled_type_name(const std::type_info& type) {
    int status = 0;
    // __cxa_demangle returns a malloc buffer, hence std::free as the deleter. If it fails, the raw
    // name is used.
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

std::string StateRegistry::duplicate_message(const std::type_info& type) {
    return "state for type '" + demangled_type_name(type) + "' is already being managed";
}

std::string StateRegistry::missing_message(const std::type_info& type) {
    return "state for type '" + demangled_type_name(type) + "' is not managed";
}

}  // namespace orvane

#include <pthread.h>

#include "platform/thread.hpp"

namespace orvane::platform {

std::string fit_thread_name(std::string_view name) { return std::string(name.substr(0, kMaxThreadNameLength)); }

void set_current_thread_name(std::string_view name) {
    ::pthread_setname_np(::pthread_self(), fit_thread_name(name).c_str());
}

std::string current_thread_name() {
    char name[kMaxThreadNameLength + 1] = {};
    if (::pthread_getname_np(::pthread_self(), name, sizeof name) != 0) return {};
    return name;
}

}  // namespace orvane::platform

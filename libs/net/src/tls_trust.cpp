/*
 * Keeps one process-wide CA file path behind a mutex; the streaming client reads it at setup, so
 * changes reach only later transfers.
 */
#include <mutex>

#include "net/tls_trust.hpp"

namespace orvane::net {
namespace {
std::mutex g_mutex;
std::optional<std::string> g_extra_ca_file;
}  // namespace

void set_extra_ca_file(std::optional<std::string> pem_path) {
    std::lock_guard lock(g_mutex);
    g_extra_ca_file = std::move(pem_path);
}

std::optional<std::string> extra_ca_file() {
    std::lock_guard lock(g_mutex);
    return g_extra_ca_file;
}

}  // namespace orvane::net

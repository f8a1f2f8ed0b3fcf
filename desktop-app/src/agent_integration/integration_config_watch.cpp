#include "agent_integration/integration_config_watch.hpp"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "agent_integration/integration_settings.hpp"

namespace orvane::agent_integration {
namespace {

// Every way the file's content can change under its name in its folder, and every way the watch
// itself can stop telling.
constexpr std::uint32_t kWatchedChanges = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE |
                                          IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
constexpr std::uint32_t kWatchLost = IN_Q_OVERFLOW | IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT;

// A change made on another machine raises no notice here: such folders are always read anew.
bool on_a_network_file_system(const std::filesystem::path& folder) {
    struct ::statfs facts {};
    if (::statfs(folder.c_str(), &facts) != 0) return true;
    switch (static_cast<unsigned long>(facts.f_type)) {
        case 0x6969UL:      // NFS
        case 0x517BUL:      // SMB
        case 0xFF534D42UL:  // CIFS
        case 0xFE534D42UL:  // SMB2
        case 0x65735546UL:  // FUSE (sshfs and the like)
        case 0x00C36400UL:  // Ceph
        case 0x5346414FUL:  // AFS
        case 0x73757245UL:  // Coda
        case 0x01021997UL:  // 9P
        case 0x01161970UL:  // GFS2
        case 0x7461636FUL:  // OCFS2
            return true;
        default: return false;
    }
}

}  // namespace

bool is_agent_provider_enabled_in(const AgentProviderIntegrationConfig& config, std::string_view provider) {
    const auto id = normalize_coding_agent_provider_id(provider);
    if (!id) return false;
    for (const auto& entry : config.providers)
        if (entry.provider == *id) return entry.enabled;
    return false;
}

IntegrationConfigWatch::IntegrationConfigWatch(std::shared_ptr<const settings_store::SettingsStore> settings)
    : settings_(std::move(settings)) {}

IntegrationConfigWatch::~IntegrationConfigWatch() { disarm(); }

void IntegrationConfigWatch::disarm() {
    if (notify_fd_ >= 0) ::close(notify_fd_);
    notify_fd_ = -1;
    kept_.reset();
}

void IntegrationConfigWatch::arm() {
    if (notify_fd_ >= 0 || unwatchable_) return;
    auto path = settings_->settings_file_path();
    if (!path) return;
    if (on_a_network_file_system(path->parent_path())) {
        unwatchable_ = true;
        return;
    }
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return;
    if (::inotify_add_watch(fd, path->parent_path().c_str(), kWatchedChanges) < 0) {
        ::close(fd);
        return;
    }
    notify_fd_ = fd;
    file_name_ = path->filename().string();
}

bool IntegrationConfigWatch::drain_changes() {
    if (notify_fd_ < 0) return true;
    bool changed = false;
    bool lost = false;
    alignas(inotify_event) std::array<char, 8192> buffer;
    for (;;) {
        const ssize_t n = ::read(notify_fd_, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n <= 0) {
            lost = true;
            break;
        }
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
            if (event->mask & kWatchLost) lost = true;
            if (event->len > 0 && std::strcmp(event->name, file_name_.c_str()) == 0) changed = true;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    if (lost) disarm();
    return changed || lost;
}

// A notice reaches the folder's watch only for a change made through that folder: a settings file
// that is a link, or has a second name elsewhere, is read anew each time instead.
bool IntegrationConfigWatch::the_file_has_one_name() const {
    auto path = settings_->settings_file_path();
    if (!path) return false;
    struct ::stat facts {};
    if (::lstat(path->c_str(), &facts) != 0) return errno == ENOENT;
    return !S_ISLNK(facts.st_mode) && facts.st_nlink == 1;
}

std::shared_ptr<const AgentProviderIntegrationConfig> IntegrationConfigWatch::current() {
    std::lock_guard lock(mutex_);
    if (!kept_) return nullptr;
    if (drain_changes()) {
        kept_.reset();
        return nullptr;
    }
    return kept_;
}

std::shared_ptr<const AgentProviderIntegrationConfig> IntegrationConfigWatch::load() {
    {
        // Watching before the read: a change made after this point raises a notice, one made
        // before it is in what is read.
        std::lock_guard lock(mutex_);
        arm();
        (void)drain_changes();
        kept_.reset();
    }
    auto config =
        std::make_shared<const AgentProviderIntegrationConfig>(load_agent_provider_integration_config(*settings_));
    const bool one_name = the_file_has_one_name();
    std::lock_guard lock(mutex_);
    // A notice during the read: what was read may be older than the file; the next caller reads again.
    if (one_name && notify_fd_ >= 0 && !drain_changes()) kept_ = config;
    return config;
}

}  // namespace orvane::agent_integration

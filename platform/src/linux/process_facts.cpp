#include "platform/process_facts.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>
#include <charconv>
#include <iterator>
#include <system_error>
#include <utility>
#include <vector>

namespace orvane::platform {

namespace {

constexpr std::size_t kMaxCmdlineBytes = 1u << 20;

// With the system's own calls: the hook bridge reads its agent's facts on every run, and a file
// stream's set-up (its locale among it) would cost it more than the reads.
std::optional<std::string> read_open_file(int fd, std::size_t cap) {
    if (fd < 0) return std::nullopt;
    std::string text;
    char buffer[4096];
    while (text.size() < cap) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (text.size() > cap) text.resize(cap);
    return text;
}

std::optional<std::string> read_proc_file(const std::filesystem::path& file, std::size_t cap) {
    return read_open_file(::open(file.c_str(), O_RDONLY | O_CLOEXEC), cap);
}

// Where a link of /proc points, in one call (a file system library's read asks the link's size
// first): the system gives no link of /proc longer than a path may be.
std::optional<std::string> read_proc_link(const std::filesystem::path& link) {
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof buffer) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(n));
}

// The fields of /proc/<pid>/stat after the command's closing parenthesis (a command may itself
// hold parentheses and blanks), the state first: the state is field 3 of the line, so field n is
// the (n - 3)th of these.
std::vector<std::string_view> stat_fields_after_command(std::string_view stat) {
    std::vector<std::string_view> fields;
    const auto close = stat.rfind(')');
    if (close == std::string_view::npos) return fields;
    std::string_view rest = stat.substr(close + 1);
    while (!rest.empty()) {
        while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\n')) rest.remove_prefix(1);
        if (rest.empty()) break;
        const auto end = rest.find_first_of(" \n");
        fields.push_back(rest.substr(0, end));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end);
    }
    return fields;
}

template <class Number>
std::optional<Number> stat_number(const std::vector<std::string_view>& fields, std::size_t field) {
    if (field < 3 || field - 3 >= fields.size()) return std::nullopt;
    const std::string_view text = fields[field - 3];
    Number value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

// The entries of the directory open as `dir` (closed here), numbers only, as /proc lists its
// processes, threads and open files; `each` answers whether to go on. By the system's own calls:
// the paste into a window looks through a process tree of them on its way, and a file system
// library's iterator costs a path, a status call and an allocation for every entry.
template <class Each>
void for_each_numbered_entry(DIR* dir, Each&& each) {
    if (!dir) return;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        if (!each(::dirfd(dir), entry->d_name)) break;
    }
    ::closedir(dir);
}

DIR* open_proc_dir(std::uint32_t pid, const char* below) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%u/%s", pid, below);
    return ::opendir(path);
}

// Whether one of the process's open files is the pseudo-terminal multiplexer: opening /dev/ptmx
// is how a master side is made (a container's devpts gives /dev/pts/ptmx).
bool holds_ptmx(std::uint32_t pid) {
    // A process with a huge table is looked at no further than this.
    constexpr std::size_t kMostFds = 4096;
    std::size_t seen = 0;
    bool found = false;
    for_each_numbered_entry(open_proc_dir(pid, "fd"), [&](int dir, const char* name) {
        char target[32];
        const ssize_t n = ::readlinkat(dir, name, target, sizeof target);
        const std::string_view text(target, n > 0 ? static_cast<std::size_t>(n) : 0);
        found = text == "/dev/ptmx" || text == "/dev/pts/ptmx";
        return !found && ++seen < kMostFds;
    });
    return found;
}

// The system's start in milliseconds since the Unix epoch, to the second as "btime" of /proc/stat
// gives it: the system computes that as the wall clock less the time since boot, which two clock
// reads give without a file read on every hook run. Read once.
std::optional<std::uint64_t> boot_unix_ms() {
    static const std::optional<std::uint64_t> boot = []() -> std::optional<std::uint64_t> {
        timespec wall{}, since_boot{};
        if (::clock_gettime(CLOCK_REALTIME, &wall) != 0 || ::clock_gettime(CLOCK_BOOTTIME, &since_boot) != 0) {
            return std::nullopt;
        }
        const auto ns = [](const timespec& t) {
            return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + static_cast<std::int64_t>(t.tv_nsec);
        };
        const std::int64_t boot_ns = ns(wall) - ns(since_boot);
        if (boot_ns < 0) return std::nullopt;
        return static_cast<std::uint64_t>(boot_ns / 1'000'000'000) * 1000;
    }();
    return boot;
}

std::vector<std::uint32_t> running_process_ids() {
    std::vector<std::uint32_t> ids;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::uint32_t pid = 0;
        auto [ptr, parse_ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
        if (parse_ec == std::errc() && ptr == name.data() + name.size()) ids.push_back(pid);
    }
    return ids;
}

// Whether /proc/<pid> belongs to this program's user: a process of another user (or of the system)
// is not the window's program as far as its terminal goes.
bool owned_by_this_user(std::uint32_t pid) {
    struct stat info {};
    const std::string dir = "/proc/" + std::to_string(pid);
    return ::stat(dir.c_str(), &info) == 0 && info.st_uid == ::getuid();
}

// The children of `pid`, as the kernel lists them for each of its threads (a child belongs to the
// thread that started it).
void append_children(std::uint32_t pid, std::vector<std::uint32_t>& out) {
    for_each_numbered_entry(open_proc_dir(pid, "task"), [&](int dir, const char* thread) {
        const std::string path = std::string(thread) + "/children";
        const auto listed = read_open_file(::openat(dir, path.c_str(), O_RDONLY | O_CLOEXEC), 1u << 16);
        if (!listed) return true;  // the thread ended meanwhile
        std::string_view rest = *listed;
        while (!rest.empty()) {
            const auto start = rest.find_first_not_of(' ');
            if (start == std::string_view::npos) break;
            rest.remove_prefix(start);
            std::uint32_t child = 0;
            auto [ptr, parse_ec] = std::from_chars(rest.data(), rest.data() + rest.size(), child);
            if (parse_ec != std::errc()) break;
            out.push_back(child);
            rest.remove_prefix(static_cast<std::size_t>(ptr - rest.data()));
        }
        return true;
    });
}

class ProcFsProcessFacts final : public ProcessFactsReader {
public:
    std::vector<std::uint32_t> process_ids() const override { return running_process_ids(); }

    std::optional<std::uint32_t> pseudo_terminal_holder(std::uint32_t pid,
                                                        std::size_t most_descendants) const override {
        // The system's first process is every process's ancestor, and a process of another user
        // is no program of this one's: either would name some other terminal of the machine.
        if (pid <= 1 || !owned_by_this_user(pid)) return std::nullopt;
        if (holds_ptmx(pid)) return pid;
        if (most_descendants == 0) return std::nullopt;
        // Only the window's own process tree, nearest first, from the kernel's lists of children.
        std::vector<std::uint32_t> queue{pid};
        std::size_t looked_at = 0;
        for (std::size_t next = 0; next < queue.size(); ++next) {
            std::vector<std::uint32_t> children;
            append_children(queue[next], children);
            for (const std::uint32_t child : children) {
                if (looked_at++ == most_descendants) return std::nullopt;
                if (!owned_by_this_user(child)) continue;
                if (holds_ptmx(child)) return child;
                queue.push_back(child);
            }
        }
        return std::nullopt;
    }

    std::optional<ProcessFacts> facts(std::uint32_t pid) const override {
        if (pid == 0) return std::nullopt;
        const std::filesystem::path dir = std::filesystem::path("/proc") / std::to_string(pid);
        auto comm = read_proc_file(dir / "comm", 4096);
        if (!comm) return std::nullopt;  // no such process
        ProcessFacts out;
        if (!comm->empty() && comm->back() == '\n') comm->pop_back();
        out.name = std::move(*comm);
        if (auto exe = read_proc_link(dir / "exe")) {
            // A replaced or deleted executable reads as "<path> (deleted)".
            std::string text = std::move(*exe);
            constexpr std::string_view kDeleted = " (deleted)";
            if (text.size() > kDeleted.size() && text.ends_with(kDeleted)) text.resize(text.size() - kDeleted.size());
            out.executable = std::filesystem::path(text);
        }
        if (auto cmdline = read_proc_file(dir / "cmdline", kMaxCmdlineBytes)) {
            std::size_t start = 0;
            while (start < cmdline->size()) {
                std::size_t end = cmdline->find('\0', start);
                if (end == std::string::npos) end = cmdline->size();
                out.args.push_back(cmdline->substr(start, end - start));
                start = end + 1;
            }
        }
        if (auto stat = read_proc_file(dir / "stat", 4096)) {
            const auto fields = stat_fields_after_command(*stat);
            out.parent = stat_number<std::uint32_t>(fields, 4);
            out.started = stat_number<std::uint64_t>(fields, 22);
            out.ended = !fields.empty() && (fields[0] == "Z" || fields[0] == "X");
            static const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
            if (out.started && ticks_per_second > 0) {
                if (auto boot = boot_unix_ms()) {
                    out.started_unix_ms = *boot + *out.started * 1000 / static_cast<std::uint64_t>(ticks_per_second);
                }
            }
        }
        if (auto cwd = read_proc_link(dir / "cwd")) out.current_directory = std::filesystem::path(std::move(*cwd));
        out.input = read_proc_link(dir / "fd" / "0");
        return out;
    }
};

}  // namespace

std::optional<std::string> own_standard_input() { return read_proc_link("/proc/self/fd/0"); }

std::vector<std::string> running_process_names() {
    std::vector<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string pid = it->path().filename().string();
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
        auto comm = read_proc_file(it->path() / "comm", 64);
        if (!comm) continue;  // gone meanwhile
        if (!comm->empty() && comm->back() == '\n') comm->pop_back();
        if (!comm->empty()) names.push_back(std::move(*comm));
        std::error_code link_ec;
        auto exe = std::filesystem::read_symlink(it->path() / "exe", link_ec);
        if (link_ec) continue;
        std::string file = exe.filename().string();
        constexpr std::string_view kDeleted = " (deleted)";
        if (file.size() > kDeleted.size() && file.ends_with(kDeleted)) file.resize(file.size() - kDeleted.size());
        if (!file.empty()) names.push_back(std::move(file));
    }
    return names;
}

bool still_running(const ProcessFactsReader& processes, std::uint32_t pid, std::optional<std::uint64_t> started,
                   std::optional<std::string_view> name) {
    const auto now = processes.facts(pid);
    if (!now || now->ended) return false;
    if (started && now->started) return *started == *now->started;
    if (name) return *name == now->name;
    return true;
}

std::shared_ptr<const ProcessFactsReader> system_process_facts() {
    static const auto reader = std::make_shared<const ProcFsProcessFacts>();
    return reader;
}

}  // namespace orvane::platform

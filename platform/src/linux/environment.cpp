/*
 * Answers questions about the process environment and the account it runs under. The user name
 * normally comes from getpwuid_r, but a program started without a dynamic loader takes another
 * path: it reads the account file itself when nsswitch.conf names that source first, and otherwise
 * runs getent and parses its output with the same passwd parser. USER is the last resort on both
 * paths. The helpers keep no state between calls, while set_env_var and ignore_broken_pipe_signal
 * change the whole process.
 */
#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/auxv.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/environment.hpp"

extern char** environ;

namespace orvane::platform {

namespace {

// The kernel gives a program it started without a dynamic loader (one linked statically) no
// interpreter base address.
bool started_without_dynamic_loader() { return ::getauxval(AT_BASE) == 0; }

// A small file's whole text; "" when it cannot be read.
std::string read_account_file(const char* path) {
    std::string text;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char chunk[4096];
    // One read may return less than the file holds, so the loop runs until end of file. A read
    // interrupted by a signal is retried; another error ends the loop and keeps the text gathered
    // so far.
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof(chunk));
        if (n > 0) {
            text.append(chunk, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(fd);
    return text;
}

std::string_view trim_account_text(std::string_view text) {
    // Text made only of blanks gives an empty view. For "  files " the first kept index is 2 and
    // the last is 6, so the length is 6 - 2 + 1 = 5.
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// Calls `line_seen` with each line of `text` until it returns true.
template <typename LineSeen>
void for_each_account_line(std::string_view text, LineSeen line_seen) {
    while (!text.empty()) {
        const auto end = text.find('\n');
        // When no newline is left, end is npos and substr hands over the whole remainder, so a
        // last line without a newline is still seen.
        if (line_seen(text.substr(0, end))) return;
        if (end == std::string_view::npos) return;
        text.remove_prefix(end + 1);
    }
}

}  // namespace

// Takes the first line whose third field equals uid and returns that line's first field. Malformed
// lines are skipped, not treated as errors, and nullopt means no line matched. The text may be a
// whole account file or the single line getent prints.
std::optional<std::string> account_name_in_passwd(std::string_view passwd_text, unsigned uid) {
    std::optional<std::string> found;
    for_each_account_line(passwd_text, [&](std::string_view line) {
        // name:password:uid:gid:gecos:home:shell
        const auto name_end = line.find(':');
        // Returning false moves on to the next line; an empty name is as unusable as a line
        // without colons.
        if (name_end == 0 || name_end == std::string_view::npos) return false;
        const auto password_end = line.find(':', name_end + 1);
        if (password_end == std::string_view::npos) return false;
        const auto uid_end = line.find(':', password_end + 1);
        if (uid_end == std::string_view::npos) return false;
        const std::string_view uid_text = line.substr(password_end + 1, uid_end - password_end - 1);
        unsigned value = 0;
        const auto [rest, error] = std::from_chars(uid_text.data(), uid_text.data() + uid_text.size(), value);
        // The number must fill the whole field: "1000x" stops before the x and is skipped, and a
        // value too large for unsigned reports an error instead of wrapping round to some other
        // uid.
        if (uid_text.empty() || error != std::errc{} || rest != uid_text.data() + uid_text.size() || value != uid) {
            return false;
        }
        found = std::string(line.substr(0, name_end));
        return true;
    });
    return found;
}

// Looks only at the first "passwd:" line. Without such a line, or with empty text from an
// unreadable file, the answer is false.
bool accounts_come_first_from_files(std::string_view nsswitch_text) {
    bool first_is_files = false;
    for_each_account_line(nsswitch_text, [&](std::string_view line) {
        // Cutting at '#' comes before trimming, so a commented-out entry becomes empty and cannot
        // match.
        line = trim_account_text(line.substr(0, line.find('#')));
        if (!line.starts_with("passwd:")) return false;
        const std::string_view sources = trim_account_text(line.substr(7));
        // A source name ends at a blank or at the '[' of an action. "passwd:
        // files[NOTFOUND=return] sss" gives "files" and true, while "passwd: sss files" gives
        // "sss" and false.
        const std::string_view first = sources.substr(0, sources.find_first_of(" \t["));
        first_is_files = first == "files";
        return true;
    });
    return first_is_files;
}

std::optional<std::string> account_name_from_getent(unsigned uid) {
    int out[2];
    // Close-on-exec keeps the child from holding the pipe's original descriptors; the copy that
    // dup2 makes on standard output stays open across the exec.
    if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::string program = "getent", database = "passwd", id = std::to_string(uid);
    char* argv[] = {program.data(), database.data(), id.data(), nullptr};
    pid_t pid = 0;
    // Looked up on PATH, or on the system's default path when the environment has none.
    const int spawned = ::posix_spawnp(&pid, "getent", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // The parent's write end is closed by now, otherwise read would never report end of file.
    // Output is drained before waitpid, because a child blocked on a full pipe could not exit.
    std::string text;
    if (spawned == 0) {
        char chunk[1024];
        for (;;) {
            const ssize_t n = ::read(out[0], chunk, sizeof(chunk));
            if (n > 0) {
                text.append(chunk, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                break;
            }
        }
    }
    ::close(out[0]);
    if (spawned != 0) return std::nullopt;
    int status = 0;
    // Waiting also reaps the child, so no zombie stays behind; an interrupted wait is simply
    // repeated.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return std::nullopt;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    // The output is parsed, not trusted as it stands, so the name is returned only if its line
    // carries the requested uid.
    return account_name_in_passwd(text, uid);
}

std::optional<std::string> env_var(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (!value) return std::nullopt;
    return std::string(value);
}

void set_env_var(std::string_view name, std::string_view value) {
    ::setenv(std::string(name).c_str(), std::string(value).c_str(), 1);
}

std::string current_user_name() {
    if (started_without_dynamic_loader()) {
        // glibc linked in can read the local account file, but the other sources' modules it
        // would load need the dynamic loader (loading one ends the program). The file is read here
        // when it is the first source, as glibc would; any other source is asked through `getent`.
        const unsigned uid = ::geteuid();
        if (accounts_come_first_from_files(read_account_file("/etc/nsswitch.conf"))) {
            if (auto name = account_name_in_passwd(read_account_file("/etc/passwd"), uid)) return *name;
        }
        // Reached when another source comes first and also when the local file has no entry for
        // this uid.
        if (auto name = account_name_from_getent(uid)) return *name;
        if (auto user = env_var("USER")) return *user;
        return {};
    }
    // sysconf may return -1 when it has no fixed limit, hence the default size.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // A return of 0 with found still null means the account does not exist. The name points into
    // buffer, so it is copied into the returned string before buffer is destroyed.
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
        return found->pw_name;
    }
    if (auto user = env_var("USER")) return *user;
    return {};
}

std::expected<std::filesystem::path, std::string> home_directory() {
    // An empty HOME is treated as unset, and the account's own entry is used instead.
    if (auto home = env_var("HOME"); home && !home->empty()) return std::filesystem::path(*home);
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    const int error = ::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found);
    if (error == 0 && found && found->pw_dir && *found->pw_dir) return std::filesystem::path(found->pw_dir);
    return std::unexpected(std::string("HOME is not set and the account has no home directory"));
}

// With the signal ignored, writing to a pipe or socket whose reader has gone fails with EPIPE
// instead of ending the process. Programs started later inherit the ignored state.
void ignore_broken_pipe_signal() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace orvane::platform

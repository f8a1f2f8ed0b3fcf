/*
 * Finds runnable Codex command-line programs and describes them as targets with an id, a version
 * line and a capability list. Candidate paths come from configuration, PATH and well-known tool
 * directories; each is run with --version, and a repeatable answer is cached under the file's real
 * path, size and modification time. Surface listing, target lookup and command selection all start
 * from the same candidate walk, so every call looks at the file system again and the cache only
 * spares the process run. One mutex guards the cache and the run counter and is not held while a
 * child runs. The coroutine overloads hand the blocking versions to the runtime with a captured
 * this, so the discovery object must outlive those jobs.
 */
#include "quor_agent_codex/discovery.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>

#include "base/logging.hpp"
#include "base/utf8.hpp"
#include "quor_pallo_core/agent.hpp"

namespace quor::codex {

namespace fs = std::filesystem;
using Capability = core::AgentCapability;

namespace {

constexpr std::string_view kDiscoveryLog = "quor_agent_codex::discovery";

// Given to each verified CLI target and also used for the status rows of both surfaces, so an
// entry added here appears in all three places.
std::vector<Capability> cli_capability_set() {
    return {Capability::Kind::headless_process, Capability::Kind::app_server,  Capability::Kind::configure_hooks,
            Capability::Kind::observe_sessions, Capability::Kind::query_quota, Capability::Kind::resume_session};
}

// Accepts one optional leading plus, then digits up to the end. "", "+", "++1", "-1", "12a" and
// values beyond 64 bits all give nullopt.
std::optional<std::uint64_t> parse_u64(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first non-digit without an error, so "12a" is only rejected by
    // comparing the end pointer.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The order of dirs is search priority, so the first occurrence keeps its place and later ones are
// dropped. Equality is textual after normalising: "/a/./b" matches "/a/b", but a symlink to the
// same directory stays a separate entry.
void push_unique(std::vector<fs::path>& dirs, fs::path dir) {
    dir = dir.lexically_normal();
    if (std::find(dirs.begin(), dirs.end(), dir) == dirs.end()) dirs.push_back(std::move(dir));
}

// "prefix=…" of ~/.npmrc, where `npm install -g` puts its programs.
std::optional<fs::path> npmrc_prefix(const fs::path& home) {
    // A missing or unreadable file leaves the stream failed, the loop does not run and the result
    // is nullopt.
    std::ifstream in(home / ".npmrc");
    std::string line;
    while (std::getline(in, line)) {
        std::string_view text = orvane::utf8::trim_white_space(line);
        if (!text.starts_with("prefix")) continue;
        text.remove_prefix(6);
        text = orvane::utf8::trim_white_space(text);
        // A longer key such as "prefix-x=1" passes the test above and is turned away here, because
        // "=" must follow the name directly or after white space.
        if (!text.starts_with('=')) continue;
        text.remove_prefix(1);
        text = orvane::utf8::trim_white_space(text);
        if (text.empty()) continue;
        std::string value(text);
        // substr(2) drops the slash as well: joining home with "/x" would discard home, since an
        // absolute right-hand path replaces the left one.
        if (value.starts_with("~/")) value = (home / value.substr(2)).string();
        return fs::path(value);
    }
    return std::nullopt;
}

std::vector<fs::path> path_dirs(const core::EnvLookup& env) {
    std::vector<fs::path> dirs;
    auto path = env("PATH");
    if (!path) return dirs;
    std::string_view rest = *path;
    while (true) {
        const std::size_t colon = rest.find(':');
        std::string_view entry = rest.substr(0, colon);
        // Empty entries, as in "/a::/b" or after a trailing colon, are skipped, so they do not put
        // the current directory on the list.
        if (!entry.empty()) push_unique(dirs, fs::path(entry));
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return dirs;
}

}  // namespace

std::shared_ptr<CodexDesktopLookup> codex_desktop_lookup_unavailable() {
    class NoDesktop final : public CodexDesktopLookup {
    public:
        std::optional<CodexDesktopInstall> find() override { return std::nullopt; }
    };
    return std::make_shared<NoDesktop>();
}

// Reads the first word that starts with a digit. "codex-cli 1.2.3-alpha.4+x" gives 1.2.3 with the
// pre-release parts "alpha" and "4"; the part from the plus on is dropped. A word like "v1.2.3" is
// passed over because it starts with a letter.
std::optional<CodexVersion> parse_codex_version(std::string_view text) {
    std::string_view piece;
    std::string_view rest = text;
    while (!rest.empty()) {
        rest = orvane::utf8::trim_white_space(rest);
        std::size_t end = 0;
        while (end < rest.size() && rest[end] != ' ' && rest[end] != '\t' && rest[end] != '\n' && rest[end] != '\r')
            ++end;
        std::string_view word = rest.substr(0, end);
        rest.remove_prefix(end);
        if (!word.empty() && word.front() >= '0' && word.front() <= '9') {
            piece = word;
            break;
        }
    }
    if (piece.empty()) return std::nullopt;
    // The plus is cut before the dash is looked for, otherwise the dash in "1.2.3+a-b" would be
    // read as the start of a pre-release.
    piece = piece.substr(0, piece.find('+'));
    std::string_view core = piece;
    std::optional<std::string_view> pre;
    if (const std::size_t dash = piece.find('-'); dash != std::string_view::npos) {
        core = piece.substr(0, dash);
        pre = piece.substr(dash + 1);
    }
    CodexVersion version;
    std::uint64_t* parts[3] = {&version.major, &version.minor, &version.patch};
    for (int i = 0; i < 3; ++i) {
        const std::size_t dot = core.find('.');
        if ((i < 2) != (dot != std::string_view::npos)) return std::nullopt;
        auto value = parse_u64(core.substr(0, dot));
        if (!value) return std::nullopt;
        *parts[i] = *value;
        core = dot == std::string_view::npos ? std::string_view{} : core.substr(dot + 1);
    }
    if (pre) {
        std::string_view ids = *pre;
        while (true) {
            const std::size_t dot = ids.find('.');
            // Each part is copied into a string, so the result does not depend on the caller's
            // text. "1.2.3-" yields one empty part and therefore still counts as a pre-release.
            version.pre_release.emplace_back(ids.substr(0, dot));
            if (dot == std::string_view::npos) break;
            ids.remove_prefix(dot + 1);
        }
    }
    return version;
}

// Returns -1, 0 or 1 for a below, equal to or above b. Numbers decide first, then the pre-release
// parts from left to right.
int compare_codex_versions(const CodexVersion& a, const CodexVersion& b) {
    for (auto [x, y] : {std::pair{a.major, b.major}, std::pair{a.minor, b.minor}, std::pair{a.patch, b.patch}}) {
        if (x != y) return x < y ? -1 : 1;
    }
    // With equal numbers, the version without pre-release parts is the higher one: 1.0.0 ranks
    // above 1.0.0-rc.1.
    if (a.pre_release.empty() != b.pre_release.empty()) return a.pre_release.empty() ? 1 : -1;
    for (std::size_t i = 0; i < a.pre_release.size() && i < b.pre_release.size(); ++i) {
        auto x = parse_u64(a.pre_release[i]);
        auto y = parse_u64(b.pre_release[i]);
        // parse_u64 would read "+5" as 5; the reset makes such a part compare as text.
        if (a.pre_release[i].starts_with('+')) x.reset();
        if (b.pre_release[i].starts_with('+')) y.reset();
        if (x && y) {
            // Numeric comparison puts alpha.10 above alpha.9, which text order would reverse.
            // Equal numbers fall through to the next part.
            if (*x != *y) return *x < *y ? -1 : 1;
        } else if (x || y) {
            return x ? -1 : 1;  // a number is lower than a text
        } else if (a.pre_release[i] != b.pre_release[i]) {
            return a.pre_release[i] < b.pre_release[i] ? -1 : 1;
        }
    }
    // All shared parts are equal here, so the longer list wins: 1.0.0-alpha is below
    // 1.0.0-alpha.1.
    if (a.pre_release.size() != b.pre_release.size()) return a.pre_release.size() < b.pre_release.size() ? -1 : 1;
    return 0;
}

// Sort predicate that puts the newest version first. Targets whose version is absent or cannot be
// parsed follow all parsed ones, and the path breaks ties so that the order is stable between
// runs.
bool codex_target_before(const CodexTarget& a, const CodexTarget& b) {
    auto va = a.version ? parse_codex_version(*a.version) : std::nullopt;
    auto vb = b.version ? parse_codex_version(*b.version) : std::nullopt;
    if (va.has_value() != vb.has_value()) return va.has_value();
    if (va && vb) {
        if (const int order = compare_codex_versions(*va, *vb); order != 0) return order > 0;
    }
    return a.path < b.path;
}

// Decides whether --version output comes from Codex and returns its first line, trimmed but in its
// original case. stderr is consulted only when stdout has no bytes at all; a stdout holding just a
// newline gives nullopt.
std::optional<std::string> codex_version_line(std::string_view stdout_text, std::string_view stderr_text) {
    const std::string text = orvane::utf8::replace_invalid(stdout_text.empty() ? stderr_text : stdout_text);
    std::string_view line = std::string_view(text).substr(0, text.find('\n'));
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::string trimmed = orvane::utf8::trimmed(line);
    if (trimmed.empty()) return std::nullopt;
    const std::string lower = orvane::utf8::ascii_lowered(trimmed);
    // The trailing space is part of the test: "Codex 1.2.3" passes, "codexfoo 1.2.3" does not.
    if (!lower.starts_with("codex-cli ") && !lower.starts_with("codex ")) return std::nullopt;
    if (std::none_of(lower.begin(), lower.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    return trimmed;
}

std::string codex_target_id(std::string_view kind, std::string_view key) {
    return core::agent_target_id("codex", kind, key);
}

// Lists install directories in priority order. Without a non-empty HOME, all home-based entries
// are left out, including the nvm versions, even if NVM_DIR is set.
std::vector<fs::path> codex_search_tool_dirs(const core::EnvLookup& env) {
    std::vector<fs::path> dirs;
    const auto home_text = env("HOME");
    const std::optional<fs::path> home =
        home_text && !home_text->empty() ? std::optional<fs::path>(*home_text) : std::nullopt;
    if (home) {
        push_unique(dirs, *home / ".local/bin");
        push_unique(dirs, *home / ".npm-global/bin");
    }
    std::optional<fs::path> prefix;
    // The first non-empty source wins: the upper-case variable, then the lower-case one, then
    // ~/.npmrc.
    if (auto set = env("NPM_CONFIG_PREFIX"); set && !set->empty()) prefix = fs::path(*set);
    if (auto set = env("npm_config_prefix"); !prefix && set && !set->empty()) prefix = fs::path(*set);
    if (!prefix && home) prefix = npmrc_prefix(*home);
    if (prefix) push_unique(dirs, *prefix / "bin");
    if (auto nvm_bin = env("NVM_BIN"); nvm_bin && !nvm_bin->empty()) push_unique(dirs, fs::path(*nvm_bin));
    if (home) {
        fs::path nvm_root = *home / ".nvm";
        if (auto set = env("NVM_DIR"); set && !set->empty()) nvm_root = fs::path(*set);
        std::vector<fs::path> versions;
        std::error_code ec;
        // A missing versions directory sets ec and the loop ends at once; an error while advancing
        // ends it too, keeping the entries gathered so far.
        for (fs::directory_iterator it(nvm_root / "versions" / "node", ec); !ec && it != fs::directory_iterator();
             it.increment(ec)) {
            versions.push_back(it->path() / "bin");
        }
        // Directory iteration has no defined order, so sorting keeps the search order the same
        // from call to call.
        std::sort(versions.begin(), versions.end(), std::greater<>());
        for (fs::path& dir : versions) push_unique(dirs, std::move(dir));
        push_unique(dirs, *home / ".volta/bin");
        push_unique(dirs, *home / ".bun/bin");
        push_unique(dirs, *home / ".asdf/shims");
        push_unique(dirs, *home / ".local/share/mise/shims");
        push_unique(dirs, *home / ".local/share/pnpm");
    }
    push_unique(dirs, "/usr/local/bin");
    return dirs;
}

// Builds the PATH for a Codex child process. The executable's own directory comes first, so
// programs installed beside it are found before others of the same name; the known tool
// directories and then the caller's PATH follow.
std::optional<std::string> codex_launch_path_env(const fs::path& executable, const core::EnvLookup& env) {
    std::vector<fs::path> dirs;
    if (executable.has_parent_path()) push_unique(dirs, executable.parent_path());
    for (fs::path& dir : codex_search_tool_dirs(env)) push_unique(dirs, std::move(dir));
    for (fs::path& dir : path_dirs(env)) push_unique(dirs, std::move(dir));
    return joined_search_path(dirs);
}

std::optional<std::string> joined_search_path(const std::vector<fs::path>& dirs) {
    std::string joined;
    for (const fs::path& dir : dirs) {
        const std::string text = dir.string();
        // PATH has no way to escape a colon, so such a directory would be read as two entries. One
        // of them makes the whole join fail; an empty list gives an empty string instead.
        if (text.find(':') != std::string::npos) return std::nullopt;
        if (!joined.empty()) joined.push_back(':');
        joined += text;
    }
    return joined;
}

CodexDiscovery::CodexDiscovery(CodexDiscoveryOptions options, std::shared_ptr<orvane::platform::ProcessSpawner> spawner,
                               std::shared_ptr<CodexDesktopLookup> desktop)
    : options_(std::move(options)),
      spawner_(spawner ? std::move(spawner)
                       : std::shared_ptr<orvane::platform::ProcessSpawner>(orvane::platform::make_process_spawner())),
      desktop_(desktop ? std::move(desktop) : codex_desktop_lookup_unavailable()) {
    // Must precede any search, because the directory helpers call env without checking it.
    if (!options_.env) options_.env = core::process_env();
}

std::size_t CodexDiscovery::probes_run() const {
    std::lock_guard lock(mutex_);
    return probes_run_;
}

// Returns a target if path is an executable that identifies itself as Codex. Provenance is left
// empty for cli_targets() to fill in.
std::optional<CodexTarget> CodexDiscovery::probe(const fs::path& path) {
    struct stat st {};
    // stat follows symlinks, so a link to a regular file is accepted, while a directory named
    // codex is not.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(path.c_str(), X_OK) != 0) {
        return std::nullopt;
    }
    std::error_code ec;
    // Resolving links gives two links to one binary the same cache entry and the same target id.
    // If resolving fails, the path as given takes over that role.
    const fs::path real = fs::canonical(path, ec);
    const std::string key_path = ec ? path.string() : real.string();
    // Size and nanosecond modification time are part of the key, so a binary updated in place is
    // run again rather than answered from the old entry.
    const auto key = std::make_tuple(key_path, static_cast<std::uintmax_t>(st.st_size),
                                     static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec);
    {
        std::lock_guard lock(mutex_);
        if (auto it = cache_.find(key); it != cache_.end()) {
            std::optional<CodexTarget> cached = it->second;
            // The entry may have been stored through another link, so the path asked for now
            // replaces the stored one. A stored nullopt is an answer too: a program that is not
            // Codex is not run again.
            if (cached) cached->path = path;
            return cached;
        }
        // Counts every cache miss, including runs that then fail to start. The lock ends with this
        // block, so two threads may probe the same file at once; insert_or_assign below lets the
        // later result stand.
        ++probes_run_;
    }
    orvane::platform::ProcessRequest request;
    request.program = path.string();
    request.args = {"--version"};
    request.deadline = options_.version_deadline;
    request.max_output_bytes = 64 * 1024;
    // When no list can be joined, the request carries no PATH override.
    if (auto launch_path = codex_launch_path_env(path, options_.env)) request.env_overrides["PATH"] = *launch_path;
    std::optional<CodexTarget> target;
    // Only an answer the program would give again is kept: one that did not start, could not be
    // waited for or ran out of time (a cold start on a busy machine) is asked again next time.
    bool repeats = true;
    auto outcome = spawner_->run(request);
    if (!outcome) {
        repeats = false;
        ORVANE_LOG_DEBUG(kDiscoveryLog, "Codex executable verification failed path={} error={}", path.string(),
                         outcome.error().message());
    } else if (outcome->timed_out) {
        repeats = false;
        ORVANE_LOG_WARN(kDiscoveryLog, "Codex executable verification timed out path={} timeout_ms={}", path.string(),
                        options_.version_deadline.count());
    } else if (outcome->exit_code != 0) {
        // An empty exit_code also compares unequal to 0, so a child ended by a signal lands here.
        // Both cases leave repeats true, and the negative answer is cached.
        ORVANE_LOG_DEBUG(kDiscoveryLog, "Codex executable verification exited unsuccessfully path={} status={}",
                         path.string(),
                         outcome->exit_code ? "exit code: " + std::to_string(*outcome->exit_code)
                                            : "signal: " + std::to_string(outcome->term_signal.value_or(0)));
    } else if (auto line = codex_version_line(outcome->stdout_text, outcome->stderr_text)) {
        target = CodexTarget{codex_target_id("cli", key_path), cli_capability_set(), *line, "", path};
    }
    if (repeats) {
        std::lock_guard lock(mutex_);
        cache_.insert_or_assign(key, target);
    }
    return target;
}

// Probes the candidates in priority order, which is also the order of the result: explicit path,
// then the search directories.
std::vector<CodexTarget> CodexDiscovery::cli_targets() {
    std::vector<std::pair<fs::path, std::string>> candidates;
    if (options_.explicit_path) candidates.emplace_back(*options_.explicit_path, "explicit");
    // A configured list replaces both PATH and the known locations, even when it is empty.
    if (options_.search_dirs) {
        for (const fs::path& dir : *options_.search_dirs) candidates.emplace_back(dir / "codex", "search_path");
    } else {
        for (const fs::path& dir : path_dirs(options_.env)) candidates.emplace_back(dir / "codex", "search_path");
        for (const fs::path& dir : codex_search_tool_dirs(options_.env)) {
            candidates.emplace_back(dir / "codex", "known_location");
        }
    }
    std::vector<CodexTarget> targets;
    std::vector<std::string> seen;
    for (const auto& [path, provenance] : candidates) {
        auto target = probe(path);
        if (!target) continue;
        // The id derives from the resolved path, so a binary reached through PATH and again
        // through a known location appears once, with the path and provenance of the first hit.
        if (std::find(seen.begin(), seen.end(), target->id) != seen.end()) continue;
        seen.push_back(target->id);
        target->provenance = provenance;
        targets.push_back(std::move(*target));
    }
    return targets;
}

// Picks the first target in candidate order that has the capability, not the one with the highest
// version.
ConnectorResult<fs::path> CodexDiscovery::find_command_target(const core::AgentCapability& capability) {
    for (const CodexTarget& target : cli_targets()) {
        if (core::capability_list_contains(target.capabilities, capability)) return target.path;
    }
    return std::unexpected(
        core::ConnectorError(core::ConnectorError::Kind::other,
                             "Codex capability " + capability.debug_name() + " has no verified command target"));
}

// Builds two inventories, CLI first and desktop second. Each CLI capability names the front target
// as preferred, which is the one find_command_target() would choose.
std::vector<SurfaceInventory> CodexDiscovery::surfaces() {
    SurfaceInventory cli;
    cli.targets = cli_targets();
    cli.installed = !cli.targets.empty();
    cli.display_name = "Codex CLI";
    cli.surface.kind = core::AgentSurfaceKind::Kind::cli;
    for (const Capability& capability : cli_capability_set()) {
        AgentCapabilityStatus status{capability};
        if (cli.installed) {
            status.available = true;
            status.preferred_target_id = cli.targets.front().id;
        } else {
            status.unavailable_reason = "not_installed";
        }
        cli.capability_statuses.push_back(std::move(status));
    }
    SurfaceInventory desktop;
    desktop.display_name = "Codex Desktop";
    desktop.surface.kind = core::AgentSurfaceKind::Kind::desktop;
    desktop.installed = desktop_->find().has_value();
    std::vector<Capability> desktop_statuses = cli_capability_set();
    desktop_statuses.emplace_back(Capability::Kind::desktop_navigation);
    for (const Capability& capability : desktop_statuses) {
        AgentCapabilityStatus status{capability};
        // Finding the desktop app changes only the reason given; no capability is marked available
        // here.
        status.unavailable_reason = desktop.installed ? "verification_failed" : "not_installed";
        desktop.capability_statuses.push_back(std::move(status));
    }
    return {std::move(cli), std::move(desktop)};
}

asio::awaitable<std::vector<SurfaceInventory>> CodexDiscovery::surfaces(orvane::Runtime& runtime) {
    auto job = [this] { return surfaces(); };
    co_return co_await runtime.spawn_blocking(std::move(job));
}

// Scans afresh instead of trusting an earlier listing, so an id whose program has since vanished
// gives the stale error. A known id without the requested capability gives the same error.
ConnectorResult<CodexTarget> CodexDiscovery::resolve_target(std::string_view target_id,
                                                            const core::AgentCapability& capability) {
    for (SurfaceInventory& surface : surfaces()) {
        for (CodexTarget& target : surface.targets) {
            if (target.id == target_id && core::capability_list_contains(target.capabilities, capability)) {
                return std::move(target);
            }
        }
    }
    return std::unexpected(
        core::ConnectorError(core::ConnectorError::Kind::other, "stale Codex target " + std::string(target_id)));
}

asio::awaitable<ConnectorResult<CodexTarget>> CodexDiscovery::resolve_target(orvane::Runtime& runtime,
                                                                             std::string target_id,
                                                                             core::AgentCapability capability) {
    // Named: GCC 12 destroys a temporary inside a co_await twice.
    auto job = [this, target_id = std::move(target_id), capability = std::move(capability)] {
        // The job owns its copies of the id and the capability, so the view passed on stays valid
        // on the blocking thread after the caller's arguments are gone.
        return resolve_target(target_id, capability);
    };
    co_return co_await runtime.spawn_blocking(std::move(job));
}

asio::awaitable<ConnectorResult<fs::path>> CodexDiscovery::find_command_target(orvane::Runtime& runtime,
                                                                               core::AgentCapability capability) {
    // Named: GCC 12 destroys a temporary inside a co_await twice.
    auto job = [this, capability = std::move(capability)] { return find_command_target(capability); };
    co_return co_await runtime.spawn_blocking(std::move(job));
}

// Empty text, "auto" and "codex" mean discovery; other text is returned trimmed, without a probe.
// " /opt/codex " thus gives "/opt/codex" whether or not that file exists.
ConnectorResult<std::string> codex_resolve_executable(std::string_view configured,
                                                      const core::AgentCapability& capability,
                                                      CodexDiscovery& discovery) {
    const std::string trimmed = orvane::utf8::trimmed(configured);
    if (!trimmed.empty() && trimmed != "auto" && trimmed != "codex") return trimmed;
    auto path = discovery.find_command_target(capability);
    if (!path) return std::unexpected(path.error());
    return orvane::utf8::replace_invalid(path->string());
}

}  // namespace quor::codex

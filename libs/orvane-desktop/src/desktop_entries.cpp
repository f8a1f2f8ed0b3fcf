#include "orvane_desktop/desktop_entries.hpp"

#include <algorithm>
#include <fstream>
#include <set>
#include <system_error>

#include "base/utf8.hpp"
#include "platform/environment.hpp"

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;

std::string unescape_entry_value(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\\' || i + 1 == raw.size()) {
            out += raw[i];
            continue;
        }
        switch (raw[++i]) {
            case 's': out += ' '; break;
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case '\\': out += '\\'; break;
            default: out += '\\'; out += raw[i];
        }
    }
    return out;
}

// A list value: items end at an unescaped ';'; "\;" is a ';' inside an item.
std::vector<std::string> entry_list_value(std::string_view raw) {
    std::vector<std::string> items;
    std::string item;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\\' && i + 1 < raw.size() && raw[i + 1] == ';') {
            item += ';';
            ++i;
        } else if (raw[i] == ';') {
            items.push_back(unescape_entry_value(item));
            item.clear();
        } else {
            item += raw[i];
        }
    }
    if (!item.empty()) items.push_back(unescape_entry_value(item));
    return items;
}

std::string_view trim_entry_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

bool is_field_code(std::string_view arg) {
    return arg.size() == 2 && arg[0] == '%' && std::string_view("fFuUdDnNickvm").find(arg[1]) != std::string_view::npos;
}

std::vector<std::string> split_path_variable(std::string_view path_variable) {
    std::vector<std::string> dirs;
    std::size_t start = 0;
    while (start <= path_variable.size()) {
        auto end = path_variable.find(':', start);
        if (end == std::string_view::npos) end = path_variable.size();
        if (end > start) dirs.emplace_back(path_variable.substr(start, end - start));
        start = end + 1;
    }
    return dirs;
}

bool is_executable_file(const fs::path& path) {
    std::error_code ec;
    const auto status = fs::status(path, ec);
    if (ec || !fs::is_regular_file(status)) return false;
    const auto exec = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    return (status.permissions() & exec) != fs::perms::none;
}

bool shown_in_session(const DesktopEntry& entry, const std::vector<std::string>& desktops) {
    auto listed = [&](const std::vector<std::string>& list) {
        return std::any_of(desktops.begin(), desktops.end(), [&](const std::string& desktop) {
            return std::find(list.begin(), list.end(), desktop) != list.end();
        });
    };
    if (!entry.only_show_in.empty() && !listed(entry.only_show_in)) return false;
    return !listed(entry.not_show_in);
}

std::optional<std::string> read_capped_file(const fs::path& path, std::string& warning) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec) {
        warning = "cannot read " + path.string() + ": " + ec.message();
        return std::nullopt;
    }
    if (size > kMaxDesktopEntryBytes) {
        warning = path.string() + " is larger than " + std::to_string(kMaxDesktopEntryBytes) + " bytes";
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    std::string text(kMaxDesktopEntryBytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (in.bad()) {
        warning = "cannot read " + path.string();
        return std::nullopt;
    }
    text.resize(static_cast<std::size_t>(in.gcount()));
    // The file grew between the size check and the read.
    if (text.size() > kMaxDesktopEntryBytes) {
        warning = path.string() + " is larger than " + std::to_string(kMaxDesktopEntryBytes) + " bytes";
        return std::nullopt;
    }
    return text;
}

// One scan's walk: the ids taken, the folders already entered (by their real path), the counts.
class EntryWalk {
public:
    EntryWalk(const DesktopSessionFacts& facts, DesktopEntryScan& scan) : facts_(facts), scan_(scan) {}

    void walk_root(const fs::path& root, bool with_subfolders) {
        std::error_code ec;
        if (!fs::is_directory(root, ec)) return;
        // A root named twice (XDG_DATA_DIRS often lists /usr/share twice) is read once, quietly.
        const auto real = fs::canonical(root, ec);
        if (ec || entered_.contains(real.string())) return;
        walk(root, "", with_subfolders ? 0 : kMaxDesktopEntryDepth);
    }

private:
    void warn(std::string text) { scan_.warnings.push_back(std::move(text)); }

    void walk(const fs::path& dir, const std::string& id_prefix, int depth) {
        std::error_code ec;
        const auto real = fs::canonical(dir, ec);
        if (ec || !entered_.insert(real.string()).second) {
            if (!ec) warn("skipped " + dir.string() + ": a link back into a folder already read");
            return;
        }
        std::vector<fs::directory_entry> children;
        for (fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end; !ec && it != end;
             it.increment(ec))
            children.push_back(*it);
        // A fixed order, so that of two files with one id the same one wins on every scan.
        std::sort(children.begin(), children.end(),
                  [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
        for (const auto& child : children) {
            const auto name = child.path().filename().string();
            std::error_code child_ec;
            if (child.is_directory(child_ec)) {
                if (depth >= kMaxDesktopEntryDepth) {
                    if (depth == kMaxDesktopEntryDepth && !id_prefix.empty())
                        warn("skipped " + child.path().string() + ": folders nested too deep");
                    continue;
                }
                walk(child.path(), id_prefix + name + "-", depth + 1);
                continue;
            }
            if (!name.ends_with(".desktop")) continue;
            if (++files_ > kMaxDesktopEntryFiles) {
                if (files_ == kMaxDesktopEntryFiles + 1)
                    warn("more than " + std::to_string(kMaxDesktopEntryFiles) +
                         " desktop files; the rest are left out");
                continue;
            }
            read_one(child.path(), id_prefix + name);
        }
    }

    void read_one(const fs::path& path, std::string desktop_id) {
        // First id wins: whatever the first file of an id says, later ones are not read.
        if (!ids_.insert(desktop_id).second) return;
        std::string warning;
        auto text = read_capped_file(path, warning);
        if (!text) return warn("skipped " + warning);
        auto entry = parse_desktop_entry(*text);
        if (!entry) return warn("skipped " + path.string() + ": " + entry.error().message());
        if (entry->type != "Application" || entry->hidden || entry->no_display) return;
        if (!shown_in_session(*entry, facts_.current_desktops)) return;
        if (entry->try_exec && !find_desktop_program(*entry->try_exec, facts_.path_variable)) return;
        if (!entry->exec) return;
        auto program_name = desktop_exec_program(*entry->exec);
        if (!program_name) return;
        auto program = find_desktop_program(*program_name, facts_.path_variable);
        if (!program) return;
        // A terminal program is not an application a keyflow or a key can bring to the front.
        if (entry->terminal) return;
        scan_.visible.push_back({std::move(desktop_id), path, std::move(*program), std::move(*entry)});
    }

    const DesktopSessionFacts& facts_;
    DesktopEntryScan& scan_;
    std::set<std::string> ids_;
    std::set<std::string> entered_;
    std::size_t files_ = 0;
};

// The key under which two entries are one application: the same launch command.
std::string launch_command_key(const VisibleDesktopEntry& visible) {
    std::string key = "exec:" + normalize_app_key(visible.program.string());
    std::string_view exec = visible.entry.exec ? std::string_view(*visible.entry.exec) : std::string_view();
    // The arguments after the program, field codes left out.
    std::string rest;
    bool first = true;
    std::string arg;
    bool quoted = false;
    auto flush = [&] {
        if (!first && !arg.empty() && !is_field_code(arg)) rest += " " + arg;
        first = first && arg.empty();
        arg.clear();
    };
    for (char c : exec) {
        if (c == '"') {
            quoted = !quoted;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            flush();
        } else {
            arg += c;
        }
    }
    flush();
    return key + rest;
}

}  // namespace

Result<DesktopEntry> parse_desktop_entry(std::string_view text) {
    if (!utf8::is_valid(text)) return fail("not valid UTF-8");
    DesktopEntry entry;
    bool in_main_group = false, found_main_group = false;
    std::set<std::string, std::less<>> keys;
    std::size_t line_number = 0;
    while (!text.empty()) {
        ++line_number;
        const auto end = text.find('\n');
        auto line = trim_entry_blanks(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            if (line.back() != ']') return fail("line " + std::to_string(line_number) + " is not a group header");
            const auto group = line.substr(1, line.size() - 2);
            in_main_group = group == "Desktop Entry";
            if (in_main_group && found_main_group) return fail("two [Desktop Entry] groups");
            found_main_group = found_main_group || in_main_group;
            continue;
        }
        const auto equals = line.find('=');
        if (equals == std::string_view::npos || equals == 0)
            return fail("line " + std::to_string(line_number) + " is not key=value");
        if (!found_main_group) return fail("a key before the [Desktop Entry] group");
        if (!in_main_group) continue;
        const auto key = trim_entry_blanks(line.substr(0, equals));
        const auto value = trim_entry_blanks(line.substr(equals + 1));
        if (!keys.insert(std::string(key)).second) return fail("key " + std::string(key) + " given twice");
        if (key == "Type")
            entry.type = unescape_entry_value(value);
        else if (key == "Name")
            entry.name = unescape_entry_value(value);
        else if (key == "Exec")
            entry.exec = unescape_entry_value(value);
        else if (key == "TryExec")
            entry.try_exec = unescape_entry_value(value);
        else if (key == "Icon")
            entry.icon = unescape_entry_value(value);
        else if (key == "NoDisplay")
            entry.no_display = value == "true";
        else if (key == "Hidden")
            entry.hidden = value == "true";
        else if (key == "Terminal")
            entry.terminal = value == "true";
        else if (key == "OnlyShowIn")
            entry.only_show_in = entry_list_value(value);
        else if (key == "NotShowIn")
            entry.not_show_in = entry_list_value(value);
    }
    if (!found_main_group) return fail("no [Desktop Entry] group");
    return entry;
}

std::optional<std::string> desktop_exec_program(std::string_view exec) {
    std::vector<std::string> args;
    std::string arg;
    bool in_arg = false, quoted = false;
    for (std::size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        if (quoted) {
            if (c == '"') {
                quoted = false;
            } else if (c == '\\' && i + 1 < exec.size() &&
                       std::string_view("\"`$\\").find(exec[i + 1]) != std::string_view::npos) {
                arg += exec[++i];
            } else {
                arg += c;
            }
        } else if (c == ' ' || c == '\t') {
            if (in_arg) args.push_back(std::move(arg));
            arg.clear();
            in_arg = false;
        } else if (c == '"') {
            quoted = in_arg = true;
        } else {
            arg += c;
            in_arg = true;
        }
    }
    if (quoted) return std::nullopt;
    if (in_arg) args.push_back(std::move(arg));
    for (auto& candidate : args) {
        if (is_field_code(candidate)) continue;
        std::string program;
        for (std::size_t i = 0; i < candidate.size(); ++i) {
            if (candidate[i] == '%' && i + 1 < candidate.size() && candidate[i + 1] == '%') ++i;
            program += candidate[i];
        }
        if (program.empty()) return std::nullopt;
        return program;
    }
    return std::nullopt;
}

std::optional<fs::path> find_desktop_program(std::string_view program, std::string_view path_variable) {
    if (program.empty()) return std::nullopt;
    if (program.find('/') != std::string_view::npos) {
        fs::path path{std::string(program)};
        if (!path.is_absolute() || !is_executable_file(path)) return std::nullopt;
        return path;
    }
    for (const auto& dir : split_path_variable(path_variable)) {
        fs::path candidate = fs::path(dir) / std::string(program);
        if (is_executable_file(candidate)) return candidate;
    }
    return std::nullopt;
}

XdgApplicationRoots xdg_application_roots_from_environment() {
    XdgApplicationRoots roots;
    const auto home = platform::env_var("HOME");
    auto data_home = platform::env_var("XDG_DATA_HOME");
    if (data_home && fs::path(*data_home).is_absolute()) {
        roots.application_dirs.push_back(fs::path(*data_home) / "applications");
    } else if (home) {
        roots.application_dirs.push_back(fs::path(*home) / ".local/share/applications");
    }
    auto data_dirs = platform::env_var("XDG_DATA_DIRS");
    const std::string dirs = data_dirs && !data_dirs->empty() ? *data_dirs : "/usr/local/share/:/usr/share/";
    for (const auto& dir : split_path_variable(dirs))
        if (fs::path(dir).is_absolute()) roots.application_dirs.push_back(fs::path(dir) / "applications");
    if (auto desktop = platform::env_var("XDG_DESKTOP_DIR"); desktop && fs::path(*desktop).is_absolute()) {
        roots.desktop_dir = fs::path(*desktop);
    } else if (home) {
        roots.desktop_dir = fs::path(*home) / "Desktop";
    }
    return roots;
}

DesktopSessionFacts desktop_session_facts_from_environment() {
    DesktopSessionFacts facts;
    if (auto current = platform::env_var("XDG_CURRENT_DESKTOP")) facts.current_desktops = split_path_variable(*current);
    facts.path_variable = platform::env_var("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
    return facts;
}

DesktopEntryScan scan_desktop_entries(const XdgApplicationRoots& roots, const DesktopSessionFacts& facts) {
    DesktopEntryScan scan;
    EntryWalk walk(facts, scan);
    for (const auto& dir : roots.application_dirs) walk.walk_root(dir, true);
    if (roots.desktop_dir) walk.walk_root(*roots.desktop_dir, false);
    return scan;
}

std::vector<InstalledDesktopApp> desktop_apps_from_entries(const std::vector<VisibleDesktopEntry>& visible) {
    std::vector<std::pair<std::string, InstalledDesktopApp>> keyed;
    for (const auto& candidate : visible) {
        const auto name = utf8::trimmed(candidate.entry.name);
        if (!usable_app_display_name(name)) continue;
        const auto lower_name = utf8::ascii_lowered(name);
        if (name_reads_as_installer(lower_name)) continue;
        const auto program_key = normalize_app_key(candidate.program.string());
        const auto file_name = candidate.program.filename().string();
        const auto lower_stem = utf8::ascii_lowered(candidate.program.stem().string());
        if (program_is_excluded(lower_name, program_key, lower_stem)) continue;

        InstalledDesktopApp app;
        app.id = "windows:aumid:" + normalize_app_key(candidate.desktop_id);
        app.name = name;
        app.appIdentity.windowsExes = {file_name};
        app.appIdentity.windowsAppUserModelIds = {candidate.desktop_id};
        app.appIdentity.displayName = name;
        if (candidate.entry.icon && !utf8::is_blank(*candidate.entry.icon)) {
            app.icon = DesktopAppIconSource{std::string(kAppIconKeyPrefix) + candidate.path.string(), candidate.path,
                                            utf8::trimmed(*candidate.entry.icon)};
        }
        // One application per launch command: the same program with other arguments (an office
        // suite's parts, the apps of one sandbox runner) is another application.
        keyed.emplace_back(launch_command_key(candidate), std::move(app));
    }
    auto apps = dedupe_desktop_apps_by_key(std::move(keyed));
    sort_desktop_apps(apps);
    return apps;
}

Result<std::vector<InstalledDesktopApp>> discover_xdg_desktop_apps(
    const std::function<void(const std::string&)>& warn) {
    auto scan =
        scan_desktop_entries(xdg_application_roots_from_environment(), desktop_session_facts_from_environment());
    if (warn)
        for (const auto& warning : scan.warnings) warn(warning);
    return desktop_apps_from_entries(scan.visible);
}

}  // namespace orvane::desktop

#include "server_addresses/env_file.hpp"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <system_error>

#include "base/utf8.hpp"
#include "platform/environment.hpp"
#include "platform/file_facts.hpp"

namespace orvane::server_addresses {
namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

bool valid_name(std::string_view name) {
    if (name.empty() || std::isdigit(static_cast<unsigned char>(name.front()))) return false;
    for (const char c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '.') return false;
    }
    return true;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> parse_dotenv(std::string_view text) {
    std::vector<std::pair<std::string, std::string>> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = trim(text.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line.front() == '#') continue;
        if (line.starts_with("export ")) line = trim(line.substr(7));
        const auto eq = line.find('=');
        if (eq == std::string_view::npos) break;
        const std::string_view name = trim(line.substr(0, eq));
        if (!valid_name(name)) break;
        std::string_view raw = trim(line.substr(eq + 1));
        std::string value;
        if (!raw.empty() && (raw.front() == '\'' || raw.front() == '"')) {
            const char quote = raw.front();
            std::size_t close = 1;
            while (close < raw.size() && raw[close] != quote) {
                close += (quote == '"' && raw[close] == '\\') ? 2 : 1;
            }
            if (close >= raw.size()) break;  // unclosed
            const std::string_view inner = raw.substr(1, close - 1);
            if (quote == '\'') {
                value = inner;
            } else {
                for (std::size_t i = 0; i < inner.size(); ++i) {
                    if (inner[i] == '\\' && i + 1 < inner.size()) {
                        const char next = inner[++i];
                        value += next == 'n' ? '\n' : next == 't' ? '\t' : next;
                    } else {
                        value += inner[i];
                    }
                }
            }
        } else {
            const auto comment = raw.find(" #");
            value = trim(raw.substr(0, comment));
        }
        out.emplace_back(std::string(name), std::move(value));
        if (end == text.size()) break;
    }
    return out;
}

bool trusted_env_file(const std::filesystem::path& path, const platform::FileFactsReader& files) {
    auto facts = files.facts(path);
    if (!facts) return false;
    const bool owned = facts->owner_uid == files.current_uid() || facts->owner_uid == 0;
    return owned && (facts->mode & 0022) == 0;
}

int load_env_file_in(const std::filesystem::path& config_dir, const platform::FileFactsReader& files) {
    std::error_code ec;
    const auto found = config_dir / kEnvFileName;
    if (!std::filesystem::is_regular_file(found, ec)) return 0;
    // The file can set any variable, the ones the programs this one starts obey among them
    // (PATH, LD_PRELOAD): one that another user owns or may write is not taken. Its path is told;
    // its values never are.
    if (!trusted_env_file(found, files)) {
        std::fprintf(stderr, "orvane: %s is not used: another user owns it or may write it\n", found.c_str());
        return 0;
    }
    std::ifstream in(found, std::ios::binary);
    if (!in) return 0;
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    int set = 0;
    for (const auto& [name, value] : parse_dotenv(text)) {
        if (auto held = platform::env_var(name); held && utf8::is_valid(*held)) continue;
        platform::set_env_var(name, value);
        ++set;
    }
    return set;
}

void load_env_file_at_start(const platform::AppDirectories& directories) {
    if (auto config_dir = directories.config_dir()) (void)load_env_file_in(*config_dir, *platform::system_file_facts());
}

}  // namespace orvane::server_addresses

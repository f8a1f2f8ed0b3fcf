#include "deep_link.hpp"

#include <cctype>
#include <chrono>
#include <fstream>
#include <iterator>

namespace orvane::shell {
namespace fs = std::filesystem;

namespace {

// One argument of an Exec line: quoted, with the characters the desktop-entry format reserves
// inside quotes escaped, and '%' doubled so that no field code is read into it.
std::string exec_argument(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            out += "\\\\";  // the entry's string escape, then the Exec quoting escape
            if (c == '\\') out += "\\\\";
            else out += c;
            continue;
        }
        if (c == '%') {
            out += "%%";
            continue;
        }
        out += c;
    }
    return out + "\"";
}

// Values of the entry are one line each.
std::string one_line(std::string_view text) {
    std::string out;
    for (char c : text) out += (c == '\n' || c == '\r') ? ' ' : c;
    return out;
}

}  // namespace

Result<fs::path> user_applications_dir(std::optional<std::string> xdg_data_home,
                                       std::optional<std::string> home) {
    if (xdg_data_home && fs::path(*xdg_data_home).is_absolute()) {
        return fs::path(*xdg_data_home) / "applications";
    }
    if (home && fs::path(*home).is_absolute()) return fs::path(*home) / ".local/share/applications";
    return fail("no home directory for the desktop entry");
}

std::string scheme_handler_file_name(std::string_view scheme) {
    return std::string(scheme) + "-url-handler.desktop";
}

std::string scheme_handler_entry(const fs::path& executable, std::string_view scheme,
                                 std::string_view product_name) {
    std::string out = "[Desktop Entry]\n";
    out += "Type=Application\n";
    out += "Name=" + one_line(product_name) + "\n";
    out += "Exec=" + exec_argument(executable.string()) + " %u\n";
    out += "Terminal=false\n";
    out += "NoDisplay=true\n";
    out += "MimeType=x-scheme-handler/" + std::string(scheme) + ";\n";
    return out;
}

Result<bool> register_url_scheme(const fs::path& applications_dir, const fs::path& executable,
                                 std::string_view scheme, std::string_view product_name,
                                 platform::ProcessSpawner& spawner) {
    const std::string wanted = scheme_handler_entry(executable, scheme, product_name);
    const std::string name = scheme_handler_file_name(scheme);
    const fs::path file = applications_dir / name;
    {
        std::ifstream in(file, std::ios::binary);
        const std::string current{std::istreambuf_iterator<char>(in), {}};
        if (in && current == wanted) return false;
    }
    std::error_code ec;
    fs::create_directories(applications_dir, ec);
    if (ec) return fail("cannot create " + applications_dir.string() + ": " + ec.message());
    // Written beside, then renamed over: the desktop never reads half an entry.
    const fs::path temporary = applications_dir / ("." + name + ".tmp");
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << wanted;
        if (!out.flush()) return fail("cannot write " + temporary.string());
    }
    fs::rename(temporary, file, ec);
    if (ec) {
        fs::remove(temporary, ec);
        return fail("cannot write " + file.string());
    }
    platform::ProcessRequest request;
    request.program = "xdg-mime";
    request.args = {"default", name, "x-scheme-handler/" + std::string(scheme)};
    request.deadline = std::chrono::seconds(10);
    auto outcome = spawner.run(request);
    if (!outcome) return fail("xdg-mime: " + outcome.error().message());
    if (!outcome->succeeded()) return fail("xdg-mime failed: " + outcome->stderr_text);
    return true;
}

std::vector<std::string> links_in_arguments(const std::vector<std::string>& args,
                                            std::string_view scheme) {
    std::vector<std::string> out;
    for (const std::string& arg : args) {
        if (arg.size() <= scheme.size() + 1 || arg[scheme.size()] != ':') continue;
        bool same = true;
        for (std::size_t i = 0; i < scheme.size(); ++i) {
            same = same && std::tolower(static_cast<unsigned char>(arg[i])) == scheme[i];
        }
        if (same) out.push_back(arg);
    }
    return out;
}

}  // namespace orvane::shell

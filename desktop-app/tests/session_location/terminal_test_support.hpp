#pragma once

// Real terminal peers for the session location tests: tmux servers on private sockets in a
// temporary folder (never the user's own server), Unix sockets and plain files to refuse, and
// stand-in programs on PATH when the fixed places must be hidden.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "platform/file_facts.hpp"
#include "platform/process.hpp"
#include "platform/testing/eventually.hpp"
#include "session_location/terminal_programs.hpp"

namespace orvane::session_location::testing {

namespace fs = std::filesystem;

inline fs::path make_temp_dir(const std::string& stem) {
    std::string pattern = (fs::temp_directory_path() / (stem + "-XXXXXX")).string();
    return fs::path(::mkdtemp(pattern.data()));
}

inline std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void write_script(const fs::path& path, const std::string& body) {
    std::ofstream(path) << "#!/bin/sh\n" << body;
    fs::permissions(path, fs::perms::owner_all);
}

// A bound Unix socket file nobody listens on: a socket as far as the file system says.
inline void make_unix_socket(const fs::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    (void)::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::close(fd);
}

// The file system as it is, except that some paths are hidden and every file may be said to be
// another user's.
class ShadedFileFacts final : public platform::FileFactsReader {
public:
    std::set<std::string> hidden;
    bool foreign_owner = false;
    Result<platform::FileFacts> facts(const fs::path& path) const override {
        if (hidden.contains(path.string())) return fail("No such file or directory");
        auto facts = platform::system_file_facts()->facts(path);
        if (facts && foreign_owner) facts->owner_uid = current_uid() + 1;
        return facts;
    }
    unsigned current_uid() const override { return platform::system_file_facts()->current_uid(); }
};

// The machine with the fixed program places hidden, so a stand-in in `bin` is the one found.
inline TerminalMachine machine_with_path(const fs::path& bin, std::shared_ptr<ShadedFileFacts> files) {
    for (const auto& place : tmux_program_search().fixed_places) files->hidden.insert(place);
    for (const auto& place : wezterm_program_search().fixed_places) files->hidden.insert(place);
    TerminalMachine machine = system_terminal_machine();
    machine.files = std::move(files);
    machine.path_variable = [bin] { return std::optional<std::string>(bin.string()); };
    return machine;
}

// One tmux server on `socket` whose only pane runs `cat > out` in `dir`.
class PrivateTmux {
public:
    PrivateTmux(const fs::path& dir, const std::string& name) : dir_(dir), socket_(dir / (name + ".sock")) {
        out_ = dir / (name + "-out.txt");
        std::ofstream(out_).close();
        run({"new-session", "-d", "-s", name, "-x", "120", "-y", "20", "exec cat > '" + out_.string() + "'"});
        ready_ = testing_support::eventually(
            [&] {
                return run({"list-panes", "-a", "-F", "#{pane_current_command}"}).find("cat") != std::string::npos;
            },
            std::chrono::seconds(10));
    }
    ~PrivateTmux() { run({"kill-server"}); }

    std::string run(std::vector<std::string> args) const {
        platform::ProcessRequest request;
        request.program = "/usr/bin/tmux";
        request.args = {"-S", socket_.string()};
        request.args.insert(request.args.end(), args.begin(), args.end());
        request.env_overrides["TMUX_TMPDIR"] = dir_.string();
        request.env_removed = {"TMUX", "TMUX_PANE"};
        request.deadline = std::chrono::seconds(10);
        auto outcome = platform::make_process_spawner()->run(request);
        return outcome ? outcome->stdout_text : std::string();
    }
    bool ready() const { return ready_; }
    const fs::path& socket() const { return socket_; }
    std::string out() const { return read_text(out_); }

private:
    fs::path dir_;
    fs::path socket_;
    fs::path out_;
    bool ready_ = false;
};

}  // namespace orvane::session_location::testing

/*
 * Reports facts about the running process, fills buffers from the kernel's random source, and runs
 * an entry function out of a shared object. The directory and executable queries signal failure
 * with an empty optional; the random and module calls return a Result carrying an error text.
 */
#include "platform/process_info.hpp"

#include <dlfcn.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orvane::platform {

unsigned current_process_id() { return static_cast<unsigned>(::getpid()); }

unsigned parent_process_id() { return static_cast<unsigned>(::getppid()); }

std::optional<std::string> current_directory() {
    std::string buffer(4096, '\0');
    if (::getcwd(buffer.data(), buffer.size()) == nullptr) return std::nullopt;
    // Cuts the string at the terminator getcwd wrote: "/tmp" leaves length 4, not 4096.
    buffer.resize(std::strlen(buffer.c_str()));
    return buffer;
}

std::optional<std::filesystem::path> current_executable_path() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return path;
}

Result<void> fill_random(void* buffer, std::size_t size) {
    auto* out = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        // May deliver fewer bytes than asked, so the next pass resumes at out + done. A size of 0
        // succeeds without any call.
        const ssize_t n = ::getrandom(out + done, size - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(std::string("random source unavailable: ") + std::strerror(errno));
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

namespace {

std::string last_loader_error() {
    // Reading the message also clears it, so call this once per failure.
    const char* text = ::dlerror();
    return text != nullptr ? text : "not found";
}

}  // namespace

Result<int> run_program_module(const std::filesystem::path& path, const char* entry) {
    // Symbols resolved when first called, and kept to the module: it carries its own copies of the
    // libraries it shares with the program.
    void* module = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (module == nullptr) {
        return fail("cannot load " + path.string() + ": " + last_loader_error());
    }
    void* symbol = ::dlsym(module, entry);
    if (symbol == nullptr) {
        return fail(path.string() + " has no " + entry + ": " + last_loader_error());
    }
    using Entry = int (*)();
    // The entry's int becomes the Result's value, so a non-zero return is still a success here.
    return reinterpret_cast<Entry>(symbol)();
}

}  // namespace orvane::platform

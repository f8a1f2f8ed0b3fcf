/*
 * Turns the result of a stat call into the platform-neutral FileFacts, and hands out one shared
 * reader that holds no state of its own.
 */
#include "platform/file_facts.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orvane::platform {

namespace {
class SystemFileFacts final : public FileFactsReader {
public:
    Result<FileFacts> facts(const std::filesystem::path& path) const override {
        struct stat st {};
        // stat follows symbolic links, so the facts describe the target, and a dangling link is
        // reported as an error.
        if (::stat(path.c_str(), &st) != 0) return fail(std::strerror(errno));
        FileFacts out;
        out.regular = S_ISREG(st.st_mode);
        out.socket = S_ISSOCK(st.st_mode);
        out.size = static_cast<std::uintmax_t>(st.st_size);
        out.modified =
            std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
        out.owner_uid = st.st_uid;
        // The mask drops the file type and keeps permission, setuid, setgid and sticky bits:
        // 0100644 becomes 0644.
        out.mode = st.st_mode & 07777;
        return out;
    }
    unsigned current_uid() const override { return ::getuid(); }
};
}  // namespace

std::shared_ptr<const FileFactsReader> system_file_facts() {
    static const auto facts = std::make_shared<SystemFileFacts>();
    return facts;
}

}  // namespace orvane::platform

#include "shell/linux/resident_pages.hpp"

#include <malloc.h>
#include <sys/mman.h>

#include <cctype>
#include <charconv>
#include <fstream>

#ifndef MADV_PAGEOUT
#define MADV_PAGEOUT 21
#endif

namespace orvane::shell {
namespace {

bool is_mapping_header(std::string_view line) {
    // "55d0c0a00000-55d0c0a21000 r--p 00000000 08:01 1234   /usr/bin/x"; field lines start with
    // a capitalised name.
    const auto dash = line.find('-');
    return dash != std::string_view::npos && dash > 0 && std::isxdigit(static_cast<unsigned char>(line[0])) &&
           line.find(' ') > dash;
}

std::string_view next_field(std::string_view& rest) {
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    const auto end = rest.find(' ');
    const std::string_view field = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    return field;
}

long field_kb(std::string_view line) {
    std::string_view rest = line.substr(line.find(':') + 1);
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    long kb = 0;
    std::from_chars(rest.data(), rest.data() + rest.size(), kb);
    return kb;
}

void add_smaps_line(std::vector<MappedRegion>& regions, std::string_view line) {
    if (is_mapping_header(line)) {
        std::string_view rest = line;
        const std::string_view range = next_field(rest);
        MappedRegion region;
        const auto dash = range.find('-');
        std::from_chars(range.data(), range.data() + dash, region.start, 16);
        std::from_chars(range.data() + dash + 1, range.data() + range.size(), region.end, 16);
        region.perms = std::string(next_field(rest));
        for (int skip = 0; skip < 3; ++skip) (void)next_field(rest);  // offset, device, inode
        while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
        region.path = std::string(rest);
        regions.push_back(std::move(region));
    } else if (!regions.empty() && line.starts_with("Rss:")) {
        regions.back().rss_kb = field_kb(line);
    } else if (!regions.empty() && line.starts_with("Anonymous:")) {
        regions.back().anonymous_kb = field_kb(line);
    }
}

// Read a line at a time: the whole listing of a web process is about a megabyte, which would stay
// behind in the heap of the thread that read it.
std::vector<MappedRegion> own_regions() {
    std::vector<MappedRegion> regions;
    std::ifstream in("/proc/self/smaps", std::ios::binary);
    for (std::string line; std::getline(in, line);) add_smaps_line(regions, line);
    return regions;
}

long resident_kb_of(const std::vector<MappedRegion>& regions) {
    long kb = 0;
    for (const MappedRegion& r : regions)
        if (releasable(r)) kb += r.rss_kb;
    return kb;
}

}  // namespace

std::vector<MappedRegion> parse_smaps(std::string_view text) {
    std::vector<MappedRegion> regions;
    while (!text.empty()) {
        const auto eol = text.find('\n');
        add_smaps_line(regions, text.substr(0, eol));
        text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
    }
    return regions;
}

bool releasable(const MappedRegion& region) {
    if (region.path.empty() || region.path.front() != '/') return false;  // anonymous, [heap], [stack]…
    if (region.path.starts_with("/dev/") || region.path.starts_with("/memfd:") || region.path.starts_with("/SYSV") ||
        region.path.ends_with(" (deleted)"))
        return false;
    // Written or writable pages are memory of the process's own, not the file's.
    if (region.perms.size() < 4 || region.perms[1] == 'w') return false;
    return region.anonymous_kb == 0 && region.rss_kb > 0;
}

ReleasedPages release_startup_pages() {
    ReleasedPages released;
    {
        const std::vector<MappedRegion> before = own_regions();
        for (const MappedRegion& region : before) {
            if (!releasable(region)) continue;
            // The kernel skips pages another process maps too: only this process's share goes.
            if (::madvise(reinterpret_cast<void*>(region.start), region.end - region.start, MADV_PAGEOUT) == 0)
                ++released.regions;
        }
        released.resident_kb_before = resident_kb_of(before);
        released.resident_kb_after = released.regions ? resident_kb_of(own_regions()) : released.resident_kb_before;
    }
    // The heap's free chunks last, this reading's own among them: start-up's temporaries are gone
    // by now.
    ::malloc_trim(0);
    return released;
}

bool limit_malloc_arenas(int arenas) { return arenas > 0 && ::mallopt(M_ARENA_MAX, arenas) == 1; }

}  // namespace orvane::shell

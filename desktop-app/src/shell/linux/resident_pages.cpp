#include "shell/linux/resident_pages.hpp"

#include <dlfcn.h>
#include <link.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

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
std::vector<MappedRegion> regions_of(const std::string& smaps) {
    std::vector<MappedRegion> regions;
    std::ifstream in(smaps, std::ios::binary);
    for (std::string line; std::getline(in, line);) add_smaps_line(regions, line);
    return regions;
}

std::vector<MappedRegion> own_regions() { return regions_of("/proc/self/smaps"); }

struct AddressRange {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
};

// The segments of every loaded object that can no longer be unloaded, sorted. Each shared object
// loaded by a full path is made undeletable first (RTLD_NOLOAD with RTLD_NODELETE promotes one
// already loaded), so that no range read afterwards can be unmapped and reused by another mapping
// before its advice is given: dropping the pages of a mapping that has meanwhile been copied on
// write would lose the copies. The program itself is never unloaded.
std::vector<AddressRange> pinned_object_ranges() {
    std::vector<std::string> names;
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            if (info->dlpi_name && info->dlpi_name[0] == '/')
                static_cast<std::vector<std::string>*>(data)->emplace_back(info->dlpi_name);
            return 0;
        },
        &names);
    struct Collecting {
        std::set<ElfW(Addr)> pinned;  // load addresses: the same file may be loaded more than once
        std::vector<AddressRange> ranges;
        std::uintptr_t page = 4096;
        bool first = true;
    } collecting;
    collecting.page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    // Outside dl_iterate_phdr: dlopen takes the loader's lock.
    for (const std::string& name : names) {
        if (void* handle = ::dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE)) {
            link_map* object = nullptr;
            if (::dlinfo(handle, RTLD_DI_LINKMAP, &object) == 0 && object) collecting.pinned.insert(object->l_addr);
            ::dlclose(handle);
        }
    }
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            auto& c = *static_cast<Collecting*>(data);
            const bool program = c.first && info->dlpi_name && info->dlpi_name[0] == '\0';
            c.first = false;
            if (!program && !c.pinned.contains(info->dlpi_addr)) return 0;
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr)& segment = info->dlpi_phdr[i];
                if (segment.p_type != PT_LOAD) continue;
                const std::uintptr_t from = info->dlpi_addr + segment.p_vaddr;
                c.ranges.push_back({from & ~(c.page - 1), (from + segment.p_memsz + c.page - 1) & ~(c.page - 1)});
            }
            return 0;
        },
        &collecting);
    std::sort(collecting.ranges.begin(), collecting.ranges.end(),
              [](const AddressRange& a, const AddressRange& b) { return a.start < b.start; });
    return collecting.ranges;
}

bool within(const std::vector<AddressRange>& sorted, const MappedRegion& region) {
    auto after = std::upper_bound(sorted.begin(), sorted.end(), region.start,
                                  [](std::uintptr_t at, const AddressRange& r) { return at < r.start; });
    if (after == sorted.begin()) return false;
    --after;
    return region.start >= after->start && region.end <= after->end;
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
        const std::vector<AddressRange> loaded = pinned_object_ranges();
        const std::vector<MappedRegion> before = own_regions();
        for (const MappedRegion& region : before) {
            if (!releasable(region)) continue;
            void* at = reinterpret_cast<void*>(region.start);
            const std::size_t length = region.end - region.start;
            // First the pages only this process maps, freed outright where the kernel lets it
            // (for files the process could write to; a library owned by root is not one for a
            // user). Then a loaded object's pages stop being this process's at all: they stay in
            // the page cache for whoever else maps them, or until the kernel needs the memory;
            // a later use maps them again from the page cache, or reads them back from the file.
            bool given = ::madvise(at, length, MADV_PAGEOUT) == 0;
            if (within(loaded, region)) given = ::madvise(at, length, MADV_DONTNEED) == 0 || given;
            if (given) ++released.regions;
        }
        released.resident_kb_before = resident_kb_of(before);
        released.resident_kb_after = released.regions ? resident_kb_of(own_regions()) : released.resident_kb_before;
    }
    // The heap's free chunks last, this reading's own among them: start-up's temporaries are gone
    // by now.
    ::malloc_trim(0);
    return released;
}

OtherProcessRelease release_pages_of(int pid) {
    OtherProcessRelease release;
    // A pid file descriptor names the process itself: a pid reused after it ended is not advised.
    const int process = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (process < 0) {
        release.error = errno;
        return release;
    }
    const std::string smaps = "/proc/" + std::to_string(pid) + "/smaps";
    const std::vector<MappedRegion> before = regions_of(smaps);
    for (const MappedRegion& region : before) {
        if (!releasable(region)) continue;
        // Advice never changes what the process reads: a page given back is read again from the
        // file, and a range it has meanwhile mapped anew is at worst paged out early.
        iovec range{reinterpret_cast<void*>(region.start), region.end - region.start};
        if (::syscall(SYS_process_madvise, process, &range, 1, MADV_PAGEOUT, 0) >= 0) {
            ++release.pages.regions;
        } else if (errno != ENOMEM && errno != EFAULT) {  // those two: the range is gone by now
            release.error = errno;
            break;
        }
    }
    ::close(process);
    release.pages.resident_kb_before = resident_kb_of(before);
    release.pages.resident_kb_after =
        release.pages.regions ? resident_kb_of(regions_of(smaps)) : release.pages.resident_kb_before;
    return release;
}

int child_process_named(std::string_view name) {
    const int self = static_cast<int>(::getpid());
    std::error_code failed;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", failed)) {
        const std::string pid = entry.path().filename();
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
        // "pid (name) state ppid ...": the name may hold spaces and parentheses, so the last ')'
        // ends it.
        std::ifstream in(entry.path() / "stat");
        const std::string stat{std::istreambuf_iterator<char>(in), {}};
        const auto open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 4 > stat.size()) continue;
        if (!std::string_view(stat).substr(open + 1, close - open - 1).starts_with(name)) continue;
        if (std::atoi(stat.c_str() + close + 4) == self) return std::atoi(pid.c_str());
    }
    return 0;
}

bool limit_malloc_arenas(int arenas) { return arenas > 0 && ::mallopt(M_ARENA_MAX, arenas) == 1; }

}  // namespace orvane::shell

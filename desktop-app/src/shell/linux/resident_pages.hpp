#pragma once

// Giving back what start-up left resident. Loading GTK, WebKit and the program touches code and
// read-only data all over their files (relocation tables, symbol tables, static constructors, the
// kernel's read-around), most of it never used again; those pages stay mapped, and counted, for as
// long as the process lives. Once the pages have loaded, a window or web process hands back the
// clean pages of the files it maps. The kernel frees the ones only it maps where it lets the
// process do so (files it could write to). The pages of loaded libraries and of the program also
// leave the process when other processes map them too, as the window process, the pages' web and
// network processes and the display server all map WebKit's, GLib's and Mesa's libraries: without
// that, every page two of them touched at start-up stayed resident in both, and none was given
// back for a user who does not own the library files. Pages copied on write and all writable
// memory are left alone; whatever is used again is mapped again from the page cache or read back
// from the file. Kept free of the program's other libraries: the pages' web process runs it too.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::shell {

// One mapping of a /proc/<pid>/smaps listing, as far as giving its pages back goes.
struct MappedRegion {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    std::string perms;  // "r-xp"
    std::string path;   // empty for anonymous memory; "[heap]" and the like as smaps names them
    long rss_kb = 0;
    long anonymous_kb = 0;  // pages copied on write: no longer the file's
};
std::vector<MappedRegion> parse_smaps(std::string_view text);

// A clean, read-only mapping of a regular file whose pages are all still the file's: giving them
// back costs only reading them again. Not writable memory, shared memory, devices or deleted files.
bool releasable(const MappedRegion& region);

struct ReleasedPages {
    std::size_t regions = 0;      // mappings handed back
    long resident_kb_before = 0;  // of those mappings
    long resident_kb_after = 0;
};

// How long after a page has loaded its processes give back start-up's pages: long enough for the
// other page and the first requests the pages make to be done.
inline constexpr unsigned kStartupPagesReleaseDelaySeconds = 5;

// The window process's word to the pages' web process (a WebKit user message of this name): the
// pages have been quiet for that while, so the web process gives back what their use touched.
inline constexpr const char* kGiveBackPagesMessage = "orvane-give-back-pages";

// Hands this process's releasable mappings back to the kernel, and the C heap's free pages too.
// Every shared object loaded then stays loaded for good (see the .cpp). Where the kernel cannot
// free pages (before Linux 5.4) it only unmaps the libraries' pages.
ReleasedPages release_startup_pages();

// The pages' network process runs none of the program's code, so its clean file pages are advised
// out of it from outside, by pid. The kernel allows that only to a process with the right to
// (Linux 5.10 and later, CAP_SYS_NICE, and for a file's pages the right to write it or own it);
// elsewhere nothing is given back and `error` says why.
struct OtherProcessRelease {
    ReleasedPages pages;
    int error = 0;  // errno of the first refusal; 0 when every advice was taken
};
OtherProcessRelease release_pages_of(int pid);

// The first child of this process whose name (as /proc/<pid>/comm has it, cut at 15 bytes)
// starts with `name`; 0 when there is none.
int child_process_named(std::string_view name);

// How many malloc arenas the window process's threads share. glibc gives a thread that allocates
// while every arena is busy an arena of its own, up to eight per core; each keeps its own free
// chunks and top, which malloc_trim gives back only in whole pages. The window process runs about
// thirty threads (the runtime's workers and blocking pool, GTK's, WebKit's), most of them idle
// after start-up, and held some twenty-five arenas with 2.3 MB resident of about 10 MB that malloc
// had taken in all. Four arenas (the main one and three) keep the runtime's four workers from
// waiting on one another for long, and measured 1 MB less private memory after a dictation.
inline constexpr int kWindowMallocArenas = 4;

// Caps the arenas for the rest of the process's life: threads that already have one keep it, later
// ones share the capped set. Called before the process starts its threads; false if glibc refused.
bool limit_malloc_arenas(int arenas);

}  // namespace orvane::shell

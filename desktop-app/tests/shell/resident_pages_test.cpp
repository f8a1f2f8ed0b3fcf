// Giving back start-up's pages: which mappings qualify, read from smaps text, and on real
// mappings of this test process that only the file's clean pages go while its own memory stays.

#include "shell/linux/resident_pages.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <latch>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {
using namespace orvane::shell;

// A mapping's header and the two fields the choice reads.
std::string smaps_entry(const std::string& header, long rss_kb, long anonymous_kb) {
    return header + "\nSize:                 64 kB\nRss:               " + std::to_string(rss_kb) +
           " kB\nPss:                 12 kB\nAnonymous:         " + std::to_string(anonymous_kb) +
           " kB\nVmFlags: rd mr mw me\n";
}

TEST(ResidentPages, GivesBackOnlyCleanReadOnlyPagesOfRegularFiles) {
    struct Case {
        std::string header;
        long rss_kb;
        long anonymous_kb;
        bool released;
    };
    const std::vector<Case> cases{
        {"7f0000000000-7f0000010000 r-xp 00001000 08:01 1234       /usr/lib/x86_64-linux-gnu/libgtk-3.so.0", 48, 0,
         true},
        {"7f0000010000-7f0000020000 r--p 00000000 08:01 1234       /usr/lib/x86_64-linux-gnu/libgtk-3.so.0", 16, 0,
         true},
        // Relocated read-only data: its pages are the process's own copies.
        {"7f0000020000-7f0000030000 r--p 00011000 08:01 1234       /usr/lib/x86_64-linux-gnu/libgtk-3.so.0", 16, 4,
         false},
        {"7f0000030000-7f0000040000 rw-p 00021000 08:01 1234       /usr/lib/x86_64-linux-gnu/libgtk-3.so.0", 8, 0,
         false},
        // A font cache mapped shared, read-only: the file's pages.
        {"7f0000040000-7f0000050000 r--s 00000000 08:01 99         /var/cache/fontconfig/x-le64.cache-8", 64, 0, true},
        {"7f0000050000-7f0000060000 rw-s 00000000 00:01 3          /SYSV00000000 (deleted)", 64, 0, false},
        {"7f0000060000-7f0000070000 r--s 00000000 00:01 4          /memfd:wayland-cursor (deleted)", 64, 0, false},
        {"7f0000070000-7f0000080000 r--p 00000000 08:01 77         /tmp/gone.bin (deleted)", 64, 0, false},
        {"7f0000080000-7f0000090000 r--s 00000000 00:06 5          /dev/dri/renderD128", 64, 0, false},
        {"7f0000090000-7f00000a0000 rw-p 00000000 00:00 0          [heap]", 64, 64, false},
        {"7f00000a0000-7f00000b0000 r--p 00000000 00:00 0 ", 64, 0, false},
        // Nothing resident: nothing to give back.
        {"7f00000b0000-7f00000c0000 r-xp 00000000 08:01 1234       /usr/lib/x86_64-linux-gnu/libgtk-3.so.0", 0, 0,
         false},
    };
    std::string listing;
    for (const Case& c : cases) listing += smaps_entry(c.header, c.rss_kb, c.anonymous_kb);
    const std::vector<MappedRegion> regions = parse_smaps(listing);
    ASSERT_EQ(regions.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].header);
        EXPECT_EQ(regions[i].rss_kb, cases[i].rss_kb);
        EXPECT_EQ(regions[i].anonymous_kb, cases[i].anonymous_kb);
        EXPECT_EQ(releasable(regions[i]), cases[i].released);
    }
    EXPECT_EQ(regions[0].start, 0x7f0000000000u);
    EXPECT_EQ(regions[0].end, 0x7f0000010000u);
    EXPECT_EQ(regions[0].perms, "r-xp");
    EXPECT_EQ(regions[0].path, "/usr/lib/x86_64-linux-gnu/libgtk-3.so.0");
    EXPECT_EQ(regions[5].path, "/SYSV00000000 (deleted)");
    EXPECT_EQ(regions[10].path, "");
}

// This process's mapping that starts at `at`, as smaps shows it now.
MappedRegion own_region_at(const void* at) {
    std::ifstream in("/proc/self/smaps", std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    for (const MappedRegion& region : parse_smaps(text))
        if (region.start == reinterpret_cast<std::uintptr_t>(at)) return region;
    return {};
}

// A file of `bytes` 'x's beside the test program (a disk's file system: memory file systems have no
// clean pages to give back), written out, open for reading; -1 where it could not be.
int written_file(const std::filesystem::path& path, std::size_t bytes) {
    {
        std::ofstream out(path, std::ios::binary);
        const std::string block(bytes, 'x');
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
        if (!out) return -1;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0 && ::fdatasync(fd) != 0) {  // dirty pages would wait for writeback instead
        ::close(fd);
        return -1;
    }
    return fd;
}

TEST(ResidentPages, TheFilesCleanPagesGoAndTheProcesssOwnMemoryStays) {
    constexpr std::size_t kBytes = 4u << 20;
    const auto beside = std::filesystem::read_symlink("/proc/self/exe").parent_path() /
                        ("resident_pages_test." + std::to_string(::getpid()));
    std::filesystem::create_directories(beside);
    struct statfs fs {};
    ASSERT_EQ(::statfs(beside.c_str(), &fs), 0);
    if (fs.f_type == TMPFS_MAGIC) GTEST_SKIP() << "the test program lies on a memory file system";
    // Two files: the kernel keeps pages that two mappings share.
    const int clean_fd = written_file(beside / "clean.bin", kBytes);
    const int copied_fd = written_file(beside / "copied.bin", kBytes);
    ASSERT_GE(clean_fd, 0);
    ASSERT_GE(copied_fd, 0);
    auto* clean = static_cast<const char*>(::mmap(nullptr, kBytes, PROT_READ, MAP_PRIVATE, clean_fd, 0));
    auto* copied = static_cast<char*>(::mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE, copied_fd, 0));
    auto* own = static_cast<char*>(::mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ::close(clean_fd);
    ::close(copied_fd);
    ASSERT_NE(clean, MAP_FAILED);
    ASSERT_NE(copied, MAP_FAILED);
    ASSERT_NE(own, MAP_FAILED);
    long sum = 0;
    for (std::size_t at = 0; at < kBytes; at += 4096) sum += clean[at];
    std::memset(own, 1, kBytes);
    copied[0] = 'y';  // one page copied on write; the rest still the file's
    for (std::size_t at = 4096; at < kBytes; at += 4096) sum += copied[at];
    ASSERT_GT(sum, 0);
    const long clean_before = own_region_at(clean).rss_kb;
    ASSERT_GE(clean_before, 3 * 1024) << "the file's pages never became resident";

    const ReleasedPages released = release_startup_pages();

    EXPECT_GT(released.regions, 0u);
    EXPECT_GT(released.resident_kb_before, released.resident_kb_after);
    EXPECT_LT(own_region_at(clean).rss_kb, clean_before / 4) << "the clean file pages stayed";
    EXPECT_EQ(own_region_at(own).rss_kb, static_cast<long>(kBytes / 1024)) << "the process's own memory went";
    EXPECT_GE(own_region_at(copied).rss_kb, 3 * 1024) << "a mapping with a copied page was given back";
    // What is read again comes back from the file unchanged.
    EXPECT_EQ(clean[kBytes - 1], 'x');
    EXPECT_EQ(copied[0], 'y');
    ::munmap(const_cast<char*>(clean), kBytes);
    ::munmap(copied, kBytes);
    ::munmap(own, kBytes);
    std::filesystem::remove_all(beside);
}

// The mapping of `pid` that starts at `start`, as its smaps shows it now.
MappedRegion region_of(pid_t pid, std::uintptr_t start) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps", std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    for (const MappedRegion& region : parse_smaps(text))
        if (region.start == start) return region;
    return {};
}

// Up to `most` bytes of a mapping read a page at a time: its pages made resident, and a sum of them.
long touch_pages(const MappedRegion& region, std::size_t most) {
    long sum = 0;
    const auto* bytes = reinterpret_cast<const volatile unsigned char*>(region.start);
    const std::size_t length = std::min<std::size_t>(region.end - region.start, most);
    for (std::size_t at = 0; at < length; at += 4096) sum += bytes[at] + bytes[at + 100];
    return sum;
}

// A library's pages that another process maps as well leave this process too: the kernel keeps
// them for the other one, and this one reads them back from the page cache, unchanged.
TEST(ResidentPages, ALibrarysPagesAnotherProcessAlsoMapsLeaveThisProcess) {
    Dl_info info{};
    ASSERT_NE(::dladdr(reinterpret_cast<void*>(&webkit_settings_new), &info), 0);
    const std::string library = std::filesystem::canonical(info.dli_fname).string();
    std::ifstream in("/proc/self/smaps", std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    MappedRegion code;
    for (const MappedRegion& region : parse_smaps(text))
        if (region.path == library && region.perms == "r-xp") code = region;
    ASSERT_NE(code.start, 0u) << library;
    constexpr std::size_t kTouched = 8u << 20;
    const long sum = touch_pages(code, kTouched);

    int ready[2], done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {  // only reads, pipes and _exit in the child of a threaded process
        (void)touch_pages(code, kTouched);
        char byte = 1;
        (void)!::write(ready[1], &byte, 1);
        (void)!::read(done[0], &byte, 1);
        ::_exit(0);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    const long child_before = region_of(child, code.start).rss_kb;
    const long before = region_of(::getpid(), code.start).rss_kb;

    (void)release_startup_pages();

    const long after = region_of(::getpid(), code.start).rss_kb;
    const long child_after = region_of(child, code.start).rss_kb;
    (void)!::write(done[1], &byte, 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);

    ASSERT_GE(child_before, 6 * 1024) << "the other process never mapped the pages";
    ASSERT_GE(before, 6 * 1024);
    EXPECT_LT(after, before / 4) << "the pages the other process maps stayed in this one";
    EXPECT_GE(child_after, child_before - 64) << "the other process lost its pages";
    EXPECT_EQ(touch_pages(code, kTouched), sum);
}

// A child that runs none of our code (the pages' network process) is found by its name, and its
// clean file pages are advised out of it from here, where the kernel lets this process do so;
// what it reads afterwards is unchanged.
TEST(ResidentPages, AChildsCleanFilePagesAreGivenBackFromOutside) {
    constexpr std::size_t kBytes = 4u << 20;
    const auto beside = std::filesystem::read_symlink("/proc/self/exe").parent_path() /
                        ("resident_pages_child." + std::to_string(::getpid()));
    std::filesystem::create_directories(beside);
    struct statfs fs {};
    ASSERT_EQ(::statfs(beside.c_str(), &fs), 0);
    if (fs.f_type == TMPFS_MAGIC) GTEST_SKIP() << "the test program lies on a memory file system";
    const int fd = written_file(beside / "served.bin", kBytes);
    ASSERT_GE(fd, 0);
    auto* mapped = static_cast<const char*>(::mmap(nullptr, kBytes, PROT_READ, MAP_PRIVATE, fd, 0));
    ::close(fd);
    ASSERT_NE(mapped, MAP_FAILED);
    int ready[2], done[2], read_back[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    ASSERT_EQ(::pipe(read_back), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {  // only reads, pipes, prctl and _exit in the child of a threaded process
        (void)::prctl(PR_SET_NAME, "OrvaneNetProbe");
        long sum = 0;
        for (std::size_t at = 0; at < kBytes; at += 4096) sum += mapped[at];
        char byte = 1;
        (void)!::write(ready[1], &byte, 1);
        (void)!::read(done[0], &byte, 1);
        sum = 0;
        for (std::size_t at = 0; at < kBytes; at += 4096) sum += mapped[at];
        (void)!::write(read_back[1], &sum, sizeof sum);
        ::_exit(0);
    }
    // This process's own mapping of the file is gone: only the child's pages hold them.
    ::munmap(const_cast<char*>(mapped), kBytes);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    const long before = region_of(child, reinterpret_cast<std::uintptr_t>(mapped)).rss_kb;

    const int found = child_process_named("OrvaneNetProbe");
    const OtherProcessRelease release = release_pages_of(child);

    const long after = region_of(child, reinterpret_cast<std::uintptr_t>(mapped)).rss_kb;
    (void)!::write(done[1], &byte, 1);
    long sum = 0;
    EXPECT_EQ(::read(read_back[0], &sum, sizeof sum), static_cast<ssize_t>(sizeof sum));
    int status = 0;
    ::waitpid(child, &status, 0);
    for (int p : {ready[0], ready[1], done[0], done[1], read_back[0], read_back[1]}) ::close(p);
    std::filesystem::remove_all(beside);

    EXPECT_EQ(found, child);
    EXPECT_EQ(child_process_named("NoSuchChildName"), 0);
    ASSERT_GE(before, 3 * 1024) << "the child never mapped the file's pages";
    EXPECT_EQ(sum, static_cast<long>('x') * static_cast<long>(kBytes / 4096)) << "the child read other bytes";
    if (release.error == EPERM || release.error == ENOSYS) GTEST_SKIP() << "the system refuses: " << release.error;
    EXPECT_EQ(release.error, 0);
    EXPECT_GT(release.pages.regions, 0u);
    EXPECT_LT(after, before / 4) << "the child's clean file pages stayed";
    EXPECT_GT(release.pages.resident_kb_before, release.pages.resident_kb_after);
}

// A process that has ended is told so, and nothing else is advised in its place.
TEST(ResidentPages, AProcessThatEndedIsNotAdvised) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    const OtherProcessRelease release = release_pages_of(child);
    EXPECT_NE(release.error, 0);
    EXPECT_EQ(release.pages.regions, 0u);
}

// A library whose pages were given back cannot be unloaded afterwards: its address range is never
// reused by a mapping whose own pages the give-back could drop.
TEST(ResidentPages, ALibraryWhosePagesWereGivenBackStaysLoaded) {
    // A copy of a small system library that does nothing when loaded, so that it is loaded here for
    // the first time: glibc's compatibility stub.
    Dl_info info{};
    ASSERT_NE(::dladdr(reinterpret_cast<void*>(&::malloc_trim), &info), 0);
    const auto stub = std::filesystem::path(info.dli_fname).parent_path() / "libdl.so.2";
    if (!std::filesystem::exists(stub)) GTEST_SKIP() << stub << " is not installed";
    const auto dir = std::filesystem::temp_directory_path() / ("resident_pages_probe." + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto probe = dir / "probe.so";
    std::filesystem::copy_file(stub, probe, std::filesystem::copy_options::overwrite_existing);
    void* handle = ::dlopen(probe.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << ::dlerror();

    (void)release_startup_pages();

    ::dlclose(handle);
    void* still = ::dlopen(probe.c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(still, nullptr) << "the library was unloaded";
    if (still) ::dlclose(still);
    std::filesystem::remove_all(dir);
}

// The arenas malloc holds for this process, as malloc_info lists them.
std::size_t malloc_arenas_now() {
    char* text = nullptr;
    std::size_t size = 0;
    FILE* out = ::open_memstream(&text, &size);
    if (!out) return 0;
    ::malloc_info(0, out);
    std::fclose(out);
    std::size_t arenas = 0;
    for (std::string_view rest(text, size); rest.find("<heap nr=") != std::string_view::npos; ++arenas)
        rest.remove_prefix(rest.find("<heap nr=") + 1);
    std::free(text);
    return arenas;
}

// Threads that start after the cap share the capped arenas: sixteen threads each allocating at the
// same moment, which uncapped would each be given an arena of their own, add none past it.
TEST(ResidentPages, ThreadsStartedAfterTheArenaCapShareTheCappedArenas) {
    EXPECT_FALSE(limit_malloc_arenas(0)) << "0 would lift glibc's limit altogether";
    const std::size_t before = malloc_arenas_now();
    ASSERT_GT(before, 0u);
    ASSERT_TRUE(limit_malloc_arenas(kWindowMallocArenas));

    constexpr int kThreads = 16;
    std::latch all_holding(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&all_holding] {
            // Larger than the per-thread cache serves, so it comes from an arena.
            void* block = std::malloc(64 * 1024);
            static_cast<char*>(block)[0] = 1;
            all_holding.arrive_and_wait();  // every thread holds its block at once
            std::free(block);
        });
    }
    for (auto& thread : threads) thread.join();

    EXPECT_LE(malloc_arenas_now(), std::max<std::size_t>(before, kWindowMallocArenas));
}

}  // namespace

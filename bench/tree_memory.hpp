#pragma once

// The memory of a process and its descendants, read from /proc: proportional set size per process
// and by kind (anonymous, file-backed, shared memory), so that a bench shows where the tree's
// memory is and not only how much. With ORVANE_BENCH_SMAPS_DIR set, each process's full smaps is
// copied there as "<name>-<pid>.smaps" for a closer look at its largest mappings.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <cctype>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::bench {

inline std::string read_proc_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Kilobytes of a "Key:   N kB" line of a /proc file, 0 when it has none.
inline long proc_kb(const std::filesystem::path& file, const std::string& key) {
    std::istringstream lines(read_proc_file(file));
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
    }
    return 0;
}

// The times the process's threads have been woken so far: the sum of their voluntary and
// involuntary context switches, by /proc/<pid>/task/*/status.
inline long thread_switches(int pid) {
    long total = 0;
    std::error_code missing;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", missing)) {
        const auto status = task.path() / "status";
        total += proc_kb(status, "voluntary_ctxt_switches") + proc_kb(status, "nonvoluntary_ctxt_switches");
    }
    return total;
}

// The process and its descendants, by parent links in /proc.
inline std::set<int> process_tree(int root) {
    std::map<int, int> parent;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string text = read_proc_file(entry.path() / "stat");
        const auto close = text.rfind(')');
        if (close == std::string::npos || close + 2 > text.size()) continue;
        std::istringstream rest(text.substr(close + 2));
        char state = 0;
        int ppid = 0;
        rest >> state >> ppid;
        parent[std::stoi(name)] = ppid;
    }
    std::set<int> tree{root};
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [pid, ppid] : parent) {
            if (tree.contains(ppid) && tree.insert(pid).second) grew = true;
        }
    }
    return tree;
}

struct ProcessMemory {
    int pid = 0;
    std::string name;
    double pss_mb = 0, anon_mb = 0, file_mb = 0, shmem_mb = 0, rss_mb = 0;
    // Pages no other process maps: unlike the file-backed part of PSS, this does not move with
    // whatever else on the machine maps the same libraries.
    double private_mb = 0;
    // The anonymous part that belongs to files: libraries' pages the loader wrote its relocations
    // into (and any other page copied on write). Each process that loads a library pays these again,
    // whatever it does afterwards; the rest of the anonymous part is the process's own memory.
    double relocated_mb = 0;
    // File pages resident in this process alone (clean, mapped by no other process): a library's
    // start-up pages that the other processes of the tree gave back stay here, counted whole.
    double sole_file_mb = 0;
    // Pages read from disk since the process began: what start-up pages given back cost again.
    long major_faults = 0;
    double cpu_s = 0;  // user and system time since the process began
};

struct TreeMemory {
    std::vector<ProcessMemory> processes;
    // Every resident page of the tree counted once, whoever else maps it: what the tree costs where
    // nothing else shares its libraries. PSS splits a library's pages with every process on the
    // machine that maps it, so on a machine where other WebKit programs run it falls for reasons
    // of theirs. 0 where page frames cannot be read (they read as 0 without CAP_SYS_ADMIN).
    double unique_mb = 0;

    double pss_mb() const {
        double total = 0;
        for (const auto& p : processes) total += p.pss_mb;
        return total;
    }
    // The anonymous part alone: it does not move with whatever else maps the same libraries.
    double anon_mb() const {
        double total = 0;
        for (const auto& p : processes) total += p.anon_mb;
        return total;
    }
    std::size_t count_named(std::string_view prefix) const {
        std::size_t n = 0;
        for (const auto& p : processes) n += p.name.starts_with(prefix) ? 1 : 0;
        return n;
    }
    double private_mb() const {
        double total = 0;
        for (const auto& p : processes) total += p.private_mb;
        return total;
    }
    double relocated_mb() const {
        double total = 0;
        for (const auto& p : processes) total += p.relocated_mb;
        return total;
    }
    const ProcessMemory* largest() const {
        const ProcessMemory* top = nullptr;
        for (const auto& p : processes)
            if (!top || p.pss_mb > top->pss_mb) top = &p;
        return top;
    }

    // Per process kind: "<name>_pss_MB", "<name>_anon_MB", "<name>_file_MB", "<name>_shmem_MB",
    // "<name>_private_MB"; processes of the same name are added together. And the tree's private
    // total, "tree_private_MB".
    void add_counters(benchmark::State& state) const {
        std::map<std::string, ProcessMemory> by_name;
        for (const auto& p : processes) {
            auto& sum = by_name[p.name];
            sum.pss_mb += p.pss_mb;
            sum.anon_mb += p.anon_mb;
            sum.file_mb += p.file_mb;
            sum.shmem_mb += p.shmem_mb;
            sum.private_mb += p.private_mb;
            sum.relocated_mb += p.relocated_mb;
            sum.sole_file_mb += p.sole_file_mb;
            sum.cpu_s += p.cpu_s;
        }
        state.counters["tree_private_MB"] = private_mb();
        long major_faults = 0;
        for (const auto& p : processes) major_faults += p.major_faults;
        state.counters["tree_major_faults"] = static_cast<double>(major_faults);
        state.counters["tree_anon_MB"] = anon_mb();
        state.counters["tree_relocated_MB"] = relocated_mb();
        if (unique_mb > 0) state.counters["tree_unique_MB"] = unique_mb;
        for (const auto& [name, sum] : by_name) {
            state.counters[name + "_pss_MB"] = sum.pss_mb;
            state.counters[name + "_anon_MB"] = sum.anon_mb;
            state.counters[name + "_file_MB"] = sum.file_mb;
            state.counters[name + "_shmem_MB"] = sum.shmem_mb;
            state.counters[name + "_private_MB"] = sum.private_mb;
            state.counters[name + "_relocated_MB"] = sum.relocated_mb;
            state.counters[name + "_sole_file_MB"] = sum.sole_file_mb;
            state.counters[name + "_cpu_s"] = sum.cpu_s;
        }
    }
};

// Of a process's mappings of files (smaps entries whose path is a file), in kilobytes.
struct FileMappingPages {
    // Anonymous pages ("Anonymous:"): what the loader's relocations and other writes copied out of
    // the files.
    long relocated_kb = 0;
    // Clean pages no other process maps ("Private_Clean:"): all of their cost falls to this
    // process, and none of it moves with what else runs on the machine.
    long sole_clean_kb = 0;
};
inline FileMappingPages file_mapping_pages(const std::string& smaps) {
    std::istringstream lines(smaps);
    bool in_file = false;
    FileMappingPages pages;
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) &&
            line.find('-') != std::string::npos && line.find(':') > line.find(' ')) {
            const auto path = line.find('/');
            in_file = path != std::string::npos && line.find("/memfd:") == std::string::npos &&
                      line.find("/SYSV") == std::string::npos;
            continue;
        }
        if (!in_file) continue;
        if (line.rfind("Anonymous:", 0) == 0) pages.relocated_kb += std::stol(line.substr(10));
        if (line.rfind("Private_Clean:", 0) == 0) pages.sole_clean_kb += std::stol(line.substr(14));
    }
    return pages;
}

// The page frames of `pid`'s resident pages, added to `frames`: each mapping that smaps shows
// resident is read from /proc/<pid>/pagemap. False where no frame number could be read.
inline bool add_resident_frames(int pid, std::set<std::uint64_t>& frames) {
    const std::string base = "/proc/" + std::to_string(pid);
    const int fd = ::open((base + "/pagemap").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const long page = ::sysconf(_SC_PAGESIZE);
    std::istringstream lines(read_proc_file(base + "/smaps"));
    std::uint64_t start = 0, end = 0;
    bool any_frame = false;
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) &&
            line.find('-') != std::string::npos && line.find(':') > line.find(' ')) {
            start = std::stoull(line.substr(0, line.find('-')), nullptr, 16);
            end = std::stoull(line.substr(line.find('-') + 1, line.find(' ') - line.find('-') - 1), nullptr, 16);
            continue;
        }
        if (line.rfind("Rss:", 0) != 0 || std::stol(line.substr(4)) == 0) continue;
        const std::uint64_t pages = (end - start) / static_cast<std::uint64_t>(page);
        std::vector<std::uint64_t> entries(4096);
        for (std::uint64_t at = 0; at < pages; at += entries.size()) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(entries.size(), pages - at));
            const off_t offset = static_cast<off_t>((start / static_cast<std::uint64_t>(page) + at) * 8);
            const ssize_t got = ::pread(fd, entries.data(), n * 8, offset);
            if (got <= 0) break;
            for (std::size_t i = 0; i < static_cast<std::size_t>(got) / 8; ++i) {
                const std::uint64_t entry = entries[i];
                if (!(entry >> 63 & 1)) continue;  // not present
                const std::uint64_t frame = entry & ((1ULL << 55) - 1);
                if (frame == 0) continue;
                any_frame = true;
                frames.insert(frame);
            }
        }
    }
    ::close(fd);
    return any_frame;
}

// `keep_smaps` false leaves ORVANE_BENCH_SMAPS_DIR's copies as an earlier reading left them.
inline TreeMemory tree_memory(int root, bool keep_smaps = true) {
    namespace fs = std::filesystem;
    TreeMemory tree;
    const char* dump_dir = keep_smaps ? std::getenv("ORVANE_BENCH_SMAPS_DIR") : nullptr;
    for (const int pid : process_tree(root)) {
        const fs::path proc = fs::path("/proc") / std::to_string(pid);
        ProcessMemory p;
        p.pid = pid;
        p.name = read_proc_file(proc / "comm");
        while (!p.name.empty() && (p.name.back() == '\n' || p.name.back() == ' ')) p.name.pop_back();
        for (char& c : p.name)
            if (c == ' ' || c == '/') c = '_';
        const fs::path rollup = proc / "smaps_rollup";
        p.pss_mb = static_cast<double>(proc_kb(rollup, "Pss")) / 1024.0;
        p.anon_mb = static_cast<double>(proc_kb(rollup, "Pss_Anon")) / 1024.0;
        p.file_mb = static_cast<double>(proc_kb(rollup, "Pss_File")) / 1024.0;
        p.shmem_mb = static_cast<double>(proc_kb(rollup, "Pss_Shmem")) / 1024.0;
        p.rss_mb = static_cast<double>(proc_kb(proc / "status", "VmRSS")) / 1024.0;
        p.private_mb =
            static_cast<double>(proc_kb(rollup, "Private_Clean") + proc_kb(rollup, "Private_Dirty")) / 1024.0;
        {
            // pid (comm) state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt
            // utime stime
            const std::string stat = read_proc_file(proc / "stat");
            if (const auto close = stat.rfind(')'); close != std::string::npos && close + 2 < stat.size()) {
                std::istringstream fields(stat.substr(close + 2));
                std::string skipped;
                for (int i = 0; i < 9; ++i) fields >> skipped;
                long cmajflt = 0, utime = 0, stime = 0;
                fields >> p.major_faults >> cmajflt >> utime >> stime;
                p.cpu_s = static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
            }
        }
        const std::string smaps = read_proc_file(proc / "smaps");
        const FileMappingPages pages = file_mapping_pages(smaps);
        p.relocated_mb = static_cast<double>(pages.relocated_kb) / 1024.0;
        p.sole_file_mb = static_cast<double>(pages.sole_clean_kb) / 1024.0;
        if (dump_dir && *dump_dir) {
            std::error_code ignored;
            fs::create_directories(dump_dir, ignored);
            std::ofstream(fs::path(dump_dir) / (p.name + "-" + std::to_string(pid) + ".smaps")) << smaps;
        }
        tree.processes.push_back(std::move(p));
    }
    std::set<std::uint64_t> frames;
    bool readable = true;
    for (const auto& p : tree.processes) readable = add_resident_frames(p.pid, frames) && readable;
    if (readable)
        tree.unique_mb = static_cast<double>(frames.size()) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1048576.0;
    return tree;
}

}  // namespace orvane::bench

#pragma once

// Test doubles of the platform interfaces, for the tests of every library above this layer.

#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

#include "platform/directories.hpp"
#include "platform/process.hpp"
#include "platform/process_facts.hpp"

namespace orvane::platform::fakes {

// A fresh directory under the system's temporary directory, removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Every application directory lies under one root (created on first use).
class FakeAppDirectories final : public AppDirectories {
public:
    explicit FakeAppDirectories(std::filesystem::path root) : root_(std::move(root)) {}
    Result<std::filesystem::path> config_dir() const override { return root_ / "config"; }
    Result<std::filesystem::path> data_dir() const override { return root_ / "data"; }
    Result<std::filesystem::path> cache_dir() const override { return root_ / "cache"; }
    Result<std::filesystem::path> log_dir() const override { return root_ / "data" / "logs"; }
    Result<std::filesystem::path> runtime_dir() const override { return root_ / "run"; }

private:
    std::filesystem::path root_;
};

// Records each request and answers with the scripted outcomes, in order; with none left, the
// program "exits" 0 with no output.
class FakeProcessSpawner final : public ProcessSpawner {
public:
    void script(Result<ProcessOutcome> outcome) {
        std::lock_guard lock(mutex_);
        outcomes_.push_back(std::move(outcome));
    }
    std::vector<ProcessRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

    Result<ProcessOutcome> run(const ProcessRequest& request) override;
    Result<std::unique_ptr<ChildProcess>> start(const ProcessRequest& request) override;

private:
    mutable std::mutex mutex_;
    std::vector<ProcessRequest> requests_;
    std::deque<Result<ProcessOutcome>> outcomes_;
};

// A fixed table of processes by id.
class FixedProcessFacts final : public ProcessFactsReader {
public:
    explicit FixedProcessFacts(std::map<std::uint32_t, ProcessFacts> table = {}) : table_(std::move(table)) {}
    std::optional<ProcessFacts> facts(std::uint32_t pid) const override {
        auto it = table_.find(pid);
        if (it == table_.end()) return std::nullopt;
        return it->second;
    }
    std::vector<std::uint32_t> process_ids() const override {
        std::vector<std::uint32_t> ids;
        for (const auto& entry : table_) ids.push_back(entry.first);
        return ids;
    }
    std::optional<std::uint32_t> pseudo_terminal_holder(std::uint32_t pid, std::size_t) const override {
        auto it = pseudo_terminals.find(pid);
        if (it == pseudo_terminals.end()) return std::nullopt;
        return it->second;
    }
    // The process holding a pseudo-terminal for each process that has one among its own.
    std::map<std::uint32_t, std::uint32_t> pseudo_terminals;

private:
    std::map<std::uint32_t, ProcessFacts> table_;
};

}  // namespace orvane::platform::fakes

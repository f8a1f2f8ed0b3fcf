/*
 * Starts the stub script as a child process, learns its port through a file the two share, and
 * reads back the requests it logged. The constructor blocks until the port file appears, so
 * base_url() can be used right after construction; the destructor kills the child.
 */
#pragma once

// The stand-in OpenAI transcription service (openai_stub.py, pocketsphinx behind it) as a child
// process on a free loopback port. The including target defines OPENAI_STUB_SCRIPT.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process.hpp"

namespace quor::voice::testing {

// The stand-in service (tests/support/openai_stub.py) on a free port.
class StubService {
    using json = nlohmann::json;

public:
    // `dir` should be fresh for each instance: a port file left from an earlier run could end the
    // wait before the new child has written its own.
    explicit StubService(const std::filesystem::path& dir, std::vector<std::string> fixed = {})
        : port_file_(dir / "port"), log_(dir / "requests.log"), spawner_(orvane::platform::make_process_spawner()) {
        orvane::platform::ProcessRequest request;
        request.program = "/usr/bin/python3";
        request.args = {OPENAI_STUB_SCRIPT, port_file_.string(), log_.string()};
        request.args.insert(request.args.end(), fixed.begin(), fixed.end());
        request.deadline = std::chrono::minutes(10);
        auto child = spawner_->start(request);
        EXPECT_TRUE(child) << child.error().message();
        if (child) child_ = std::move(*child);
        // Waits at most 600 times 50 ms, 30 seconds. Without a file the read leaves port_ at 0,
        // which the check below reports.
        for (int i = 0; i < 600 && !std::filesystem::exists(port_file_); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::ifstream in(port_file_);
        in >> port_;
        EXPECT_NE(port_, 0) << "the stub service did not start";
    }
    ~StubService() {
        if (child_) child_->kill();
    }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1/"; }
    // Parses the whole log again on each call, one JSON document per line; a log that does not
    // exist yet gives an empty vector.
    std::vector<json> requests() const {
        std::vector<json> out;
        std::ifstream in(log_);
        for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
        return out;
    }

private:
    std::filesystem::path port_file_, log_;
    std::unique_ptr<orvane::platform::ProcessSpawner> spawner_;
    std::unique_ptr<orvane::platform::ChildProcess> child_;
    int port_ = 0;
};

}  // namespace quor::voice::testing

/*
 * Builds a snapshot of the machine's clock and processor load and writes it as JSON. The load
 * needs two readings of the same counters: the collector reads the text, waits on a timer without
 * blocking the thread, reads again and passes both texts to the percentage calculation. Unreadable
 * or unparsable input ends as a load of 0, not as an error.
 */
#include "voice_input/status_snapshot.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cmath>
#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>

namespace orvane::voice_input {

namespace {

struct CpuTimes {
    unsigned long long idle = 0;
    unsigned long long total = 0;
};

std::optional<CpuTimes> parse_cpu_line(std::string_view proc_stat) {
    std::istringstream in{std::string(proc_stat)};
    std::string label;
    // The label must be exactly "cpu", so a text starting with a single processor's line, such as
    // "cpu0", is rejected.
    if (!(in >> label) || label != "cpu") return std::nullopt;
    std::vector<unsigned long long> fields;
    for (unsigned long long v; fields.size() < 10 && in >> v;) fields.push_back(v);
    // Idle time is the fourth field, so a shorter line cannot be used; the fifth, iowait, is
    // optional and counts as idle.
    if (fields.size() < 4) return std::nullopt;
    CpuTimes times;
    // user nice system idle iowait irq softirq steal; guest time is already counted in user.
    for (std::size_t i = 0; i < fields.size() && i < 8; ++i) times.total += fields[i];
    times.idle = fields[3] + (fields.size() > 4 ? fields[4] : 0);
    return times;
}

// A file that cannot be opened gives an empty string, which the parser then rejects.
std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace

std::string companion_status_snapshot_json(const CompanionStatusSnapshot& snapshot) {
    auto number = [](std::optional<float> v) {
        return v && std::isfinite(*v) ? nlohmann::json(*v) : nlohmann::json(nullptr);
    };
    nlohmann::ordered_json out;
    out["time"] = snapshot.time;
    out["cpu_percent"] = number(snapshot.cpu_percent);
    out["battery_percent"] = number(snapshot.battery_percent);
    return out.dump();
}

std::string local_clock_text(std::chrono::system_clock::time_point when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm tm{};
    localtime_r(&seconds, &tm);
    char text[8];
    std::strftime(text, sizeof text, "%H:%M", &tm);
    return text;
}

float cpu_percent_between(std::string_view first_proc_stat, std::string_view second_proc_stat) {
    const auto a = parse_cpu_line(first_proc_stat);
    const auto b = parse_cpu_line(second_proc_stat);
    // Rejecting an equal or smaller total here keeps the unsigned subtraction from wrapping and
    // the division from dividing by zero.
    if (!a || !b || b->total <= a->total) return 0.0f;
    const double total = static_cast<double>(b->total - a->total);
    // The idle counters can step back between readings, which counts as no idle time. For example,
    // totals 1000 to 1200 with idle 800 to 950 give 200 elapsed, 150 idle and 50 busy: 25 percent.
    const double idle = b->idle >= a->idle ? static_cast<double>(b->idle - a->idle) : 0.0;
    const double busy = total > idle ? total - idle : 0.0;
    return static_cast<float>(busy * 100.0 / total);
}

boost::asio::awaitable<CompanionStatusSnapshot> collect_companion_status_snapshot(boost::asio::any_io_executor executor,
                                                                                  std::filesystem::path proc_stat) {
    CompanionStatusSnapshot snapshot;
    // The clock is read before the wait, so the time shown is that of the first sample.
    snapshot.time = local_clock_text(std::chrono::system_clock::now());
    const std::string first = read_text(proc_stat);
    boost::asio::steady_timer timer(executor, kCpuSampleInterval);
    co_await timer.async_wait(boost::asio::use_awaitable);
    const std::string second = read_text(proc_stat);
    snapshot.cpu_percent = cpu_percent_between(first, second);
    co_return snapshot;
}

}  // namespace orvane::voice_input

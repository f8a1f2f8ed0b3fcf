/*
 * Takes one polish request from loaded templates to a cleaned answer, a stored record and events
 * on the surface. The configuration is read once, after hydration, and the same snapshot serves
 * context gathering, model selection and the record. A generation claimed from the surface tags
 * each event, so a run that has been superseded goes on silently and still records and returns its
 * result. Failures up to the rendering of the prompt go straight back to the caller. Once
 * "polish-started" is out, a failure is also recorded and shown as "polish-error".
 */
#include "polish/polish_runtime.hpp"

#include <openssl/rand.h>

#include <limits>

#include "base/error.hpp"
#include "base/logging.hpp"
#include "base/utf8.hpp"
#include "polish/polish_scenarios.hpp"
#include "quor_llm/chat_collect.hpp"

namespace orvane::polish {

namespace {

constexpr std::string_view kPolishRuntimeLog = "app_lib::polish_runtime";

// The generation travels as decimal text: a 64-bit count above 2^53 would lose digits where JSON
// numbers are read as doubles.
nlohmann::json payload(std::uint64_t generation) {
    return nlohmann::json{{"surfaceGeneration", std::to_string(generation)}};
}

}  // namespace

std::string polish_timestamp(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    // Rounding down, not toward zero, keeps the remainder between 0 and 999'999'999 ns even for
    // times before 1970.
    const auto secs = floor<seconds>(t);
    const auto nanos = duration_cast<nanoseconds>(t - secs).count();
    const std::time_t tt = system_clock::to_time_t(secs);
    std::tm utc{};
    ::gmtime_r(&tt, &utc);
    char base[32];
    std::strftime(base, sizeof base, "%Y-%m-%dT%H:%M:%S", &utc);
    std::string out = base;
    // The shortest of three widths that loses nothing: 1'500'000 ns is no whole number of
    // milliseconds but is 1'500 whole microseconds, so it prints ".001500". A whole second gets no
    // fraction.
    if (nanos != 0) {
        char fraction[32];
        if (nanos % 1'000'000 == 0)
            std::snprintf(fraction, sizeof fraction, ".%03lld", static_cast<long long>(nanos / 1'000'000));
        else if (nanos % 1'000 == 0)
            std::snprintf(fraction, sizeof fraction, ".%06lld", static_cast<long long>(nanos / 1'000));
        else
            std::snprintf(fraction, sizeof fraction, ".%09lld", static_cast<long long>(nanos));
        out += fraction;
    }
    return out + "+00:00";
}

// A random UUID, version 4, in lower-case hex. Without random bytes the process ends rather than
// risk a repeated id.
std::string new_polish_record_id() {
    unsigned char b[16];
    if (RAND_bytes(b, sizeof b) != 1) fatal("no random bytes for a polish record id");
    // Fixed version and variant bits: 0xAB in byte 6 becomes 0x4B, and 0xFF in byte 8 becomes
    // 0xBF. The other 122 bits stay random.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += hex[b[i] >> 4];
        out += hex[b[i] & 15];
    }
    return out;
}

// `text` and `template_id` are taken by value, so the coroutine owns them across its suspensions;
// `deps` is a reference and must outlive the run. `deps.surface` must be set, while the hooks
// tested here may be empty.
asio::awaitable<Result<std::string>> run_polish_request(const PolishRunDeps& deps, std::string text,
                                                        std::string template_id) {
    if (deps.ensure_hydrated) {
        auto hydrating = deps.ensure_hydrated();
        ORVANE_CO_TRY_VOID(co_await std::move(hydrating));
    }
    llm::LlmConfig llm_config = deps.llm_config ? deps.llm_config() : llm::LlmConfig{};
    PolishConfig polish_config = deps.polish_config ? deps.polish_config() : default_polish_config();
    auto preparing = prepare_polish_context(template_id, std::nullopt, SelectedTextCapture::skip, llm_config,
                                            std::move(polish_config), deps.neighbours);
    ORVANE_CO_TRY(const polish_prompt_context::PolishPromptContext context, co_await std::move(preparing));

    // Claimed only once the context is ready, so a request that fails earlier leaves the surface's
    // current generation alone.
    const std::uint64_t generation = deps.surface->claim_generation();
    const auto emit = [&](const std::string& name, nlohmann::json body) {
        if (!deps.surface->emit_if_current(generation, name, body))
            ORVANE_LOG_DEBUG(kPolishRuntimeLog, "[Polish] {} not shown: surface generation {} is no longer current",
                             name, generation);
    };
    const std::function<std::chrono::system_clock::time_point()> wall =
        deps.wall_clock ? deps.wall_clock : [] { return std::chrono::system_clock::now(); };
    // Durations come from the steady clock, which a change of the system time cannot make jump or
    // run backwards.
    const std::function<std::chrono::steady_clock::time_point()> steady =
        deps.steady_clock ? deps.steady_clock : [] { return std::chrono::steady_clock::now(); };
    const std::string record_id = new_polish_record_id();
    // Timing starts here, so the recorded duration leaves out hydration and context gathering.
    const std::string started_at = polish_timestamp(wall());
    const auto started = steady();
    const auto cloud = resolve_cloud_polish_model(llm_config);
    const std::size_t text_chars = polish_char_count(text);

    // Builds the record for each way a started run can end. The presence of `error` alone decides
    // the status, and a failed write is only logged: the caller's result does not depend on it.
    const auto write_record = [&](std::optional<std::string> result, std::optional<std::string> error,
                                  std::string_view label) {
        PolishActivityRecord r;
        r.id = record_id;
        r.template_id = context.template_id;
        r.template_name = context.polish_template.name;
        if (cloud) {
            r.llm_provider = cloud->first;
            r.llm_model = cloud->second;
        }
        r.original_text = text;
        r.original_chars = text_chars;
        // Count and status are read before `result` and `error` are moved from below.
        r.result_chars = result ? polish_char_count(*result) : 0;
        r.status = error ? "error" : "done";
        r.result_text = std::move(result);
        r.error = std::move(error);
        r.started_at = started_at;
        r.ended_at = polish_timestamp(wall());
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(steady() - started).count();
        r.duration_ms = std::min<std::int64_t>(elapsed, std::numeric_limits<std::int64_t>::max());
        if (!deps.record) return;
        if (auto written = deps.record(r, label); !written)
            ORVANE_LOG_WARN(kPolishRuntimeLog, "[Polish] Failed to persist {}: {}", label, written.error().message());
    };

    // An empty translation needs no model.
    if (utf8::trim_white_space(context.template_id) == "translate" && utf8::trim_white_space(text).empty()) {
        emit("polish-started", payload(generation));
        // An empty string, not an absent result, so the record says "done" with 0 characters. No
        // chat model has to be selected on this path.
        write_record(std::string(), std::nullopt, "empty translate record");
        auto done = payload(generation);
        done["text"] = "";
        emit("polish-done", std::move(done));
        co_return std::string();
    }

    ORVANE_CO_TRY(auto messages, render_polish_template_messages(context, text));
    const std::size_t prompt_len = polish_char_count(prompt_templates::flatten_prompt_messages(messages));
    emit("polish-started", payload(generation));
    ORVANE_LOG_INFO(kPolishRuntimeLog,
                    "[Polish] Prompt prepared template_id={} template_name={} prompt_len={} text_len={}",
                    context.template_id, context.polish_template.name, prompt_len, text_chars);
    ORVANE_LOG_DEBUG(kPolishRuntimeLog, "[Polish] Prompt record_id={} text={}", record_id, text);

    // The single exit for failures after "polish-started". The record is attempted before the
    // event goes out, and `error` is moved only in the last step because each earlier one still
    // reads it.
    const auto failed = [&](std::string error) -> Result<std::string> {
        ORVANE_LOG_INFO(kPolishRuntimeLog, "[Polish] Failed record_id={} template_id={}", record_id,
                        context.template_id);
        ORVANE_LOG_DEBUG(kPolishRuntimeLog, "[Polish] Failure record_id={} error={}", record_id, error);
        write_record(std::nullopt, error, "error record");
        auto body = payload(generation);
        body["message"] = error;
        emit("polish-error", std::move(body));
        return fail(std::move(error));
    };

    if (!deps.select_chat) co_return failed("Polish LLM model is not selected");
    auto selected = deps.select_chat(llm_config);
    if (!selected) co_return failed(selected.error().message());
    quor::llm::ChatClientConfig chat = std::move(*selected);
    // Replaces whatever limit the selection brought. `run_limit` must not be negative, as the cast
    // to unsigned would turn it into a huge limit.
    chat.timeout_secs = static_cast<std::uint64_t>(deps.run_limit.count());

    std::vector<quor::llm::ChatMessage> chat_messages;
    for (auto& m : messages) chat_messages.push_back(quor::llm::ChatMessage::text(m.role, m.content));

    // Each piece is cleaned as it comes, in time for the piece: the answer may be long.
    StreamedPolishAnswer streamed(text);
    // `answer` is the whole text so far, which the cleaning needs to find its marks; the single
    // piece is ignored. Deltas can only append: when "---\na: 1" grows to "---\na: 1\n---\nHi",
    // the cleaned text becomes "Hi", which does not extend what was shown, so nothing is sent. The
    // text in "polish-done" is the one that counts.
    auto on_delta = [&](std::string_view, std::string_view answer) {
        if (auto added = streamed.next(answer)) {
            auto body = payload(generation);
            body["delta"] = std::string(*added);
            emit("polish-delta", std::move(body));
        }
    };
    auto collecting =
        quor::llm::collect_chat_completion(std::move(chat), std::move(chat_messages), on_delta, deps.limits);
    auto answer = co_await std::move(collecting);
    if (!answer) co_return failed(answer.error().message());

    // Cleaned again as a whole, independent of the deltas. If nothing but a memory block or front
    // matter came back, the user's own text is the result:
    // "<voice_memory_profile>x</voice_memory_profile>" for "hello" gives "hello".
    std::string result = clean_polish_answer(*answer, text);
    ORVANE_LOG_INFO(kPolishRuntimeLog, "[Polish] Done record_id={} template_id={} result_len={}", record_id,
                    context.template_id, polish_char_count(result));
    write_record(result, std::nullopt, "record");
    auto done = payload(generation);
    done["text"] = result;
    emit("polish-done", std::move(done));
    co_return result;
}

}  // namespace orvane::polish

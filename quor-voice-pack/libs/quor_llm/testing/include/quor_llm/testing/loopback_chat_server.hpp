#pragma once

// A chat-model server on 127.0.0.1 (port 0) for tests and benchmarks: each request is read
// whole and handed to a script that writes the answer as it likes (a status and headers, chunks,
// stalls, a dropped connection). The script runs on the connection's own thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quor::llm::testing {

struct ReceivedRequest {
    std::string method;
    std::string target;
    std::map<std::string, std::string> headers;  // names lower-cased
    std::string body;
};

class ServerReply {
public:
    virtual ~ServerReply() = default;
    // A status line and headers; a 2xx answer with `chunked` streams in chunked encoding.
    virtual bool head(int status, std::string_view content_type, bool chunked = true) = 0;
    // One piece of body (a chunk when chunked). False once the client is gone.
    virtual bool body(std::string_view bytes) = 0;
    // The end of a chunked body.
    virtual bool finish() = 0;
    // Blocks until the client closes the connection.
    virtual void wait_for_client_close() = 0;
    // Ends the connection at once, mid-answer.
    virtual void drop() = 0;
};

using ChatServerScript = std::function<void(const ReceivedRequest&, ServerReply&)>;

class LoopbackChatServer {
public:
    explicit LoopbackChatServer(ChatServerScript script);
    ~LoopbackChatServer();
    LoopbackChatServer(const LoopbackChatServer&) = delete;
    LoopbackChatServer& operator=(const LoopbackChatServer&) = delete;

    std::uint16_t port() const;
    std::string base_url() const;  // "http://127.0.0.1:<port>"
    std::vector<ReceivedRequest> requests() const;
    // Waits until `count` requests were read (false after `timeout`).
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Server-sent events of an OpenAI-compatible answer: one chunk per piece, then "[DONE]".
std::string openai_sse_answer(const std::vector<std::string>& pieces);
// One "data:" line of an OpenAI-compatible stream holding `piece` as content.
std::string openai_sse_line(std::string_view piece);
// JSON lines of an Ollama answer ending with done:true.
std::string ollama_ndjson_answer(const std::vector<std::string>& pieces);
// Server-sent events of a Google answer (it ends with the body).
std::string google_sse_answer(const std::vector<std::string>& pieces);

// Writes `body` as a 200 stream of `content_type` in one chunk per line.
void stream_lines(ServerReply& reply, std::string_view content_type, std::string_view body);

}  // namespace quor::llm::testing

// Drives an h12_session over byte strings and records what it reports as one
// line per event, for table tests, loopback peers and split-point checks.
// Adjacent body pieces (and adjacent sends) are merged, so that the record
// does not depend on how the input was split.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/proxy/http/http_session.h"

struct http_headers;

class Http1Events {
  public:
    // side: HTTP_SESSION_SIDE_*. `decode`: on_data_started asks for decoding,
    // and the end of each body records the head's fields as the caller then
    // sees them ("F<stream> head: name:value ...").
    // `protocol`: HTTP_SESSION_PROTOCOL_* (the HTTP/2 tests use the same recorder).
    explicit Http1Events(int side, bool decode = false, uint64_t decoded_body_limit = 0,
                         int protocol = HTTP_SESSION_PROTOCOL_HTTP1);
    ~Http1Events();
    Http1Events(const Http1Events &) = delete;
    Http1Events &operator=(const Http1Events &) = delete;

    h12_session *session() const { return session_; }
    // Closes the session now and returns the close result.
    int close();
    // Feeds `input` in pieces that end at each offset of `cuts` (ascending);
    // stops at a stop or an error, which it records ("stop@N" with the
    // absolute offset where the caller's bytes begin, or "error N"). An
    // `eof` adds a final empty input. Returns the last result.
    int feed(std::string_view input, const std::vector<size_t> &cuts = {}, bool eof = false);
    // Sends a request head (remote side) and returns the result.
    int sendRequest(std::string_view method, std::string_view path,
                    const std::vector<std::pair<std::string, std::string>> &fields, bool eof,
                    bool allow_upgrade = false, uint32_t version = 0x0101);
    int sendResponse(int32_t stream_id, int status,
                     const std::vector<std::pair<std::string, std::string>> &fields, bool eof);
    int sendData(int32_t stream_id, std::string_view data, bool eof);

    std::vector<std::string> &events() { return events_; }
    // Bytes written through on_send since the last call.
    std::string takeSent();
    // Closes the session from the next callback of that name.
    void closeFrom(std::string callback) { close_from_ = std::move(callback); }

  private:
    static void onHeaders(void *user, http_headers *headers, int32_t stream_id);
    static bool onDataStarted(void *user, http_headers *headers, int32_t stream_id);
    static void onData(void *user, int32_t stream_id, const uint8_t *data, size_t length);
    static void onDataFinished(void *user, int32_t stream_id);
    static void onStreamClose(void *user, int32_t stream_id, uint32_t error_code);
    static void onSend(void *user, const uint8_t *data, size_t length);
    void add(std::string event);
    void maybeClose(const char *callback);

    h12_session *session_ = nullptr;
    bool decode_;
    std::vector<std::string> events_;
    std::string sent_;
    std::string close_from_;
    http_headers *head_ = nullptr;  // the session's, valid until the message ends
    int32_t next_stream_ = 1;
    int32_t stream_step_ = 1;  // HTTP/2 clients use odd ids only
};

// "H<stream> <start line> b<has body> name:value|..." for a head.
std::string http1_head_text(const http_headers *headers, int32_t stream_id);

// The ways of splitting `length` bytes used by the split checks: no cut,
// each single cut (every 509th past 4 KiB), and one byte per piece.
std::vector<std::vector<size_t>> http1_split_plans(size_t length);

// The HTTP/1 session codec over arbitrary bytes. The first byte chooses the
// side (bit 0: remote), whether bodies are decoded (bit 1), whether the
// remote side's request was HEAD (bit 2) and whether the input ends with an
// EOF (bit 3); the second seeds the split points. The rest is fed once in one
// piece and once cut at pseudo-random points: both runs must report the same
// callbacks with the same arguments and end with the same result (a body
// that fails to decode may have delivered a different share of its bytes).
// Every head read is also written out again and must read back the same.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/proxy/http/http_headers.h"
#include "core/proxy/http/http_session.h"

namespace {

struct Recorder {
    std::vector<std::string> events;
    bool decode = false;
    bool remote = false;             // the session is the remote side
    bool reparse = false;            // reading a head this harness wrote: no round trip
    std::vector<std::string> heads;  // head_text of every head read

    // Adjacent body pieces merge: how the bytes were cut must not show.
    void add(std::string event, bool data) {
        if (data && !events.empty() && events.back().rfind(event.substr(0, 2), 0) == 0) {
            events.back() += event.substr(2);
        } else {
            events.push_back(std::move(event));
        }
    }
};

std::string text(const http_string &s) {
    return s.data != nullptr ? std::string(s.data, s.length) : std::string();
}

// What a head says, as one text (without whether a body follows: that can
// depend on the request a response answers).
std::string head_text(const http_headers *h) {
    std::string e = text(h->method) + "|" + text(h->path) + "|" + std::to_string(h->status_code) +
                    text(h->status_string) + std::to_string(h->version);
    for (size_t i = 0; i < h->fields.count; ++i) {
        e += "|" + text(h->fields.items[i].name) + ":" + text(h->fields.items[i].value);
    }
    return e;
}

void round_trip(const http_headers *h, bool remote);

void on_headers(void *user, http_headers *h, int32_t stream_id) {
    auto *recorder = static_cast<Recorder *>(user);
    recorder->heads.push_back(head_text(h));
    recorder->add(
        "H" + std::to_string(stream_id) + recorder->heads.back() + (h->has_body ? "b" : "-"),
        false);
    bool trailer = recorder->remote ? h->status_code == 0 : h->method.length == 0;
    if (!recorder->reparse && !trailer) {
        round_trip(h, recorder->remote);
    }
}

bool on_data_started(void *user, http_headers *, int32_t stream_id) {
    static_cast<Recorder *>(user)->add("S" + std::to_string(stream_id), false);
    return static_cast<Recorder *>(user)->decode;
}

void on_data(void *user, int32_t stream_id, const uint8_t *data, size_t length) {
    std::string e = "D" + std::string(1, static_cast<char>('0' + stream_id % 10));
    e.append(reinterpret_cast<const char *>(data), length);
    static_cast<Recorder *>(user)->add(e, true);
}

void on_data_finished(void *user, int32_t stream_id) {
    static_cast<Recorder *>(user)->add("F" + std::to_string(stream_id), false);
}

void on_stream_close(void *user, int32_t stream_id, uint32_t error_code) {
    static_cast<Recorder *>(user)->add(
        "C" + std::to_string(stream_id) + "/" + std::to_string(error_code), false);
}

const http_session_callbacks kCallbacks = {on_headers,       on_data_started, on_data,
                                           on_data_finished, on_stream_close, nullptr,
                                           nullptr,          nullptr,         nullptr};

// A session as the harness uses it; a remote one has sent its request
// (HEAD or GET) first.
h12_session *open_session(Recorder *recorder, bool remote, bool head) {
    http_session_params params{};
    params.protocol = HTTP_SESSION_PROTOCOL_HTTP1;
    params.side = remote ? HTTP_SESSION_SIDE_REMOTE : HTTP_SESSION_SIDE_LOCAL;
    params.callbacks = &kCallbacks;
    params.user = recorder;
    params.decoded_body_limit = 1 << 20;
    h12_session *session = nullptr;
    if (http_session_open(&params, &session) != 0) {
        abort();
    }
    if (remote) {
        http_headers *h = http_headers_create();
        const char *method = head ? "HEAD" : "GET";
        http_headers_set_method(h, method, strlen(method));
        http_headers_set_path(h, "/", 1);
        http_session_send_headers(session, 1, h, true, false);
        http_headers_free(h);
    }
    return session;
}

// A proxy writes the heads it read on to the other side: what it writes
// must read back as the same head, or the two sides would disagree about
// where messages start (the way requests are smuggled).
void round_trip(const http_headers *h, bool remote) {
    char *written = nullptr;
    ptrdiff_t length = http_headers_to_http1(h, false, &written);
    if (length <= 0) {
        return;  // refused as unsafe to write: nothing goes out
    }
    Recorder again;
    again.reparse = true;
    h12_session *session = open_session(&again, remote, true);
    http_session_input(session, reinterpret_cast<const uint8_t *>(written),
                       static_cast<size_t>(length));
    http_session_close(session);
    http_headers_free_text(written);
    if (again.heads.empty() || again.heads[0] != head_text(h)) {
        abort();
    }
}

std::vector<std::string> run(uint8_t mode, const uint8_t *data, size_t size,
                             const std::vector<size_t> &cuts) {
    Recorder recorder;
    recorder.decode = (mode & 2) != 0;
    recorder.remote = (mode & 1) != 0;
    h12_session *session = open_session(&recorder, recorder.remote, (mode & 4) != 0);
    size_t pos = 0;
    int result = 0;
    for (size_t end : cuts) {
        if (end <= pos) {
            continue;
        }
        result = http_session_input(session, data + pos, end - pos);
        if (result < 0 || static_cast<size_t>(result) != end - pos) {
            // A stop reports where the caller's bytes begin: the same offset
            // however the input was cut.
            result = result >= 0
                         ? static_cast<int>(pos) + result
                         : (result == HTTP_SESSION_STOPPED ? static_cast<int>(end) : result);
            break;
        }
        pos = end;
        result = static_cast<int>(pos);
    }
    if (pos == size && (mode & 8) != 0) {
        result = http_session_input(session, nullptr, 0);
    }
    if (result == HTTP_SESSION_DECODE_ERROR) {
        // How much a decoder outputs before it finds the error depends on
        // where its input was cut: drop the failed body's bytes.
        auto last_start = std::find_if(recorder.events.rbegin(), recorder.events.rend(),
                                       [](const std::string &e) { return e[0] == 'S'; });
        recorder.events.erase(std::remove_if(last_start.base(), recorder.events.end(),
                                             [](const std::string &e) { return e[0] == 'D'; }),
                              recorder.events.end());
    }
    recorder.events.push_back("=" + std::to_string(result));
    http_session_close(session);
    return recorder.events;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2 || size > 200000) {
        return 0;
    }
    uint8_t mode = data[0];
    uint32_t seed = data[1] * 2654435761u + 1;
    data += 2;
    size -= 2;
    std::vector<size_t> cuts;
    for (size_t pos = 0; pos < size;) {
        seed = seed * 1103515245u + 12345u;
        pos += 1 + (seed >> 16) % 17;
        cuts.push_back(pos < size ? pos : size);
    }
    if (run(mode, data, size, {size}) != run(mode, data, size, cuts)) {
        abort();
    }
    return 0;
}

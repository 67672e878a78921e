/*
 * Wraps an HTTP session in a recorder. The constructor opens the session with static callbacks
 * that reach the object through `user`, and each callback turns what it reports into one text line
 * in events_. feed pushes input through the session in planned pieces, and the send methods build
 * heads or bodies whose wire bytes collect in sent_ through onSend. closeFrom arms a one-shot
 * close from inside a named callback, and once the session is closed session_ is null, so later
 * input and the destructor leave it alone.
 */
#include "tests/support/http1_events.h"

#include <utility>

#include "core/proxy/http/http_headers.h"

namespace {

// A null data pointer gives an empty string, whatever the length.
std::string text(const http_string &s) {
    return s.data != nullptr ? std::string(s.data, s.length) : std::string();
}

}  // namespace

std::string http1_head_text(const http_headers *h, int32_t stream_id) {
    std::string out = "H" + std::to_string(stream_id) + " ";
    if (h->status_code != 0) {
        out += std::to_string(h->status_code) + " " + text(h->status_string);
    } else {
        out += text(h->method) + " " + text(h->path);
    }
    // The version keeps the major number in the high byte and the minor in the low one: 0x0101
    // prints "v1.1", 0x0200 prints "v2.0".
    out += " v" + std::to_string(h->version >> 8) + "." + std::to_string(h->version & 0xff);
    out += h->has_body ? " b1" : " b0";
    for (size_t i = 0; i < h->fields.count; ++i) {
        out += " " + text(h->fields.items[i].name) + ":" + text(h->fields.items[i].value);
    }
    return out;
}

// For length 5 the plans are {}, {1}, {2}, {3}, {4} and {1,2,3,4}. For length 5000 the single cuts
// are 509, 1018, up to 4581, followed by the one-byte plan. For length 0 or 1 the last plan is
// empty as well.
std::vector<std::vector<size_t>> http1_split_plans(size_t length) {
    std::vector<std::vector<size_t>> plans{{}};
    std::vector<size_t> each;
    // Past a few KiB every single cut would make the check quadratic: cut
    // at a prime stride there, still byte by byte once.
    size_t stride = length > 4096 ? 509 : 1;
    for (size_t i = 1; i < length; ++i) {
        if (i % stride == 0) {
            plans.push_back({i});
        }
        each.push_back(i);
    }
    plans.push_back(each);
    return plans;
}

Http1Events::Http1Events(int side, bool decode, uint64_t decoded_body_limit, int protocol)
    : decode_(decode), stream_step_(protocol == HTTP_SESSION_PROTOCOL_HTTP2 ? 2 : 1) {
    static const http_session_callbacks callbacks = {onHeaders,      onDataStarted, onData,
                                                     onDataFinished, onStreamClose, nullptr,
                                                     nullptr,        onSend,        nullptr};
    http_session_params params{};
    params.id = 7;
    params.protocol = protocol;
    params.side = side;
    params.callbacks = &callbacks;
    params.user = this;
    params.decoded_body_limit = decoded_body_limit;
    http_session_open(&params, &session_);
}

Http1Events::~Http1Events() {
    if (session_ != nullptr) {
        http_session_close(session_);
    }
}

int Http1Events::close() {
    // Nulling session_ keeps the destructor from closing it a second time.
    return http_session_close(std::exchange(session_, nullptr));
}

// Only data lines merge: "D1 cd" after "D1 ab" becomes "D1 abcd". The prefix runs up to the first
// space, so "D11 …" never joins a "D1 " line, and any other line in between stops the merge.
void Http1Events::add(std::string event) {
    bool data = event.rfind("D", 0) == 0;
    if (data && !events_.empty() &&
        events_.back().rfind(event.substr(0, event.find(' ') + 1), 0) == 0) {
        events_.back() += event.substr(event.find(' ') + 1);
        return;
    }
    events_.push_back(std::move(event));
}

void Http1Events::maybeClose(const char *callback) {
    // close_from_ is cleared before closing so the close happens once. session_ is nulled so feed
    // stops giving input and the destructor skips it.
    if (close_from_ == callback) {
        close_from_.clear();
        add(std::string("close-from ") + callback + " " +
            std::to_string(http_session_close(session_)));
        session_ = nullptr;
    }
}

// Each piece runs from the previous end to the next cut, so with 10 bytes and cuts {4} the session
// gets 4 bytes, then 6. A cut not above the current position adds no piece. Once a callback has
// closed the session, the rest of the input is skipped and the last result is returned.
int Http1Events::feed(std::string_view input, const std::vector<size_t> &cuts, bool eof) {
    std::vector<size_t> ends = cuts;
    ends.push_back(input.size());
    size_t pos = 0;
    int result = 0;
    for (size_t end : ends) {
        while (pos < end && session_ != nullptr) {
            size_t length = end - pos;
            result = http_session_input(
                session_, reinterpret_cast<const uint8_t *>(input.data()) + pos, length);
            if (result == HTTP_SESSION_STOPPED) {
                add("stop@" + std::to_string(end));
                return result;
            }
            if (result < 0) {
                add("error " + std::to_string(result));
                if (result == HTTP_SESSION_CLOSED) {
                    session_ = nullptr;
                }
                return result;
            }
            // A piece not fully taken counts as a stop at the first unread byte: if only 3 of the
            // first 4 bytes are taken, the line is "stop@3".
            if (static_cast<size_t>(result) < length) {
                add("stop@" + std::to_string(pos + static_cast<size_t>(result)));
                return HTTP_SESSION_STOPPED;
            }
            pos = end;
        }
    }
    // An empty input marks the end of the stream, and its result is recorded.
    if (eof && session_ != nullptr) {
        result = http_session_input(session_, nullptr, 0);
        add("eof " + std::to_string(result));
    }
    return result;
}

int Http1Events::sendRequest(std::string_view method, std::string_view path,
                             const std::vector<std::pair<std::string, std::string>> &fields,
                             bool eof, bool allow_upgrade, uint32_t version) {
    http_headers *h = http_headers_create();
    h->version = version;
    http_headers_set_method(h, method.data(), method.size());
    http_headers_set_path(h, path.data(), path.size());
    for (const auto &[name, value] : fields) {
        http_headers_add_field(h, name.data(), name.size(), value.data(), value.size());
    }
    int result = http_session_send_headers(
        session_, std::exchange(next_stream_, next_stream_ + stream_step_), h, eof, allow_upgrade);
    http_headers_free(h);
    return result;
}

int Http1Events::sendResponse(int32_t stream_id, int status,
                              const std::vector<std::pair<std::string, std::string>> &fields,
                              bool eof) {
    http_headers *h = http_headers_create();
    http_headers_set_status_code(h, status);
    http_headers_set_status_string(h, "R", 1);
    for (const auto &[name, value] : fields) {
        http_headers_add_field(h, name.data(), name.size(), value.data(), value.size());
    }
    int result = http_session_send_headers(session_, stream_id, h, eof, false);
    http_headers_free(h);
    return result;
}

int Http1Events::sendData(int32_t stream_id, std::string_view data, bool eof) {
    return http_session_send_data(session_, stream_id,
                                  reinterpret_cast<const uint8_t *>(data.data()), data.size(), eof);
}

std::string Http1Events::takeSent() {
    return std::exchange(sent_, std::string());
}

void Http1Events::onHeaders(void *user, http_headers *headers, int32_t stream_id) {
    auto *self = static_cast<Http1Events *>(user);
    // A block with neither a status nor a method is a trailer block. It does not replace head_, so
    // the end of the body still lists the message head's fields.
    if (headers->status_code != 0 || headers->method.length != 0) {
        self->head_ = headers;  // not a trailer block
    }
    self->add(http1_head_text(headers, stream_id));
    self->maybeClose("headers");
}

bool Http1Events::onDataStarted(void *user, http_headers *headers, int32_t stream_id) {
    auto *self = static_cast<Http1Events *>(user);
    (void)headers;
    self->add("S" + std::to_string(stream_id));
    self->maybeClose("started");
    // The return value tells the session whether to decode the body.
    return self->decode_;
}

void Http1Events::onData(void *user, int32_t stream_id, const uint8_t *data, size_t length) {
    auto *self = static_cast<Http1Events *>(user);
    self->add("D" + std::to_string(stream_id) + " " +
              std::string(reinterpret_cast<const char *>(data), length));
    self->maybeClose("data");
}

void Http1Events::onDataFinished(void *user, int32_t stream_id) {
    auto *self = static_cast<Http1Events *>(user);
    std::string event = "F" + std::to_string(stream_id);
    // With decoding on, this reads head_, so it needs an earlier non-trailer head for the same
    // message.
    if (self->decode_) {
        event += " head:";
        for (size_t i = 0; i < self->head_->fields.count; ++i) {
            event += " " + text(self->head_->fields.items[i].name) + ":" +
                     text(self->head_->fields.items[i].value);
        }
    }
    self->add(event);
    self->maybeClose("finished");
}

void Http1Events::onStreamClose(void *user, int32_t stream_id, uint32_t error_code) {
    auto *self = static_cast<Http1Events *>(user);
    self->add("C" + std::to_string(stream_id) + " " + std::to_string(error_code));
    self->maybeClose("close");
}

void Http1Events::onSend(void *user, const uint8_t *data, size_t length) {
    // All outgoing bytes pile up here until takeSent returns and empties them.
    static_cast<Http1Events *>(user)->sent_.append(reinterpret_cast<const char *>(data), length);
}

// OvBodyRewriter: decodes the body when it came encoded, then either keeps
// the start of an HTML page until its head ends (injection only) and streams
// the rest, or keeps the whole body up to the cap (replace, HLS) and edits it
// at the end.
#include "core/commons/logger.h"
#include "core/commons/strview.h"
#include "core/proxy/http/http_decompressor.h"
#include "core/proxy/traffic/traffic_edits.h"
#include "core/proxy/traffic/traffic_filter.h"

namespace {

// Window keeps an HTML start until the head ends or the window fills, Whole keeps the entire
// decoded body, Stream passes bytes straight to out, and Failed drops all later output; no path
// leaves Failed, since feed and finish return early in it.
enum class Mode { Window, Whole, Stream, Failed };

LogHandle &traffic_log() {
    static LogHandle log("traffic", -1);
    return log;
}

// Where the window may end: once the head is over, nothing is put before it.
bool head_over(std::string_view html) {
    // The whole kept buffer is searched on each call, so a marker split across two pieces is found
    // once both have arrived.
    return strview::find_nocase(html, "</head") < html.size() ||
           strview::find_nocase(html, "<body") < html.size();
}

}  // namespace

struct OvBodyRewriter::State {
    // Held by reference: the plan must outlive the rewriter.
    const OvResponsePlan &plan;
    Mode mode;
    bool unchanged = false;
    std::string buffer;   // kept bytes, decoded
    std::string decoded;  // the decompressor's output of one feed
    OvCPtr<http_decompressor, http_decompressor_free> decompressor;

    // Replace and HLS edits need the entire body, so they choose Whole even when injection is also
    // asked for; edited() then injects at the end.
    explicit State(const OvResponsePlan &p)
        : plan(p),
          mode(p.edits & (OV_BODY_REPLACE | OV_BODY_HLS) ? Mode::Whole
               : p.edits & OV_BODY_INJECT                ? Mode::Window
                                                         : Mode::Stream) {}

    static void onDecoded(void *user, const uint8_t *data, size_t length) {
        // Each decompressor call may call this several times; feed and finish clear decoded first,
        // so it holds only that call's output.
        static_cast<State *>(user)->decoded.append(reinterpret_cast<const char *>(data), length);
    }

    std::string edited() {
        // Every replace runs on the previous result, then HLS, then injection; a replace or HLS
        // pass that yields nothing leaves the body as it was.
        std::string body = std::move(buffer);
        for (const std::string &value : plan.replaces) {
            if (std::optional<std::string> replaced = traffic_replace(body, value)) {
                body = std::move(*replaced);
            }
        }
        if (std::optional<std::string> cut = traffic_apply_hls(body, plan.hls)) {
            body = std::move(*cut);
        }
        return plan.edits & OV_BODY_INJECT ? traffic_inject_html(body, plan.tags, plan.nonce)
                                           : body;
    }

    void take(std::string_view data, std::string &out) {
        if (mode == Mode::Stream) {
            out.append(data);
            return;
        }
        buffer.append(data);
        if (mode == Mode::Window &&
            (buffer.size() >= OV_TRAFFIC_HTML_WINDOW || head_over(buffer))) {
            // The start is injected once and the rest streams, so later bytes are not scanned for
            // the head.
            out += traffic_inject_html(buffer, plan.tags, plan.nonce);
            buffer.clear();
            mode = Mode::Stream;
        } else if (mode == Mode::Whole && buffer.size() > OV_TRAFFIC_WHOLE_BODY_MAX) {
            traffic_log().log(LOG_LEVEL_WARN, "body over %zu bytes: passed unchanged",
                              OV_TRAFFIC_WHOLE_BODY_MAX);
            out += buffer;
            buffer.clear();
            unchanged = true;
            mode = Mode::Stream;
        }
    }

    // Output already appended to out stays; only the kept buffer is dropped.
    void fail(int rc) {
        traffic_log().log(LOG_LEVEL_WARN, "body does not decode (%d): output stopped", rc);
        buffer.clear();
        mode = Mode::Failed;
    }
};

OvBodyRewriter::OvBodyRewriter(const OvResponsePlan &plan) : state_(std::make_unique<State>(plan)) {
    if (plan.contentEncoding.empty()) {
        return;
    }
    http_decompressor_params params{};
    params.output = &State::onDecoded;
    // The callback gets the State, which lives on the heap behind state_, so its address holds
    // even if the rewriter moves.
    params.user = state_.get();
    params.content_encoding = plan.contentEncoding.data();
    params.encoding_length = plan.contentEncoding.size();
    state_->decompressor.reset(http_decompressor_create(&params));
    if (!state_->decompressor) {
        state_->fail(HTTP_DECOMPRESSOR_ERROR);
    }
}

OvBodyRewriter::~OvBodyRewriter() = default;

void OvBodyRewriter::feed(std::string_view piece, std::string &out) {
    State &s = *state_;
    if (s.mode == Mode::Failed) {
        return;
    }
    // Without a content encoding the piece is already plain.
    if (!s.decompressor) {
        s.take(piece, out);
        return;
    }
    s.decoded.clear();
    int rc = http_decompressor_run(s.decompressor.get(),
                                   reinterpret_cast<const uint8_t *>(piece.data()), piece.size());
    if (rc != HTTP_DECOMPRESSOR_OK) {
        s.fail(rc);
        return;
    }
    s.take(s.decoded, out);
}

void OvBodyRewriter::finish(std::string &out) {
    State &s = *state_;
    if (s.mode == Mode::Failed) {
        return;
    }
    if (s.decompressor) {
        s.decoded.clear();
        int rc = http_decompressor_finish(s.decompressor.get());
        if (rc != HTTP_DECOMPRESSOR_OK) {
            s.fail(rc);
            return;
        }
        s.take(s.decoded, out);
    }
    // A Window still open here means the body ended before the head closed or the window filled;
    // injection goes into what there is.
    if (s.mode == Mode::Window) {
        out += traffic_inject_html(s.buffer, s.plan.tags, s.plan.nonce);
    } else if (s.mode == Mode::Whole) {
        out += s.edited();
    }
    s.buffer.clear();
    // The buffer is empty and the mode is Stream, so nothing kept is emitted twice.
    s.mode = Mode::Stream;
}

bool OvBodyRewriter::passedUnchanged() const {
    // True only when a Whole body went past OV_TRAFFIC_WHOLE_BODY_MAX and passed through unedited.
    return state_->unchanged;
}

bool OvBodyRewriter::failed() const {
    return state_->mode == Mode::Failed;
}

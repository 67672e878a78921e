// GM_xmlhttpRequest through the core: the "gm-xml-http-request" command makes
// a userscript's cross-origin request with OvUrlRequest and relays the answer
// to the page. Every check runs before anything is sent: the script's grant,
// its @connect hosts, the scheme, the method, the header list, and (in the
// connector, on the address actually connected to) that the request stays
// off the user's own machine and network. The answer travels as a JSON
// envelope that no browser renders as a document. README.md has the design.
//
// Ownership: one record per command, owned by the request's Context as its
// pending operation (`pending`, freed by `pending_release`) from the moment
// the handler answers ASYNC; nothing else frees it. The record runs on the
// context's event loop thread: if the handler runs elsewhere, the start is
// handed to the loop. The answer goes through the context's `respond`, as
// the record's last act: the host may destroy the context inside `respond`.
// A host that drops a pending context (the page went away) cancels the
// request; it must do so on the loop thread, where `respond` runs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/proxy/browserapi/browser_api.h"
#include "core/proxy/net/ov_url_request.h"

// Where a record is. The credentials go with the first request (Basic,
// pre-emptively), so there is no probing state between start and send.
enum gmxhr_state : int32_t {
    GMXHR_START = 0,     // nothing checked yet
    GMXHR_SEND = 3,      // checked: compose and send the (next) request
    GMXHR_ANSWERED = 4,  // a request ran: relay it, or follow its redirect
};

// Limits on what one call may ask for.
constexpr size_t GMXHR_MAX_HEADERS = 100;          // fields in "headers"
constexpr uint64_t GMXHR_MAX_TIMEOUT_MS = 600000;  // "timeout", milliseconds
constexpr int GMXHR_MAX_REDIRECTS = 10;            // hops followed, each checked again
constexpr uint32_t GMXHR_IDLE_SECONDS = 60;        // no byte either way for this long

struct gmxhr;

// Creates the record for `query` (copied) in `context` and advances it as
// far as it goes without waiting: a refusal is the command's answer, in
// `head` and `body` as a JSON status object; ASYNC means the record now
// belongs to the context and answers through `respond`.
CommandProcResult ov_gmxhr_command(OvBrowserApi::Context &context, const OvQueryParameters &query,
                                   OvHttpHeaders &head, std::string &body);

// Advances the state machine from where it stands. While the handler runs
// (`head`/`body` not null) a final answer goes there; later ones through
// `respond`. Returns ASYNC while a request runs, otherwise the final result.
CommandProcResult processGmxhr(gmxhr &record, OvHttpHeaders *head, std::string *body);

// Builds the OvUrlRequest parameters of the record's next request from its
// query: OK, or the failure result with the reason in `message`.
CommandProcResult composeUrlRequestParams(gmxhr &record, OvUrlRequest::Parameters &parameters,
                                          std::string &message);

// The fields of "headers" (a JSON object of string values, in order;
// duplicates kept) that a script may send: forbidden names are dropped and
// reported in `dropped`. False, with the reason in `message`, for text that
// is not such an object, more than GMXHR_MAX_HEADERS fields, a name that is
// not an HTTP token or a value holding CR, LF or NUL. Values lose leading
// and trailing white space (strview::trim).
bool ov_gmxhr_parse_headers(std::string_view text,
                            std::vector<std::pair<std::string, std::string>> *fields,
                            std::vector<std::string> *dropped, std::string *message);

// Whether a request header name is one a script may not set.
bool ov_gmxhr_header_forbidden(std::string_view name);

// The address policy of a script's requests: public addresses, the exact IP
// addresses among `connects`, and the test allowances below.
OvAddressPolicy ov_gmxhr_address_policy(const std::vector<std::string> &connects);

// A test-only allowance ("127.0.0.1:8080", "[::1]:8080"): requests may reach
// that address and port although it is not public. `ovcore serve
// --allow-connect` sets it; nothing does by default. False for bad text.
bool ov_gmxhr_allow_connect(std::string_view addressAndPort);
// Forgets every allowance.
void ov_gmxhr_clear_allowances();

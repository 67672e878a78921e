/*
 * Turns a URL into an OvUrlTarget and builds the request head for it, answering every refusal with
 * an error text. ov_url_target_parse screens the raw bytes, drops the fragment, lets http_parser
 * split the rest, then fills scheme, host, port, authority and target through small helpers that
 * write into a local target. Only a fully accepted URL is moved into the caller's output.
 * ov_url_request_head checks every caller field before building anything.
 */
#include "core/proxy/net/ov_url_target.h"

#include <arpa/inet.h>
#include <http_parser.h>

#include "core/commons/host_idna.h"
#include "core/commons/host_text.h"
#include "core/commons/integer_text.h"
#include "core/commons/strview.h"

namespace {

bool has_control_or_space(std::string_view url) {
    for (unsigned char c : url) {
        // Any byte up to 0x20 (controls and space) or DEL refuses the URL; bytes 0x80 and above
        // pass this check.
        if (c <= 0x20 || c == 0x7f) {
            return true;
        }
    }
    return false;
}

std::string_view field(std::string_view url, const http_parser_url &parts, int which) {
    // An absent field gives an empty view, so a missing field and an empty one look alike here;
    // the query bit is tested directly where that matters.
    if ((parts.field_set & (1u << which)) == 0) {
        return {};
    }
    return url.substr(parts.field_data[which].off, parts.field_data[which].len);
}

bool is_ip_literal(const std::string &host) {
    // 16 bytes hold an IPv6 address, the larger of the two forms inet_pton may write.
    unsigned char address[16];
    return inet_pton(AF_INET, host.c_str(), address) == 1 ||
           inet_pton(AF_INET6, host.c_str(), address) == 1;
}

// The port from its digits: http_parser lets 0 through and older versions
// wrap values over 65535.
std::optional<std::string> parse_port(std::string_view digits, OvUrlTarget *out) {
    uint16_t port = 0;
    // With no port the scheme's default is used, so out->tls must be set before this call.
    if (digits.empty()) {
        out->port = out->tls ? 443 : 80;
        return std::nullopt;
    }
    // The whole digit string must be consumed and the value nonzero, so ":0" is refused.
    if (parse_integer(digits, 2, &port) != digits.size() || port == 0) {
        return "URL has an invalid port";
    }
    out->port = port;
    return std::nullopt;
}

std::optional<std::string> parse_host(std::string_view host, OvUrlTarget *out) {
    if (host.empty()) {
        return "URL has no host";
    }
    const char *reason = nullptr;
    if (host_to_ascii(host, &out->host, &reason) != 0) {
        return std::string("URL has an invalid host: ") + reason;
    }
    // Judged on the converted host, not on the URL's spelling.
    out->hostIsAddress = is_ip_literal(out->host);
    return std::nullopt;
}

void set_authority_and_target(std::string_view url, const http_parser_url &parts,
                              OvUrlTarget *out) {
    out->authority = host_for_url(out->host);
    // For example https on 8443 gives "host:8443", while https on 443 or http on 80 gives just the
    // host.
    if (out->port != (out->tls ? 443 : 80)) {
        out->authority += ":" + std::to_string(out->port);
    }
    std::string_view path = field(url, parts, UF_PATH);
    // An empty path becomes "/"; the query follows with its "?" whenever the parser reports a
    // query field.
    out->target = path.empty() ? "/" : std::string(path);
    if ((parts.field_set & (1u << UF_QUERY)) != 0) {
        out->target += "?";
        out->target += field(url, parts, UF_QUERY);
    }
}

// Fields the client writes itself: its framing and the request line.
bool is_client_field(std::string_view name) {
    // An empty name is refused too; a leading ':' marks a pseudo-header, and names compare without
    // regard to ASCII case.
    return name.empty() || name[0] == ':' || strview::equals_nocase(name, "host") ||
           strview::equals_nocase(name, "content-length") ||
           strview::equals_nocase(name, "transfer-encoding");
}

}  // namespace

std::optional<std::string> ov_url_target_parse(std::string_view url, OvUrlTarget *out) {
    if (has_control_or_space(url)) {
        return "URL holds a control character or a space";
    }
    // The fragment stays with the client (RFC 9110, 4.2.5); http_parser
    // refuses one right after the authority.
    url = url.substr(0, url.find('#'));
    http_parser_url parts;
    http_parser_url_init(&parts);
    // The 0 turns CONNECT parsing off, so the parser expects a full URL with scheme and host.
    if (http_parser_parse_url(url.data(), url.size(), 0, &parts) != 0) {
        return "URL does not parse";
    }
    // Filled locally and moved into *out only at the end, so any refusal below leaves the caller's
    // target unchanged.
    OvUrlTarget target;
    std::string_view scheme = field(url, parts, UF_SCHEMA);
    if (!strview::equals_nocase(scheme, "http") && !strview::equals_nocase(scheme, "https")) {
        return "URL scheme is not http or https";
    }
    target.tls = strview::equals_nocase(scheme, "https");
    target.scheme = target.tls ? "https" : "http";
    if (auto error = parse_host(field(url, parts, UF_HOST), &target)) {
        return error;
    }
    // Comes after the scheme because the default port depends on target.tls.
    if (auto error = parse_port(field(url, parts, UF_PORT), &target)) {
        return error;
    }
    set_authority_and_target(url, parts, &target);
    *out = std::move(target);
    return std::nullopt;
}

std::optional<std::string> ov_url_request_head(
    const OvUrlTarget &target, std::string_view method,
    const std::vector<std::pair<std::string, std::string>> &fields, size_t bodyLength,
    OvHttpHeaders *out) {
    // Every field is checked before the head is built, so a refused field leaves *out unchanged.
    for (const auto &[name, value] : fields) {
        if (is_client_field(name)) {
            return "request header '" + name + "' is set by the client";
        }
    }
    OvHttpHeaders head;
    head.setMethod(method);
    head.setPath(target.target);
    head.setAuthority(target.authority);
    for (const auto &[name, value] : fields) {
        head.addField(name, value);
    }
    // An empty body adds no Content-Length line.
    if (bodyLength > 0) {
        head.addField("Content-Length", std::to_string(bodyLength));
    }
    *out = std::move(head);
    return std::nullopt;
}

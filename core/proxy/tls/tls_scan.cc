#include "core/proxy/tls/tls_scan.h"

#include <openssl/asn1.h>
#include <openssl/crypto.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <algorithm>
#include <memory>

#include "core/commons/byte_reader.h"
#include "core/commons/c_owner.h"

namespace {

constexpr uint8_t kContentHandshake = 22;
constexpr uint32_t kMaxSessionId = 32;  // opaque legacy_session_id<0..32>
constexpr int kMinVersion = 0x0301;     // TLS 1.0: SSL 3.0 records are refused

enum : uint8_t {
    kClientHello = 1,
    kServerHello = 2,
    kCertificate = 11,
    kServerKeyExchange = 12,
    kCertificateRequest = 13,
    kServerHelloDone = 14,
};

enum : uint16_t {
    kExtServerName = 0,
    kExtAlpn = 16,
    kExtSct = 18,
    kExtCompressCertificate = 27,
    kExtSupportedVersions = 43,
    kExtAlps = 0x4469,
    kExtEncryptedSni = 0xffce,
};

// Loop marker: the state changed and the scan goes on within this call.
constexpr int kContinue = 0;

// A reader over a (length, pointer) pair of the state; `commit` writes the
// unread rest back.
struct View {
    byte_reader_t reader;

    View(const uint8_t *ptr, uint32_t len) : reader(byte_reader_init(ptr, len)) {}
    void commit(const uint8_t **ptr, uint32_t *len) const {
        *ptr = byte_reader_cursor(&reader);
        *len = static_cast<uint32_t>(byte_reader_remaining(&reader));
    }
};

int scan_record(tls_scan_state *s) {
    View in(s->in_ptr, s->in_len);
    uint32_t type_and_major = 0;
    if (byte_reader_peek_be(&in.reader, 2, &type_and_major) != BYTE_READER_OK) {
        return TLS_SCAN_NEED_MORE;
    }
    if (type_and_major != (kContentHandshake << 8 | 3)) {
        return TLS_SCAN_ERROR;
    }
    uint8_t type = 0;
    uint16_t version = 0, length = 0;
    const uint8_t *payload = nullptr;
    if (byte_reader_fetch_u8(&in.reader, &type) != BYTE_READER_OK ||
        byte_reader_fetch_be16(&in.reader, &version) != BYTE_READER_OK ||
        byte_reader_fetch_be16(&in.reader, &length) != BYTE_READER_OK) {
        return TLS_SCAN_NEED_MORE;
    }
    if (length > TLS_SCAN_MAX_RECORD) {
        return TLS_SCAN_ERROR;
    }
    if (byte_reader_fetch_bytes(&in.reader, length, &payload) != BYTE_READER_OK) {
        return TLS_SCAN_NEED_MORE;
    }
    s->version = version;
    if (version < kMinVersion) {
        return TLS_SCAN_ERROR;
    }
    s->rec_ptr = payload;
    s->rec_len = length;
    in.commit(&s->in_ptr, &s->in_len);
    s->state = TLS_SCAN_ST_HANDSHAKE;
    return kContinue;
}

// A handshake message must lie within one record: one split over several
// records is refused rather than reassembled.
int scan_handshake(tls_scan_state *s) {
    if (s->rec_len == 0) {
        s->state = TLS_SCAN_ST_RECORD;
        return TLS_SCAN_RECORD_DONE;
    }
    View rec(s->rec_ptr, s->rec_len);
    uint8_t type = 0;
    uint32_t length = 0;
    const uint8_t *body = nullptr;
    if (byte_reader_fetch_u8(&rec.reader, &type) != BYTE_READER_OK ||
        byte_reader_fetch_be24(&rec.reader, &length) != BYTE_READER_OK ||
        byte_reader_fetch_bytes(&rec.reader, length, &body) != BYTE_READER_OK) {
        return TLS_SCAN_ERROR;
    }
    s->blk_ptr = body;
    s->blk_len = length;
    rec.commit(&s->rec_ptr, &s->rec_len);
    switch (type) {
        case kClientHello:
            s->state = TLS_SCAN_ST_CLIENT_HELLO;
            return kContinue;
        case kCertificate:
            s->state = TLS_SCAN_ST_CERTIFICATE;
            return kContinue;
        case kServerHello:
            return TLS_SCAN_SERVER_HELLO;
        case kServerKeyExchange:
            return TLS_SCAN_SERVER_KEY_EXCHANGE;
        case kCertificateRequest:
            return TLS_SCAN_CERTIFICATE_REQUEST;
        case kServerHelloDone:
            return TLS_SCAN_SERVER_HELLO_DONE;
        default:
            return TLS_SCAN_ERROR;
    }
}

// Skips a vector with a length prefix of `width` bytes, handing out its body.
bool fetch_vector(byte_reader_t *r, size_t width, const uint8_t **body, uint32_t *length) {
    uint32_t n = 0;
    if (byte_reader_peek_be(r, width, &n) != BYTE_READER_OK || byte_reader_skip(r, width) ||
        byte_reader_fetch_bytes(r, n, body) != BYTE_READER_OK) {
        return false;
    }
    *length = n;
    return true;
}

int scan_client_hello(tls_scan_state *s) {
    if (s->blk_len <= 34) {
        return TLS_SCAN_ERROR;
    }
    View body(s->blk_ptr, s->blk_len);
    uint16_t version = 0;
    byte_reader_fetch_be16(&body.reader, &version);
    if (version < s->version || (version >> 8) != 3) {
        return TLS_SCAN_ERROR;
    }
    s->version = version;
    const uint8_t *session_id = nullptr, *compressions = nullptr;
    uint32_t session_id_length = 0, compressions_length = 0;
    byte_reader_skip(&body.reader, 32);  // random
    if (!fetch_vector(&body.reader, 1, &session_id, &session_id_length) ||
        session_id_length > kMaxSessionId ||
        !fetch_vector(&body.reader, 2, &s->ciphers_ptr, &s->ciphers_len) ||
        !fetch_vector(&body.reader, 1, &compressions, &compressions_length)) {
        return TLS_SCAN_ERROR;
    }
    body.commit(&s->blk_ptr, &s->blk_len);
    s->state = TLS_SCAN_ST_EXTENSIONS_LENGTH;
    return TLS_SCAN_CLIENT_HELLO;
}

// The declared extensions must end the body, as the server requires: any
// byte the scan reads as an extension is then one the server reads as one
// too, and the walk, bounded by the block, cannot run past them.
int scan_extensions_length(tls_scan_state *s) {
    View block(s->blk_ptr, s->blk_len);
    uint16_t length = 0;
    if (byte_reader_fetch_be16(&block.reader, &length) != BYTE_READER_OK ||
        byte_reader_remaining(&block.reader) != length) {
        return TLS_SCAN_ERROR;
    }
    block.commit(&s->blk_ptr, &s->blk_len);
    s->state = TLS_SCAN_ST_EXTENSIONS;
    return kContinue;
}

// Exactly one host_name entry filling a list that fills the extension, as
// OpenSSL and BoringSSL servers read it: a name the server would not see, in
// a second entry or after stray bytes, must not decide anything here.
int scan_server_name(tls_scan_state *s, byte_reader_t data) {
    const uint8_t *list = nullptr;
    uint32_t list_length = 0;
    if (!fetch_vector(&data, 2, &list, &list_length) || byte_reader_remaining(&data) != 0) {
        return TLS_SCAN_ERROR;
    }
    byte_reader_t entry = byte_reader_init(list, list_length);
    uint8_t type = 0;
    const uint8_t *name = nullptr;
    uint32_t name_length = 0;
    if (byte_reader_fetch_u8(&entry, &type) != BYTE_READER_OK || type != 0 ||
        !fetch_vector(&entry, 2, &name, &name_length) || byte_reader_remaining(&entry) != 0) {
        return TLS_SCAN_ERROR;
    }
    s->sni_ptr = name;
    s->sni_len = name_length;
    return TLS_SCAN_SERVER_NAME;
}

// A list that fills the extension, of at least one name, each of 1 to 255
// bytes within the list (RFC 7301 section 3.1): the caller can walk the
// names it hands out without checking them again.
int scan_alpn(tls_scan_state *s, byte_reader_t data) {
    const uint8_t *list = nullptr;
    uint32_t list_length = 0;
    if (!fetch_vector(&data, 2, &list, &list_length) || byte_reader_remaining(&data) != 0 ||
        list_length == 0) {
        return TLS_SCAN_ERROR;
    }
    byte_reader_t names = byte_reader_init(list, list_length);
    while (byte_reader_remaining(&names) > 0) {
        const uint8_t *name = nullptr;
        uint32_t name_length = 0;
        if (!fetch_vector(&names, 1, &name, &name_length) || name_length == 0) {
            return TLS_SCAN_ERROR;
        }
    }
    s->alpn_ptr = list;
    s->alpn_len = list_length;
    return TLS_SCAN_ALPN;
}

// A list of 16-bit values behind a one-byte length that covers exactly the
// rest of the extension.
bool u16_list(byte_reader_t data, byte_reader_t *list) {
    uint8_t length = 0;
    if (byte_reader_fetch_u8(&data, &length) != BYTE_READER_OK ||
        byte_reader_remaining(&data) != length || length % 2 != 0) {
        return false;
    }
    *list = byte_reader_init(byte_reader_cursor(&data), length);
    return true;
}

int scan_compress_certificate(tls_scan_state *s, byte_reader_t data) {
    byte_reader_t list{};
    if (!u16_list(data, &list)) {
        return TLS_SCAN_ERROR;
    }
    s->cert_compression_count = 0;
    uint16_t algorithm = 0;
    while (byte_reader_fetch_be16(&list, &algorithm) == BYTE_READER_OK) {
        s->cert_compression_algs[s->cert_compression_count++] = algorithm;
    }
    return kContinue;
}

// The range is the list's own: the legacy version before it says nothing
// about what a client that sends the list supports. Only TLS versions (major
// byte 3) count, so GREASE values and other code points are skipped; a list
// without any reports nothing and leaves the fields alone.
int scan_supported_versions(tls_scan_state *s, byte_reader_t data) {
    byte_reader_t list{};
    if (!u16_list(data, &list)) {
        return TLS_SCAN_ERROR;
    }
    uint16_t lowest = UINT16_MAX, highest = 0, version = 0;
    while (byte_reader_fetch_be16(&list, &version) == BYTE_READER_OK) {
        if ((version >> 8) == 3) {
            lowest = std::min(lowest, version);
            highest = std::max(highest, version);
        }
    }
    if (highest == 0) {
        return kContinue;
    }
    s->min_version = lowest;
    s->max_version = highest;
    s->version = highest;
    return TLS_SCAN_SUPPORTED_VERSIONS;
}

// RFC 8701 reserves 0x0a0a, 0x1a1a, ... 0xfafa: both bytes equal, of the
// 0x?a form.
bool is_grease(uint16_t type) {
    return (type & 0x0f0f) == 0x0a0a && (type >> 8) == (type & 0xff);
}

int scan_extension(tls_scan_state *s, uint16_t type, byte_reader_t data) {
    switch (type) {
        case kExtServerName:
            return scan_server_name(s, data);
        case kExtAlpn:
            return scan_alpn(s, data);
        case kExtSct:
            return TLS_SCAN_SCT;
        case kExtCompressCertificate:
            return scan_compress_certificate(s, data);
        case kExtSupportedVersions:
            return scan_supported_versions(s, data);
        case kExtAlps:
            return TLS_SCAN_ALPS;
        case kExtEncryptedSni:
            return TLS_SCAN_ENCRYPTED_SNI;
        default:
            return is_grease(type) ? TLS_SCAN_GREASE : kContinue;
    }
}

int scan_extensions(tls_scan_state *s) {
    if (s->blk_len == 0) {
        s->state = TLS_SCAN_ST_HANDSHAKE;
        return kContinue;
    }
    View block(s->blk_ptr, s->blk_len);
    uint16_t type = 0;
    const uint8_t *data = nullptr;
    uint32_t length = 0;
    if (byte_reader_fetch_be16(&block.reader, &type) != BYTE_READER_OK ||
        !fetch_vector(&block.reader, 2, &data, &length)) {
        return TLS_SCAN_ERROR;
    }
    block.commit(&s->blk_ptr, &s->blk_len);
    return scan_extension(s, type, byte_reader_init(data, length));
}

void free_openssl_bytes(unsigned char *bytes) {
    OPENSSL_free(bytes);
}

// Copies a UTF-8 name into the buffer, truncated at a character boundary to
// fit with its NUL.
void set_common_name(tls_scan_state *s, const unsigned char *text, size_t length) {
    size_t n = std::min(length, static_cast<size_t>(TLS_SCAN_CN_CAPACITY - 1));
    while (n < length && n > 0 && (text[n] & 0xc0) == 0x80) {
        --n;  // text[n] continues a character that would be cut
    }
    std::copy(text, text + n, s->cn_buf);
    s->cn_buf[n] = '\0';
    s->cn_len = static_cast<int>(n);
    s->cn_ptr = s->cn_buf;
}

// The leaf's subject commonName in UTF-8, whatever string type carries it
// (a BMPString is UCS-2), and empty when the subject has none; false when
// the certificate does not decode, does not fill its entry exactly, or the
// name does not convert.
bool read_common_name(const uint8_t *der, uint32_t length, tls_scan_state *s) {
    const unsigned char *end = der;
    OvCPtr<X509, X509_free> cert(d2i_X509(nullptr, &end, static_cast<long>(length)));
    if (cert == nullptr || end != der + length) {
        return false;
    }
    const X509_NAME *subject = X509_get_subject_name(cert.get());
    int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    if (index < 0) {
        set_common_name(s, nullptr, 0);
        return true;
    }
    unsigned char *utf8 = nullptr;
    int n =
        ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index)));
    OvCPtr<unsigned char, free_openssl_bytes> owner(utf8);
    if (n < 0) {
        return false;
    }
    set_common_name(s, utf8, static_cast<size_t>(n));
    return true;
}

// Only the first certificate of the chain (the server's own) is read. An
// empty chain is what a client without a certificate sends: an empty name.
int scan_certificate(tls_scan_state *s) {
    byte_reader_t body = byte_reader_init(s->blk_ptr, s->blk_len);
    const uint8_t *list = nullptr, *der = nullptr;
    uint32_t list_length = 0, der_length = 0;
    if (!fetch_vector(&body, 3, &list, &list_length) || byte_reader_remaining(&body) != 0) {
        return TLS_SCAN_ERROR;
    }
    byte_reader_t chain = byte_reader_init(list, list_length);
    if (list_length == 0) {
        set_common_name(s, nullptr, 0);
    } else if (!fetch_vector(&chain, 3, &der, &der_length) ||
               !read_common_name(der, der_length, s)) {
        return TLS_SCAN_ERROR;
    }
    s->state = TLS_SCAN_ST_HANDSHAKE;
    return TLS_SCAN_CERTIFICATE;
}

int scan_once(tls_scan_state *s) {
    switch (s->state) {
        case TLS_SCAN_ST_RECORD:
            return scan_record(s);
        case TLS_SCAN_ST_HANDSHAKE:
            return scan_handshake(s);
        case TLS_SCAN_ST_CLIENT_HELLO:
            return scan_client_hello(s);
        case TLS_SCAN_ST_EXTENSIONS_LENGTH:
            return scan_extensions_length(s);
        case TLS_SCAN_ST_EXTENSIONS:
            return scan_extensions(s);
        case TLS_SCAN_ST_CERTIFICATE:
            return scan_certificate(s);
        default:
            return TLS_SCAN_ERROR;
    }
}

}  // namespace

// One call may consume a record and walk into its messages before it meets
// the malformed part; the copy taken on entry puts all of that back, so an
// error leaves every field as the call found it.
int tls_scan_step(tls_scan_state *state) {
    const tls_scan_state before = *state;
    int result = kContinue;
    while (result == kContinue) {
        result = scan_once(state);
    }
    if (result == TLS_SCAN_ERROR) {
        *state = before;
    }
    return result;
}

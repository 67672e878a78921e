/*
 * Signs and checks browser API data with one process-wide 32-byte key. secret() draws the key on
 * first use, and raw_mac is the only user of it. Signing flattens the query into a canonical,
 * length-prefixed text and hex-encodes the HMAC-SHA256 of it. Checking decodes the hex and
 * compares in constant time. Separate helpers hex a SHA-256 digest or compare two texts by their
 * digests.
 */
#include "core/proxy/browserapi/api_secret.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <array>

#include "core/commons/encoding.h"
#include "core/commons/logger.h"

namespace {

using Secret = std::array<unsigned char, 32>;

const Secret &secret() {
    // A function-local static is initialised once, even with concurrent first callers, so every
    // MAC in the process uses the same key.
    static const Secret key = [] {
        Secret drawn{};
        // Without randomness no signature could be trusted: stop here rather
        // than sign with a guessable key.
        int drawn_ok = RAND_bytes(drawn.data(), static_cast<int>(drawn.size()));
        OV_ASSERT(drawn_ok == 1);
        return drawn;
    }();
    return key;
}

std::array<unsigned char, 32> raw_mac(std::string_view message) {
    std::array<unsigned char, 32> mac{};
    unsigned int length = 0;
    const Secret &key = secret();
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char *>(message.data()), message.size(), mac.data(),
         &length);
    return mac;
}

std::array<unsigned char, 32> digest(std::string_view text) {
    std::array<unsigned char, 32> out{};
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), out.data(), &length, EVP_sha256(), nullptr);
    return out;
}

void append_counted(std::string &out, std::string_view text) {
    // Each text is prefixed with its byte length and a colon. For example, name "ab" with value
    // "c" becomes "2:ab1:c", so a boundary cannot move between name and value.
    out += std::to_string(text.size());
    out += ':';
    out += text;
}

}  // namespace

std::string ov_api_mac(std::string_view message) {
    auto mac = raw_mac(message);
    return hex_encode(mac.data(), mac.size());
}

bool ov_api_mac_matches(std::string_view message, std::string_view mac) {
    std::string given = hex_decode(mac);
    auto expected = raw_mac(message);
    // A mac that decodes to any length but 32 bytes fails before CRYPTO_memcmp, so the comparison
    // never reads past the decoded text.
    return given.size() == expected.size() &&
           CRYPTO_memcmp(given.data(), expected.data(), expected.size()) == 0;
}

std::string ov_api_canonical_query(const OvQueryParameters &query, std::string_view unsigned_name) {
    std::string canonical;
    for (const auto &[name, value] : query.sorted()) {
        // With no unsigned name given, the empty() test keeps a parameter whose name is empty in
        // the signed text instead of dropping it.
        if (name != "sn" && (unsigned_name.empty() || name != unsigned_name)) {
            append_counted(canonical, name);
            append_counted(canonical, value);
        }
    }
    return canonical;
}

std::string ov_api_sign(const OvQueryParameters &query, std::string_view unsigned_name) {
    return ov_api_mac(ov_api_canonical_query(query, unsigned_name));
}

std::string ov_sha256_hex(std::string_view text) {
    auto out = digest(text);
    return hex_encode(out.data(), out.size());
}

bool ov_digests_equal(std::string_view a, std::string_view b) {
    auto left = digest(a);
    auto right = digest(b);
    // Both digests are always 32 bytes, so the time taken does not depend on the lengths of the
    // texts.
    return CRYPTO_memcmp(left.data(), right.data(), left.size()) == 0;
}

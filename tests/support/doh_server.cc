/*
 * Starts the Python DNS-over-HTTPS test server as a child process, either with a certificate pair
 * and fixed zone entries or in silent mode. Also derives the names and hashes that the lookup
 * tests compare with what the server lists.
 */
#include "tests/support/doh_server.h"

#include <vector>

#include "core/commons/encoding.h"
#include "core/proxy/safebrowsing/safebrowsing_hash.h"
#include "tests/support/url_request_fixture.h"

namespace {

const std::string kServer = OVCORE_TEST_DATA "/proxy/browsing/data/doh_server.py";

}  // namespace

std::unique_ptr<PeerProcess> ov_doh_server(const std::string &cert) {
    // `cert` becomes the pair "<pki>/<cert>.pem" and "<pki>/<cert>.key".
    std::string pki = test_pki_dir() + "/";
    return std::make_unique<PeerProcess>(
        "/usr/bin/python3",
        std::vector<std::string>{kServer, pki + cert + ".pem", pki + cert + ".key",
                                 "sb.test.=evil.example.org", "sb.test.=" + ov_doh_colliding_name(),
                                 "pc.test.=adult.example.net"});
}

std::unique_ptr<PeerProcess> ov_doh_silent_server() {
    return std::make_unique<PeerProcess>("/usr/bin/python3",
                                         std::vector<std::string>{kServer, "--silent"});
}

const std::string &ov_doh_colliding_name() {
    // Tries collide-0.org, collide-1.org, and so on, and keeps the first name whose full hash
    // starts with the same two bytes as that of clean.org. The loop has no bound and ends only on
    // a match. The static runs it once per process, so the server's arguments and the tests see
    // the same name.
    static const std::string name = [] {
        std::string target = sb_full_hash("clean.org").substr(0, 2);
        for (int i = 0;; ++i) {
            std::string candidate = "collide-" + std::to_string(i) + ".org";
            if (sb_full_hash(candidate).substr(0, 2) == target) {
                return candidate;
            }
        }
    }();
    return name;
}

std::string ov_doh_hex_hash(const std::string &name) {
    std::string hash = sb_full_hash(name);
    return hex_encode(hash.data(), hash.size());
}

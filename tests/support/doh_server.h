// The DNS-over-HTTPS hash-prefix server of the lookup tests
// (tests/proxy/browsing/data/doh_server.py, python3-h2 over TLS with the
// tests' own certificates) and the names it lists.
#pragma once

#include <memory>
#include <string>

#include "tests/support/peer_process.h"

// Zones: "sb.test." lists evil.example.org and ov_doh_colliding_name();
// "pc.test." lists adult.example.net. `cert` names a certificate of
// make_test_pki.sh ("server", "unknownca", ...).
std::unique_ptr<PeerProcess> ov_doh_server(const std::string &cert);
// A server that accepts TCP connections and never sends a byte.
std::unique_ptr<PeerProcess> ov_doh_silent_server();
// A listed name whose hash shares its 16-bit prefix with "clean.org".
const std::string &ov_doh_colliding_name();
// The lower-case hex SHA-256 of a name.
std::string ov_doh_hex_hash(const std::string &name);

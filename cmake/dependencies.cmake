# System libraries, all from Debian packages (scripts/install-deps.sh).
find_package(Threads REQUIRED)

find_package(PkgConfig REQUIRED)
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(NGHTTP2 REQUIRED IMPORTED_TARGET libnghttp2)
# International host names in rules, converted to the IDNA form requests carry.
pkg_check_modules(IDN2 REQUIRED IMPORTED_TARGET libidn2)
find_package(OpenSSL 3 REQUIRED)
# DNS messages of the hash-prefix lookups over DNS-over-HTTPS.
pkg_check_modules(CARES REQUIRED IMPORTED_TARGET libcares)
# The network runtime: libevent's core with its pthreads locking, the
# header-only worker pool of the name resolver, and http_parser for URL
# splitting (Debian ships no pkg-config file for it).
pkg_check_modules(LIBEVENT REQUIRED IMPORTED_TARGET libevent_core>=2.1 libevent_pthreads)
find_package(thread_pool CONFIG REQUIRED)
find_path(HTTP_PARSER_INCLUDE_DIR http_parser.h REQUIRED)
find_library(HTTP_PARSER_LIBRARY http_parser REQUIRED)
add_library(http_parser::http_parser UNKNOWN IMPORTED)
set_target_properties(http_parser::http_parser PROPERTIES
  IMPORTED_LOCATION ${HTTP_PARSER_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${HTTP_PARSER_INCLUDE_DIR})
# Body decoding: zlib's inflate and the Brotli decoder; the Brotli encoder
# only for the tests and the benchmark, which make their bodies themselves.
pkg_check_modules(ZLIB REQUIRED IMPORTED_TARGET zlib)
pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
# Programs the tests run as real peers have no CMake check; install-deps.sh
# brings them: curl, nghttp2-client (nghttp, h2load), nghttp2-server
# (nghttpd, the HTTP/2 server the remote side is tested against), nodejs,
# python3, python3-h2 (the HTTP/2 conformance script's frames and HPACK,
# and the DNS-over-HTTPS test server's HTTP/2), python3-dnspython (that
# server's DNS messages), libnss3-tools (certutil: the proxy test's Chromium
# trusts the proxy's CA through an NSS database).

// A gzip member of a text, made with zlib at its highest level, for tests
// that feed coded bodies.
#pragma once

#include <string>
#include <string_view>

std::string gzip_body(std::string_view text);

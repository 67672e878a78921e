// printf-style formatting into a std::string.
#pragma once

#include <string>

#include "core/commons/logger.h"  // OV_PRINTF

// Returns the printf-style formatting of the arguments; an empty string when
// the format is rejected by vsnprintf.
std::string string_format(const char *format, ...) OV_PRINTF(1, 2);

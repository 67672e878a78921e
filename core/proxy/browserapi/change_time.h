// The change time: when the user's rules last changed, so that pages and the
// host can tell whether what they hold is current. The exported rule
// functions and the GM value storage touch it; reads and writes are atomic.
#pragma once

#include <cstdint>

// Wall-clock milliseconds since 1970 of the last successful rule change made
// through the exported functions (or the GM storage); 0 before any.
int64_t ov_rule_change_time();
// Stores the current time as the change time.
void ov_rule_change_time_touch();

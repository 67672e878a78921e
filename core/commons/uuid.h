// Random identifiers.
#pragma once

#include <string>

// Returns a random version-4 UUID in lower case, "xxxxxxxx-xxxx-4xxx-Vxxx-xxxxxxxxxxxx"
// with V one of 8, 9, a, b. The process shares one MT19937 generator, seeded on
// first use from std::random_device under std::call_once. Concurrent callers
// draw under one mutex, held for all four words of a UUID: MT19937 keeps a
// single mutable state, and UUIDs are drawn a few at a time, so the lock is
// never contended enough to justify per-thread generators (which would each
// need their own seeding).
std::string uuid_v4();

/*
 * Holds the parental-control password under a mutex and checks guesses against it; once wrong
 * guesses pass the free allowance, checks are refused for a doubling number of seconds, and
 * setting a password clears that lockout.
 */
#include "core/proxy/filter_kinds.h"

#include <algorithm>

#include "core/proxy/browserapi/api_secret.h"

void OvFilterParentalControl::setPassword(std::string_view text) {
    std::lock_guard<std::mutex> guard(lock);
    password = text;
    failures = 0;
    closedUntil = 0;
}

OvFilterParentalControl::PasswordCheck OvFilterParentalControl::checkPassword(
    std::string_view given, int64_t now) {
    std::lock_guard<std::mutex> guard(lock);
    if (password.empty()) {
        return PasswordCheck::NOT_SET;
    }
    if (now < closedUntil) {
        return PasswordCheck::THROTTLED;
    }
    if (ov_digests_equal(given, password)) {
        failures = 0;
        closedUntil = 0;
        return PasswordCheck::CORRECT;
    }
    if (++failures > kFreeFailures) {
        // The first failure past kFreeFailures gives 0 doublings (1 second), the next 2 seconds,
        // then 4; the shift stops at 16 and the delay at kMaxDelaySeconds.
        uint32_t doublings = std::min<uint32_t>(failures - kFreeFailures - 1, 16);
        closedUntil = now + std::min<int64_t>(int64_t{1} << doublings, kMaxDelaySeconds);
    }
    return PasswordCheck::WRONG;
}

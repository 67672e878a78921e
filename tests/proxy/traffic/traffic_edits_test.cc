// The text edits of the traffic filter on their own: policy amendment and
// Set-Cookie capping.
#include "core/proxy/traffic/traffic_edits.h"

#include <gtest/gtest.h>

namespace {

// Each row is amended, and then the result is amended again with the same nonce. The rows fix
// which directive receives the nonce: script-src-elem before script-src, and default-src only when
// neither is present. They also fix that 'none' is dropped, and that 'unsafe-inline' gets 'self'
// instead, unless a hash or 'strict-dynamic' would disable it. With an empty nonce, 'self' is
// added only where the directive has no nonce source yet.
TEST(TrafficEditsTest, PolicyAmendedForTheNonce) {
    struct Row {
        const char *name;
        const char *policy;
        // An empty string means no nonce is available; the amendment then falls back to 'self'.
        const char *nonce;
        const char *amended;
    } rows[] = {
        {"script-src gets the nonce", "script-src 'self' cdn.test", "N",
         "script-src 'self' cdn.test 'nonce-N'"},
        {"script-src-elem governs first", "script-src 'none'; script-src-elem 'self'", "N",
         "script-src 'none'; script-src-elem 'self' 'nonce-N'"},
        {"default-src when alone", "default-src 'self'; img-src *", "N",
         "default-src 'self' 'nonce-N'; img-src *"},
        {"none makes way", "script-src 'none'", "N", "script-src 'nonce-N'"},
        {"inline allowed: self, not a nonce", "script-src 'unsafe-inline' cdn.test", "N",
         "script-src 'unsafe-inline' cdn.test 'self'"},
        {"inline allowed with self: unchanged", "script-src 'unsafe-inline' 'self'", "N",
         "script-src 'unsafe-inline' 'self'"},
        {"inline with a hash still needs the nonce", "script-src 'unsafe-inline' 'sha256-x'", "N",
         "script-src 'unsafe-inline' 'sha256-x' 'nonce-N'"},
        {"strict-dynamic needs the nonce", "script-src 'strict-dynamic' 'nonce-other'", "N",
         "script-src 'strict-dynamic' 'nonce-other' 'nonce-N'"},
        {"already there", "script-src 'nonce-N'", "N", "script-src 'nonce-N'"},
        {"no script directive", "img-src *; frame-ancestors 'none'", "N",
         "img-src *; frame-ancestors 'none'"},
        {"every policy of a list", "script-src a, default-src 'none'", "N",
         "script-src a 'nonce-N', default-src 'nonce-N'"},
        {"directive names ignore case", "Script-Src a", "N", "Script-Src a 'nonce-N'"},
        {"no nonce: self", "script-src cdn.test", "", "script-src cdn.test 'self'"},
        {"no nonce and keyed: unchanged", "script-src 'nonce-x'", "", "script-src 'nonce-x'"},
        {"empty", "", "N", ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        std::string amended = traffic_amend_csp(row.policy, row.nonce);
        EXPECT_EQ(amended, row.amended);
        // Amending twice must equal amending once, so a policy that already carries the nonce or
        // 'self' must come back unchanged.
        EXPECT_EQ(traffic_amend_csp(amended, row.nonce), amended);
    }
}

// Every rewritten attribute is moved to the end of the cookie. For example, "a=1; Max-Age=9000;
// Path=/" with cap 60 keeps Path and appends Max-Age=60. Expires is turned into Max-Age, cookies
// without a lifetime stay session cookies, negative Max-Age still deletes, and an unparsable
// Max-Age is dropped.
TEST(TrafficEditsTest, SetCookieCappedAndSameSite) {
    struct Row {
        const char *name;
        const char *value;
        // With no value, lifetimes are left as they are; with a value, any longer Max-Age or
        // Expires becomes Max-Age equal to the cap.
        std::optional<int32_t> cap;
        // Empty leaves SameSite alone; otherwise any existing SameSite is removed and the new one
        // appended last, after Max-Age.
        const char *sameSite;
        const char *edited;
    } rows[] = {
        {"longer max-age lowered", "a=1; Max-Age=9000; Path=/", 60, "", "a=1; Path=/; Max-Age=60"},
        {"shorter max-age kept", "a=1; max-age=30", 60, "", "a=1; Max-Age=30"},
        {"expires becomes max-age", "a=1; Expires=Wed, 21 Oct 2037 07:28:00 GMT", 60, "",
         "a=1; Max-Age=60"},
        {"session cookie stays one", "a=1; Path=/", 60, "", "a=1; Path=/"},
        {"deleting cookie stays deleting", "a=; Max-Age=-1", 60, "", "a=; Max-Age=-1"},
        {"unreadable max-age is none", "a=1; Max-Age=soon", 60, "", "a=1"},
        {"samesite replaced", "a=1; SameSite=None; Secure", std::nullopt, "Lax",
         "a=1; Secure; SameSite=Lax"},
        {"value with equals kept", "a=b=c; Max-Age=100", 10, "Strict",
         "a=b=c; Max-Age=10; SameSite=Strict"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(traffic_edit_set_cookie(row.value, row.cap, row.sameSite), row.edited);
    }
}

}  // namespace

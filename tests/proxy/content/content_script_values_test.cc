#include "core/proxy/content/content_script_values.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/commons/encoding.h"
#include "core/proxy/content/filter_content.h"
#include "core/proxy/host_interface.h"

namespace {

std::string Text(const std::vector<substitution_pair> &pairs) {
    std::string text;
    for (const substitution_pair &pair : pairs) {
        text += pair.name + (pair.is_string ? "=\"" : "=") + pair.value +
                (pair.is_string ? "\"" : "") + ";";
    }
    return text;
}

std::string B64(const std::string &text) {
    return percent_encode(base64_encode(text.data(), text.size()));
}

TEST(StealthValues, Pairs) {
    ov_host_string_set(OvHostString::Nonce, "n0");
    const std::string all_off =
        "blockWebRtc=false;blockPush=false;blockLocation=false;"
        "blockFlash=false;blockJava=false;doNotTrack=false;";
    struct Row {
        std::string query;
        std::string pairs;
    } rows[] = {
        {"", "userAgent=null;" + all_off + "referrer=null;nonce=\"n0\";cookieTtl=null;"},
        {"stealth=0&st-dnt", ""},
        {"stealth=1&st-wrtc&st-push=0&st-loc=x&st-flash&st-java&st-dnt=",
         "userAgent=null;blockWebRtc=true;blockPush=true;blockLocation=true;blockFlash=true;"
         "blockJava=true;doNotTrack=true;referrer=null;nonce=\"n0\";cookieTtl=null;"},
        // Base64 texts arrive percent-encoded ("+", "/", "=") and are decoded once.
        {"st-ua=" + B64("Mozilla/5.0 (X11) ~>") + "&st-ref=" + B64("https://r.test/?a=b"),
         "userAgent=\"Mozilla/5.0 (X11) ~>\";" + all_off +
             "referrer=\"https://r.test/?a=b\";nonce=\"n0\";cookieTtl=null;"},
        {"st-ua=***&st-ref=",
         "userAgent=null;" + all_off + "referrer=null;nonce=\"n0\";cookieTtl=null;"},
        // Only digits go into the script as they stand.
        {"st-1pcttl=3600",
         "userAgent=null;" + all_off + "referrer=null;nonce=\"n0\";cookieTtl=3600;"},
        {"st-1pcttl=1%3Balert(1)",
         "userAgent=null;" + all_off + "referrer=null;nonce=\"n0\";cookieTtl=null;"},
        {"st-1pcttl=-1",
         "userAgent=null;" + all_off + "referrer=null;nonce=\"n0\";cookieTtl=null;"},
        {"st-1pcttl=12345678901",
         "userAgent=null;" + all_off + "referrer=null;nonce=\"n0\";cookieTtl=null;"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.query);
        EXPECT_EQ(Text(composeStealthValues(OvQueryParameters(row.query))), row.pairs);
    }
    ov_host_string_set(OvHostString::Nonce, "");
}

class ContentScriptValuesTest : public testing::Test {
  protected:
    void SetUp() override {
        for (const char *rule :
             {"##.common", "example.org##.specific", "example.org#%#window.x=1"}) {
            ASSERT_EQ(filter.addRule(rule, strlen(rule), 0), OV_FILTER_DONE) << rule;
        }
    }
    std::string Compose(const std::string &query, bool stealth) {
        return Text(composeContentScriptValues(filter, OvQueryParameters(query), "api.ovcore.test",
                                               stealth));
    }
    OvFilterContent filter;
};

TEST_F(ContentScriptValuesTest, EightPairs) {
    std::string values = Compose("dmn=example.org&css=1&rel=1", false);
    EXPECT_EQ(values,
              "commonCss=\".common { display: none!important; }\n\";specificCss=null;"
              "extendedCss=null;script=null;"
              "filteringContext={\"isReferrerRuleJsInject\":false,\"isReferrerRuleElemhide\":true};"
              "interceptionContext={};nonce=\"\";safeBrowsingUrl=null;");
    EXPECT_EQ(Compose("css=1", false), "");
}

TEST_F(ContentScriptValuesTest, StealthScriptFollowsTheScriptRules) {
    struct Row {
        const char *query;
        bool stealth;
        bool rules;
        bool stealthScript;
    } rows[] = {
        {"dmn=example.org&js=1", true, true, true},
        {"dmn=example.org&js=1", false, true, false},
        {"dmn=example.org&js=1&stealth=0", true, true, false},
        {"dmn=example.org&js=true", true, false, false},
        {"dmn=other.org&js=1", true, false, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.query) + (row.stealth ? " on" : " off"));
        std::string values = Compose(row.query, row.stealth);
        EXPECT_EQ(values.find("window.x=1") != std::string::npos, row.rules) << values;
        EXPECT_EQ(values.find("blockWebRtc") != std::string::npos, row.stealthScript) << values;
    }
}

}  // namespace

// OvFilterUrl: the facade's network rule filter, one rule engine behind one
// mutex. Every rule operation and every match takes the mutex, so the engine
// (which does not lock) may be used from any thread.
#pragma once

#include <mutex>
#include <string>
#include <unordered_map>

#include "core/commons/c_owner.h"
#include "core/commons/logger.h"
#include "core/filtering/urlfilter/urlfilter.h"
#include "core/proxy/filter.h"

class OvFilterUrl final : public OvFilter {
  public:
    // Throws std::bad_alloc when the engine cannot be created.
    OvFilterUrl();
    OvFilterUrl(const OvFilterUrl &) = delete;
    OvFilterUrl &operator=(const OvFilterUrl &) = delete;

    const char *name() const override { return "OvFilterUrl"; }
    // OV_FILTER_DONE when the engine holds the rule (added now or before);
    // OV_FILTER_NOT_MINE for texts that are not network rules or that the
    // parser rejects (so that the facade may convert them); OV_FILTER_FAILED
    // when memory ran out. `tag` becomes the rule's user tag.
    int addRule(const char *rule, size_t length, int tag) override;
    // OV_FILTER_DONE when removed, OV_FILTER_NOT_MINE when the engine does not
    // hold the rule.
    int clearRule(std::string rule) override;

    // Matches a request; the result is the caller's (urlfilter_multirules_free()).
    urlfilter_multirules_t matchUrl(const urlfilter_request_t &request);
    // Matches one rule text against a request, as urlfilter_match_rule_text().
    urlfilter_multirules_t matchRuleText(const char *rule, size_t length,
                                         const urlfilter_request_t &request);
    size_t ruleCount();

    // Temporary ("notblock") additions, counted per text so that the last
    // expiry removes the rule and a text the user already held is never
    // removed by one. As addRule(); `*expires` is false when the engine held
    // the text before as an ordinary rule (nothing to remove later).
    int addTemporary(const char *rule, size_t length, bool *expires);
    // One temporary addition has passed: removes the rule when it was the
    // last one outstanding (OV_FILTER_DONE), else keeps it (OV_FILTER_DONE too).
    int expireTemporary(const std::string &rule);

    // The redirect resources of the engine (null when they failed to load);
    // immutable, so read without the lock.
    const redirect_resources_t *redirects() const;

  private:
    LogHandle log;
    std::mutex lock;  // guards engine and temporaries
    OvCPtr<urlfilter_s, urlfilter_free> engine;
    std::unordered_map<std::string, uint32_t> temporaries;  // text -> outstanding additions
};

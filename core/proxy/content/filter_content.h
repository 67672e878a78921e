// OvFilterContent: the facade's cosmetic rule filter. It holds the
// element-hiding filter and the script filter behind one content-rules lock,
// takes and clears their rules, and composes what the content script of a
// page receives: the three CSS texts, the script text and the filtering
// context, from the query of the page's "content-script" request.
#pragma once

#include <mutex>
#include <string>

#include "core/commons/c_owner.h"
#include "core/commons/logger.h"
#include "core/filtering/cosmetic/cssfilter.h"
#include "core/filtering/cosmetic/jsfilter.h"
#include "core/proxy/browserapi/query_parameters.h"
#include "core/proxy/filter.h"

// What a page's content script receives; null texts where nothing applies.
struct OvContentInjection {
    OvMallocText script;
    OvMallocText commonCss;
    OvMallocText specificCss;
    OvMallocText extendedCss;
    // {"isReferrerRuleJsInject":...,"isReferrerRuleElemhide":...}
    std::string filteringContext;
};

class OvFilterContent final : public OvFilter {
  public:
    // Throws std::bad_alloc when a filter cannot be created.
    OvFilterContent();
    OvFilterContent(const OvFilterContent &) = delete;
    OvFilterContent &operator=(const OvFilterContent &) = delete;

    const char *name() const override { return "OvFilterContent"; }
    // OV_FILTER_DONE when the element-hiding or the script filter holds the
    // rule (added now or before); OV_FILTER_NOT_MINE for texts of other kinds
    // and for cosmetic rules their parser rejects (logged), so that the
    // facade offers them on and converts them; OV_FILTER_FAILED when memory
    // ran out.
    int addRule(const char *rule, size_t length, int tag) override;
    // OV_FILTER_DONE when removed, OV_FILTER_NOT_MINE when neither filter
    // holds the text, OV_FILTER_FAILED when removing an exception could not
    // restore the rules it had narrowed (logged).
    int clearRule(std::string rule) override;

    // Composes the injection from the (decoded) query parameters "dmn",
    // "pth", "app", "js", "css", "rel" and "rji". Takes the content-rules
    // lock separately for the script, the common CSS and the specific and
    // extended CSS. With `stealth`, "js" = "1" also appends the stealth
    // script (template 6 with composeStealthValues()).
    OvContentInjection composeInjection(const OvQueryParameters &query, bool stealth = false);

    // Rules held, exceptions included.
    size_t ruleCount();

  private:
    void composeScript(OvContentInjection &injection, const char *domain, const std::string &app,
                       const std::string &path);
    void appendStealth(OvContentInjection &injection, const OvQueryParameters &query);
    void composeCss(OvContentInjection &injection, std::string_view mask_text, const char *domain,
                    const std::string &app, const std::string &path);

    LogHandle log;
    std::mutex contentRulesLock;  // guards both filters: builds change rule records
    OvCPtr<cssfilter_s, cssfilter_free> elemhide;
    OvCPtr<jsfilter_s, jsfilter_free> scripts;
};

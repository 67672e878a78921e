// OvRuleFreeFilter: the base of the filter kinds that take no rules; they
// answer OV_FILTER_NOT_MINE to every rule text.
#pragma once

#include "core/proxy/filter.h"

class OvRuleFreeFilter : public OvFilter {
  public:
    int addRule(const char *, size_t, int) override { return OV_FILTER_NOT_MINE; }
    int clearRule(std::string) override { return OV_FILTER_NOT_MINE; }
};

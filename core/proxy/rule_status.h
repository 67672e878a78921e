// The status of a rule operation on its way from an engine to the host. Each
// layer has its own vocabulary, fixed by the callers of that layer; each
// boundary renames a status through exactly one function below.
//
//   engine (urlfilter_addrule, cssfilter/jsfilter)  ->  filter level (OV_FILTER_*)
//   filter level  ->  facade level (OV_PROXY_RULE_*)  ->  C code (OVCORE_RULE_*)
//
// core/README.md has the whole table.
#pragma once

#include "core/filtering/cosmetic/rulecommon_storage.h"
#include "core/filtering/urlfilter/urlfilter.h"
#include "ovcore/ovcore.h"

// Filter level: what OvFilter::addRule() and clearRule() return; any other
// value is a failure.
enum {
    OV_FILTER_DONE = 1,      // added / removed
    OV_FILTER_NOT_MINE = 2,  // not for this filter: the next filter is asked
    OV_FILTER_FAILED = -1,   // memory ran out, or a removal left the filter inconsistent
};

// Facade level: what OvProxyFilter::addRule() and clearRule() return.
enum {
    OV_PROXY_RULE_OK = 0,        // added (as written or all its conversions), removed, or a comment
    OV_PROXY_RULE_REJECTED = 1,  // no filter took it
    OV_PROXY_RULE_REFUSED = 4,   // it injects content, and the caller refuses such rules
    OV_PROXY_RULE_FAILED = 6,    // a filter failed
};

// urlfilter_addrule(): a rule the engine holds (now or before) is done; a
// text it does not read or rejects is another filter's (or the converter's)
// to try.
inline int ov_filter_status_from_urlfilter_add(int engine_status) {
    if (engine_status == URLFILTER_ADDED || engine_status == URLFILTER_DUPLICATE) {
        return OV_FILTER_DONE;
    }
    return engine_status < 0 ? OV_FILTER_FAILED : OV_FILTER_NOT_MINE;
}

// urlfilter_clearrule(): 0 removed, 1 not held.
inline int ov_filter_status_from_urlfilter_clear(int engine_status) {
    return engine_status == 0 ? OV_FILTER_DONE : OV_FILTER_NOT_MINE;
}

// The cosmetic filters: a rule their parser rejects is offered on, so that
// the facade may convert it.
inline int ov_filter_status_from_cosmetic(int filter_status) {
    switch (filter_status) {
        case COSMETIC_FILTER_DONE:
            return OV_FILTER_DONE;
        case COSMETIC_FILTER_NOT_MINE:
        case COSMETIC_FILTER_REJECTED:
            return OV_FILTER_NOT_MINE;
        default:
            return OV_FILTER_FAILED;
    }
}

// The last filter status of an add walk (the walk stops at anything but
// OV_FILTER_NOT_MINE).
inline int ov_proxy_status_from_filter_add(int filter_status) {
    switch (filter_status) {
        case OV_FILTER_DONE:
            return OV_PROXY_RULE_OK;
        case OV_FILTER_NOT_MINE:
            return OV_PROXY_RULE_REJECTED;
        default:
            return OV_PROXY_RULE_FAILED;
    }
}

// The last filter status of a clear walk: a rule no filter knows is removed
// as far as the caller is concerned.
inline int ov_proxy_status_from_filter_clear(int filter_status) {
    return filter_status == OV_FILTER_DONE || filter_status == OV_FILTER_NOT_MINE
               ? OV_PROXY_RULE_OK
               : OV_PROXY_RULE_FAILED;
}

// OvCApiPFAddRule() and OvCApiPFClearRule().
inline int ov_capi_status_from_proxy(int proxy_status) {
    switch (proxy_status) {
        case OV_PROXY_RULE_OK:
            return OVCORE_RULE_OK;
        case OV_PROXY_RULE_REJECTED:
            return OVCORE_RULE_NOT_TAKEN;
        case OV_PROXY_RULE_REFUSED:
            return OVCORE_RULE_REFUSED;
        default:
            return OVCORE_RULE_FAILED;
    }
}

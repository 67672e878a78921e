// Filter lists loaded as a host loads them: every line offered to the facade,
// which gives it to the filter that takes it or converts foreign rules first.
// Shared by `ovcore check` and `ovcore cosmetic`.
#pragma once

#include <memory>

#include "core/proxy/filter_url.h"
#include "core/proxy/proxy_filter.h"
#include "core/proxy/proxy_filter_factory.h"

struct tool_rules {
    const char *tool;  // "check", for messages
    std::shared_ptr<OvProxyFilter> facade;
};

// A facade with its filters (and what `setup` adds), logging only errors.
// Throws std::bad_alloc.
tool_rules tool_rules_make(const char *tool, const OvProxyFilterSetup &setup = {});

// Takes "--rules FILE" (every line of FILE) or "--rule TEXT" (each line of
// TEXT). Returns 1 when `name` is one of them, 0 when it is not, and 2 after
// saying on standard error that FILE cannot be read. A line longer than
// TOOL_MAX_LINE_BYTES is skipped with a message.
int tool_rules_argument(tool_rules &rules, const char *name, const char *value);

OvFilterUrl &tool_rules_url_filter(const tool_rules &rules);

// Userscripts as `ovcore serve` and `ovcore proxy` load them.
#pragma once

#include <string>

#include "core/proxy/proxy_filter.h"

// Loads the userscripts of `folder` (nothing when it is empty) into the
// facade's slot and opens their value store (DATADIR/gm_values.db, or in
// memory without a data directory). False when the store cannot be opened;
// scripts that fail to load are reported and left out. Messages start with
// "ovcore TOOL: ".
bool tool_userscripts_start(const char *tool, const std::string &folder, const std::string &dataDir,
                            OvProxyFilter &facade);

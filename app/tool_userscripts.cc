/*
 * Starts the userscripts of a tool: opens and installs their value store, loads the folder's
 * scripts, reports each load error and each refused duplicate on standard error, and puts the
 * accepted scripts into the facade's slot in place of what it held.
 */
#include "app/tool_userscripts.h"

#include <cstdio>
#include <vector>

#include "core/proxy/browserapi/gm_store.h"
#include "core/proxy/browserapi/userscript_folder.h"
#include "core/proxy/browserapi/userscript_registry.h"

bool tool_userscripts_start(const char *tool, const std::string &folder, const std::string &dataDir,
                            OvProxyFilter &facade) {
    if (folder.empty()) {
        return true;
    }
    std::string path = dataDir.empty() ? ":memory:" : dataDir + "/gm_values.db";
    std::shared_ptr<OvGmStore> store = OvGmStore::open(path);
    if (!store) {
        fprintf(stderr, "ovcore %s: cannot open %s\n", tool, path.c_str());
        return false;
    }
    ov_gm_store_install(std::move(store));
    // Load errors are only reported; they do not make the start fail.
    userscript_folder_result loaded = userscript_folder_load(folder, nullptr);
    for (const std::string &error : loaded.errors) {
        fprintf(stderr, "ovcore %s: userscript %s\n", tool, error.c_str());
    }
    std::vector<std::string> refused;
    facade.userscripts().replace(OvUserscripts::create(std::move(loaded.scripts), &refused));
    for (const std::string &name : refused) {
        fprintf(stderr, "ovcore %s: userscript '%s' is a duplicate: refused\n", tool, name.c_str());
    }
    return true;
}

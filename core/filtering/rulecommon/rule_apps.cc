/*
 * Parses a '|'-separated app list into two name sets and checks a requesting app against them.
 * rulecommon_extract_apps walks the items with next_list_item and hands each to add_app_item,
 * which puts a plain name into `permitted` and a '~' name into `restricted`, creating each set on
 * its first use. A name already on the other side fails the whole list, while a repeated name only
 * warns. On any failure both sets are released, so `out` is empty again. match_rule_apps reads the
 * sets, and rule_apps_release frees them.
 */
#include "core/filtering/rulecommon/rule_apps.h"

#include <cstring>

#include "core/filtering/rulecommon/list_items.h"

namespace {

const char kFn[] = "rulecommon_extract_apps";

// Adds one trimmed item. Returns 0 or -1.
int add_app_item(const char *item, size_t length, const char *after, size_t after_length,
                 rule_apps_t *out, logger_s *logger, rule_reason_t *reason) {
    // A leading '~' selects the restricted side. "~" alone leaves length 0 and is reported as an
    // empty name.
    bool restricted = length > 0 && item[0] == '~';
    if (restricted) {
        ++item, --length;
    }
    if (length == 0) {
        rule_report(logger, reason, LOG_LEVEL_WARN, RULE_REASON_APPS, kFn,
                    "Found empty app name: %.*s", static_cast<int>(after_length), after);
        return -1;
    }
    string_set_t **set = restricted ? &out->restricted : &out->permitted;
    // The set is created lazily, so a list with no '~' item leaves `restricted` null.
    if (*set == nullptr && (*set = string_set_new()) == nullptr) {
        rule_report(logger, reason, LOG_LEVEL_ERROR, RULE_REASON_NO_MEMORY, kFn,
                    "Failed to create excluded apps table");
        return -1;
    }
    const string_set_t *opposite = restricted ? out->permitted : out->restricted;
    // Checked before inserting. In "a|~a" the second item fails, and the list is dropped.
    if (string_set_contains(opposite, item, length)) {
        rule_report(logger, reason, LOG_LEVEL_WARN, RULE_REASON_APPS, kFn,
                    "App can't be both enabled and excluded: %.*s", static_cast<int>(length), item);
        return -1;
    }
    int rc = string_set_put(*set, item, length);
    // The code treats 1 from string_set_put as a name already present and a negative value as an
    // allocation failure.
    if (rc == 1) {
        // A warning only: the rule stays, so no reason is recorded.
        logger_log(logger, LOG_LEVEL_WARN, "%s(): Found duplicate app name: %.*s", kFn,
                   static_cast<int>(length), item);
    } else if (rc < 0) {
        rule_report(logger, reason, LOG_LEVEL_ERROR, RULE_REASON_NO_MEMORY, kFn,
                    "Failed to put app into table: %.*s", static_cast<int>(length), item);
        return -1;
    }
    return 0;
}

}  // namespace

int rulecommon_extract_apps(const char *text, size_t length, rule_apps_t *out, logger_s *logger,
                            rule_reason_t *reason) {
    *out = {};
    list_item_t item;
    for (size_t pos = 0; next_list_item(text, length, '|', &pos, &item);) {
        // The text from the item's end onward is passed so that the empty-name message shows the
        // rest of the list.
        if (add_app_item(item.text, item.length, text + item.end, length - item.end, out, logger,
                         reason) != 0) {
            // Frees what earlier items added, so a failed parse leaves `out` empty as the header
            // promises.
            rule_apps_release(out);
            return -1;
        }
    }
    return 0;
}

bool match_rule_apps(const char *app_name, const rule_apps_t *apps) {
    if (apps == nullptr) {
        return true;
    }
    size_t length = app_name ? strlen(app_name) : 0;
    // A non-empty permitted set admits only the names it lists. An unknown app (null or "") fails
    // it: with permitted {firefox.exe}, an app of "" gives false.
    if (!string_set_empty(apps->permitted) &&
        (length == 0 || !string_set_contains(apps->permitted, app_name, length))) {
        return false;
    }
    // An unknown app cannot be matched against restrictions, so it passes them.
    return string_set_empty(apps->restricted) || length == 0 ||
           !string_set_contains(apps->restricted, app_name, length);
}

void rule_apps_release(rule_apps_t *apps) {
    string_set_free(apps->permitted);
    string_set_free(apps->restricted);
    *apps = {};
}

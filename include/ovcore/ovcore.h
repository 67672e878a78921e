/*
 * ovcore: the filtering core of a content-filtering HTTP(S) proxy.
 *
 * This is the whole public C interface of libovcore. Every function declared
 * here may be called from any thread; none of them lets a C++ exception out.
 * Strings are NUL-terminated UTF-8. Anything the library hands back to the
 * caller names the function that releases it.
 */
#ifndef OVCORE_OVCORE_H
#define OVCORE_OVCORE_H

#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define OVCORE_API __attribute__((visibility("default")))
#else
#define OVCORE_API
#endif

/* ---------------------------------------------------------------------------
 * Logging
 *
 * Every component of the core logs through a named logger. A message is
 * emitted when its level is at most the logger's level; loggers that have no
 * level of their own follow the process-wide default level, and loggers that
 * have no sink of their own forward to the process-wide default callback.
 * Out of the box that callback writes lines to standard error:
 *
 *   10.12.2026 14:03:07.123456 [tid=4242] OvProxyFilter DEBUG message
 */

/* Levels: smaller is more severe. */
#define LOG_LEVEL_ERROR 0
#define LOG_LEVEL_WARN 1
#define LOG_LEVEL_INFO 2
#define LOG_LEVEL_DEBUG 3
#define LOG_LEVEL_TRACE 4

/*
 * A log sink. `arg` is the argument registered with the callback, `name` the
 * logger's name, `level` one of the LOG_LEVEL_* values and `message` the
 * formatted message (at most 4095 characters, no trailing newline). The
 * strings are valid only during the call.
 */
typedef void (*logger_callback)(void *arg, const char *name, int level, const char *message);

/*
 * Sets the process-wide default level (0..4); -1 restores the initial default,
 * LOG_LEVEL_DEBUG. Any other value is ignored: the default stays as it was.
 */
OVCORE_API void logger_set_default_log_level(int level);

/*
 * Sets the process-wide default sink and its argument. NULL silences every
 * logger that follows the default. Replace the sink only while no other
 * thread logs (in practice at start-up): the callback and its argument are two
 * separate words.
 *
 * The sink is called on the thread that logged, from several threads at
 * once, so it must be thread-safe. It is never called while the core holds
 * the lock of a rule filter (lines logged under one are kept and delivered
 * after its release): a sink may call the rule functions above, and a slow
 * sink delays only the thread that logged. A sink must not replace itself
 * (logger_set_default_callback()) while other threads log.
 */
OVCORE_API void logger_set_default_callback(logger_callback callback, void *arg);

/* ---------------------------------------------------------------------------
 * Rules
 *
 * The rule functions work on a facade handle: a pointer to a shared
 * reference of the process-wide filtering core (the pointer's first word is
 * the core's address). They neither take nor drop the reference. Only a
 * handle from ovcore_proxy_filter_new() that has not been released, or NULL,
 * may be passed: a released handle, or any other pointer, is undefined
 * behaviour (the functions cannot tell it from a live handle). Rule texts
 * returned through `rule_out` are allocated with malloc(); the caller
 * releases them with free(). Outputs not set by a call are set to NULL.
 */

/*
 * A shared handle of the process-wide facade, with the URL and content
 * filters registered; NULL when memory runs out. Release it exactly once
 * with ovcore_proxy_filter_release(); NULL is ignored there, any other
 * pointer than a live handle is undefined behaviour.
 */
OVCORE_API void *ovcore_proxy_filter_new(void);
OVCORE_API void ovcore_proxy_filter_release(void *handle);

/* Results of OvCApiPFAddRule() and OvCApiPFClearRule(). */
#define OVCORE_RULE_OK 0        /* added, or removed (or not known to any filter) */
#define OVCORE_RULE_NOT_TAKEN 1 /* no filter accepted it */
#define OVCORE_RULE_FAILED 3    /* a filter failed (also: no facade, NULL rule, internal error) */
#define OVCORE_RULE_REFUSED 4   /* it would inject content into pages */

/*
 * Adds a user rule, converting it from other ad blockers' syntax when no
 * filter takes it as written. Returns OVCORE_RULE_OK (0) added,
 * OVCORE_RULE_NOT_TAKEN (1) no filter accepted it, OVCORE_RULE_FAILED (3) a
 * filter failed (also: no facade, a NULL rule, an internal error),
 * OVCORE_RULE_REFUSED (4) refused: the rule, or what it converts to, would
 * inject content into pages (scripts, styles, extended-CSS styles, HTML
 * filtering, $replace). A rule is one line: a text holding a carriage return
 * or a line feed is OVCORE_RULE_NOT_TAKEN (1); split lists into lines first.
 */
OVCORE_API int OvCApiPFAddRule(void *handle, const char *rule);

/*
 * Removes a user rule (and its conversions). Returns OVCORE_RULE_OK (0)
 * removed or not known to any filter, OVCORE_RULE_NOT_TAKEN (1) the text
 * holds a carriage return or a line feed (no rule can), OVCORE_RULE_FAILED
 * (3) a filter failed (also: no facade, a NULL rule, an internal error).
 */
OVCORE_API int OvCApiPFClearRule(void *handle, const char *rule);

/* Results of OvCApiPFIsFiltered(). */
#define OVCORE_FILTERED 0              /* filtering applies */
#define OVCORE_FILTERED_BADFILTER 1    /* applies; a $badfilter disables the site switch */
#define OVCORE_UNFILTERED_SITE 2       /* off through the site switch */
#define OVCORE_UNFILTERED_EXCEPTION 3  /* off through another important document exception */
#define OVCORE_FILTERED_NO_DIRECTORY 4 /* no usable URL */

/*
 * Whether filtering applies to the page at `url`, asked for the URL's
 * directory ("scheme://host[:port]/dir/") as a document request of the
 * application `app_name` (may be NULL). Returns
 *   0 filtering applies;
 *   1 filtering applies, and a $badfilter rule disables the site's switch
 *     (that rule in `rule_out`);
 *   2 filtering is off for the site through OvCApiPFChangeFilteringState()
 *     for the URL's host or a domain it belongs to (that site rule in
 *     `rule_out`; host names compare ignoring ASCII case);
 *   3 filtering is off through another important document exception (that
 *     rule in `rule_out`);
 *   4 the URL is NULL, empty or has no directory (also: no facade, an
 *     internal error).
 * Rules match a directory longer than 16384 bytes on its first 16384 bytes.
 * `rule_out` may be NULL.
 */
OVCORE_API int OvCApiPFIsFiltered(void *handle, const char *url, const char *app_name,
                                  char **rule_out);

/*
 * Switches filtering for a whole site on (`enable` true) or off, through the
 * site rule "@@||<domain>^$important,document" on the URL filter. The switch
 * covers the domain and all of its sub-domains (switching "news.example" off
 * also switches off "www.news.example", not "example" or "other.example").
 * `domain` is a host name of ASCII letters, digits, hyphens and dots (an
 * internationalised name in its punycode "xn--" form) that has a registrable
 * domain, or an IPv4 or IPv6 address; it is lower-cased ("NEWS.Example"
 * names "news.example"). Returns 0 on success (the site rule in `rule_out`),
 * -1 on failure with a static message in `error_out`: "Invalid domain"
 * (NULL, empty, or anything else that is not such a domain: "*", "com",
 * "a b.example", URLs, rule texts), "Can't add a rule", "Can't remove a
 * rule" (also for internal errors). Both outputs may be NULL.
 */
OVCORE_API int OvCApiPFChangeFilteringState(void *handle, const char *domain, bool enable,
                                            const char **error_out, char **rule_out);

/* ---------------------------------------------------------------------------
 * Safebrowsing database
 *
 * A local copy of two hash-prefix blocklists ("orvane-malware-shavar",
 * "orvane-phishing-shavar") kept in "sfbr.db" (SQLite, WAL mode) in a data
 * directory of the host's, updated with the Safe Browsing v2 protocol. The
 * core does no HTTP for updates: ov_safebrowsing_update() hands each request
 * to the host's POST callback, which answers through
 * ov_safebrowsing_process_http_response().
 *
 *   static void post(void *user_data, const char *url, const char *body,
 *                    size_t body_length, void *context) {
 *       struct reply r = my_http_post(url, body, body_length);  // status 0 on failure
 *       ov_safebrowsing_process_http_response(context, r.status, r.data, r.length);
 *   }
 *
 *   if (ov_safebrowsing_init("/var/lib/myproxy", NULL) == 0) {
 *       bool updated = false;
 *       int next = ov_safebrowsing_update(post, NULL, &updated);  // seconds
 *       ...
 *       ov_safebrowsing_shutdown();
 *   }
 */

/*
 * Opens (or creates) "sfbr.db" in `directory` (created when missing) and
 * makes it the process-wide safebrowsing database. `update_host` is the
 * update server ("host" or "host:port"); NULL or empty selects
 * "sfbr.orvane.com". Redirects the server announces are followed only on
 * that host. The directory is locked ("sfbr.db.lock") for the life of the
 * database: a second process gets -1. Returns 0 on success, also when the
 * database is already initialised (the arguments are then ignored), and -1
 * on failure (NULL or empty directory, directory not creatable or in use,
 * database not openable). A damaged database file (not a database, corrupt,
 * another schema) is replaced by an empty one; a busy, full or unreadable
 * one is left as it is and -1 returned.
 */
OVCORE_API int ov_safebrowsing_init(const char *directory, const char *update_host);

/*
 * Closes the database (its write-ahead log checkpointed into "sfbr.db") and
 * releases the directory. A round running on another thread finishes first
 * on its own reference; the database closes when it ends. Harmless when not
 * initialised.
 */
OVCORE_API void ov_safebrowsing_shutdown(void);

/*
 * The host's HTTP POST: post `body_length` bytes of `body` to `url` and,
 * before returning, call ov_safebrowsing_process_http_response() exactly
 * once with `context`, the HTTP status (0 or another failure status when the
 * POST failed) and the response body.
 */
typedef void (*http_post_callback_t)(void *user_data, const char *url, const char *body,
                                     size_t body_length, void *context);

/*
 * Runs one update round: one or more POSTs through `post`, one after the
 * other on the calling thread. Rounds of several threads run one at a time.
 * Returns the seconds until the next round should start, or -1 when the
 * database is not initialised (or could not be reopened), or `post` is NULL.
 * `*updated` (when `updated` is not NULL) is set to true when the round
 * changed the database and left alone otherwise. A callback that never
 * calls ov_safebrowsing_process_http_response() fails the round (logged).
 * Server answers are checked: "n:" delays are kept between 60 and 86400
 * seconds, failed rounds back off from 60 seconds up to 8 hours, and nothing
 * a server sends deletes the database.
 */
OVCORE_API int ov_safebrowsing_update(http_post_callback_t post, void *user_data, bool *updated);

/*
 * Hands the response to the current request of a round to the core. Returns
 * -1 the round finished and changed the database, -5 finished without
 * change, -2 another request follows, -3 failure (also for a context that
 * belongs to no running round, or a second response to one request: both are
 * logged and ignored).
 */
OVCORE_API int ov_safebrowsing_process_http_response(void *context, unsigned status,
                                                     const char *data, unsigned length);

#ifdef __cplusplus
}
#endif

#endif /* OVCORE_OVCORE_H */

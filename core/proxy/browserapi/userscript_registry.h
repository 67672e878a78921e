// The userscripts the browser API serves: the registry (the records, a
// random token of its own and the wrapper template cut into pieces), the
// emitter that writes the wrapper for one "user-script" request, and the
// facade's slot that holds the current registry. A registry never changes
// once made; replacing the userscripts puts a new one into the slot, and
// each request works on the snapshot it took.
//
// The page capability ("ust"): a wrapper served to a page carries a token
// bound to the page's origin and an expiry, signed with the browser API's
// secret and the registry's token. The GM commands accept a call only with
// a valid capability for the calling Origin, for a script that applies to
// that origin (README.md).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/commons/logger.h"
#include "core/proxy/browserapi/userscript.h"

// How long a page capability stays valid, seconds: a tab may stay open for
// days and keep its values working.
constexpr int64_t USERSCRIPT_CAPABILITY_SECONDS = 7 * 24 * 60 * 60;

class OvUserscripts {
  public:
    // A registry of `scripts`; a script whose unique name an earlier one
    // holds is refused (logged at ERROR as "userscript '<name>' is a
    // duplicate: refused" and named in `refused`, when given).
    static std::shared_ptr<const OvUserscripts> create(std::vector<userscript> scripts,
                                                       std::vector<std::string> *refused);

    const std::vector<userscript> &scripts() const { return scripts_; }
    // The script with this unique name, or null.
    const userscript *find(std::string_view unique_name) const;
    // userscript_check_permission() for the named script; "unknown
    // userscript name" when there is none.
    std::string checkPermission(std::string_view unique_name, std::string_view api_name,
                                std::string_view property) const;

    // The capability for a page of `origin`, valid until `expiry` (seconds
    // since 1970): "<expiry>.<hex HMAC>".
    std::string capability(std::string_view origin, int64_t expiry) const;
    // Whether `ust` is a capability of this registry for `origin`, not
    // expired at `now`; compared in constant time.
    bool capabilityValid(std::string_view ust, std::string_view origin, int64_t now) const;

    // The wrapper template: literal pieces and whole "$_name_" pieces.
    const std::vector<std::string> &pieces() const { return pieces_; }
    logger_s *log() const { return log_.get(); }

  private:
    OvUserscripts();

    std::vector<userscript> scripts_;
    std::vector<std::string> unique_names_;  // of scripts_, in order
    std::string token_;                      // 32 random bytes in hexadecimal, never served
    std::vector<std::string> pieces_;
    LogHandle log_{"OvUserscripts", -1};
};

// Writes the wrapper for one request: the selected scripts, their stored
// values, the page capability and the configured strings.
class OvUserscriptEmitter {
  public:
    OvUserscriptEmitter(std::shared_ptr<const OvUserscripts> registry, std::string_view api_host,
                        std::string_view origin, int64_t now);

    // Selects the script with this unique name; returns its index in the
    // selection (a name selected before keeps its place and is emitted
    // once), or -1 when there is none.
    int select(std::string_view unique_name);
    // Appends the next piece, substituted, to `out`: 1 written, 0 when all
    // pieces are out, -1 when the stored values of a selected script
    // cannot be read (nothing partial is served then).
    int writeNextPiece(std::string &out);

  private:
    std::string scriptsJson() const;
    bool loadValues();

    std::shared_ptr<const OvUserscripts> registry_;
    std::vector<const userscript *> selected_;
    std::vector<std::string> values_;  // per selected script: its "data" object
    size_t next_ = 0;
    std::string api_host_;
    std::string origin_;
    int64_t now_;
};

// The facade's userscript slot.
class OvUserscriptSlot {
  public:
    std::shared_ptr<const OvUserscripts> snapshot() const;
    void replace(std::shared_ptr<const OvUserscripts> registry);

  private:
    mutable std::mutex mutex_;  // guards current_ only, never held while serving
    std::shared_ptr<const OvUserscripts> current_;
};

// Splits a template into literal pieces and "$_name_" pieces (name: ASCII
// letters), in order.
std::vector<std::string> userscript_template_pieces(std::string_view text);

/*
 * Answers TCP name lookups from a domain-to-IPv4 map and falls back to the system resolver built
 * on the same loop. Mapped answers are posted to the loop and tracked in a shared set of pending
 * ids. The low bit of each id tells cancel which side owns it.
 */
#include "app/proxy_hosts.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <set>

#include "core/commons/strview.h"
#include "core/proxy/net/event_loop.h"

namespace {

class MappedLookup : public OvTcpNameLookup {
  public:
    MappedLookup(OvEventLoop &loop, std::vector<std::pair<std::string, std::string>> map)
        : loop_(loop), system_(ov_tcp_resolver_lookup(loop)), map_(std::move(map)) {}

    // Ids keep the two sides apart: resolver id 5 comes back as 10 (even), while mapped ids are
    // odd (counter 1 gives 3, 2 gives 5); cancel undoes this by the low bit.
    uint64_t lookup(const std::string &host, uint16_t port, Done done) override {
        const std::string *address = find(strview::to_lower(host));
        if (address == nullptr) {
            uint64_t id = system_->lookup(host, port, std::move(done));
            return id << 1;
        }
        OvSocketAddress result;
        auto *ipv4 = reinterpret_cast<sockaddr_in *>(&result.address);
        ipv4->sin_family = AF_INET;
        ipv4->sin_port = htons(port);
        inet_pton(AF_INET, address->c_str(), &ipv4->sin_addr);
        // Answered later on the loop, as the resolver answers, unless cancelled.
        uint64_t id = (nextId_++ << 1) | 1;
        pending_->insert(id);
        // The task holds its own reference to the pending set and answers only if the id is still
        // there, so a cancel before the task runs drops the answer.
        loop_.submit([pending = pending_, id, result, done = std::move(done)] {
            if (pending->erase(id) == 1) {
                done(0, {result});
            }
        });
        return id;
    }

    void cancel(uint64_t id) override {
        (id & 1) != 0 ? (void)pending_->erase(id) : system_->cancel(id >> 1);
    }

  private:
    const std::string *find(std::string_view host) const {
        // The first entry in map order that matches wins: with "example.com", both "example.com"
        // and "a.example.com" match, but "badexample.com" does not.
        for (const auto &[domain, address] : map_) {
            if (host == domain || (strview::ends_with(host, "." + domain))) {
                return &address;
            }
        }
        return nullptr;
    }

    OvEventLoop &loop_;
    std::unique_ptr<OvTcpNameLookup> system_;
    std::vector<std::pair<std::string, std::string>> map_;
    std::shared_ptr<std::set<uint64_t>> pending_ = std::make_shared<std::set<uint64_t>>();
    uint64_t nextId_ = 1;
};

}  // namespace

bool proxy_host_map_entry(std::string_view text, std::pair<std::string, std::string> *entry) {
    auto [domain, address] = strview::split_once(text, '=', false);
    in_addr parsed{};
    std::string ip(address);
    // inet_pton returns 1 only for dotted IPv4 text, so "a.com=::1" is refused.
    if (domain.empty() || inet_pton(AF_INET, ip.c_str(), &parsed) != 1) {
        return false;
    }
    *entry = {strview::to_lower(domain), ip};
    return true;
}

std::unique_ptr<OvTcpNameLookup> proxy_mapped_lookup(
    OvEventLoop &loop, std::vector<std::pair<std::string, std::string>> map) {
    return std::make_unique<MappedLookup>(loop, std::move(map));
}

// The hash-prefix lookups without the network: the names a domain is hashed
// under, a cache-only check (what every page's content script costs: hashing,
// the client's lock, one cache probe per name), and the evaluation of a reply
// with four full buckets. The network side (a miss over a fresh TLS + h2
// connection, a stalled server) is measured against the loopback DoH server
// by DnsApiClientTest.PrintsLookupTimes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/proxy/browsing/dns_api_client.h"
#include "core/proxy/browsing/dns_api_reply.h"

namespace {

const char kDomain[] = "static.cdn.www.example.co.uk";

void BM_HashNames(benchmark::State &state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(dns_api_hashes(kDomain));
    }
}
BENCHMARK(BM_HashNames);

void BM_CacheOnlyCheck(benchmark::State &state) {
    OvDnsApiClient client(OvDnsApiClient::Config{});
    CheckDomainParam param;
    param.domain = kDomain;
    param.cacheOnly = true;
    for (auto _ : state) {
        benchmark::DoNotOptimize(client.checkDomain(param)->status);
    }
}
BENCHMARK(BM_CacheOnlyCheck);

// A reply to the domain's question listing 150 hashes under each of its four
// prefixes (a bucket of a list of ten million names).
std::string FullReply(const std::vector<std::string> &hashes, const std::string &question) {
    std::string reply("\x00\x00\x81\x80\x00\x01\x00\x01\x00\x00\x00\x00", 12);
    reply[6] = static_cast<char>((hashes.size() * 150) >> 8);
    reply[7] = static_cast<char>((hashes.size() * 150) & 0xff);
    reply += question.substr(12);
    for (const std::string &hash : hashes) {
        for (int i = 0; i < 150; ++i) {
            std::string hex = "0123456789abcdef";
            std::string text;
            for (size_t b = 0; b < 32; ++b) {
                uint8_t byte = b < 2 ? static_cast<uint8_t>(hash[b]) : static_cast<uint8_t>(i + b);
                text += hex[byte >> 4];
                text += hex[byte & 15];
            }
            reply += std::string("\xc0\x0c\x00\x10\x00\x01\x00\x00\x01\x2c\x00\x41\x40", 13);
            reply += text;
        }
    }
    return reply;
}

void BM_EvaluateReply(benchmark::State &state) {
    std::vector<std::string> hashes = dns_api_hashes(kDomain);
    std::string name = dns_api_query_name(hashes, "sb.test.");
    std::string question;
    dns_api_compose_query(name, &question, nullptr);
    std::string reply = FullReply(hashes, question);
    for (auto _ : state) {
        dns_api_reply_t result = dns_api_evaluate_reply(
            reinterpret_cast<const uint8_t *>(reply.data()), reply.size(), name, hashes, nullptr);
        if (result.status != DOMAIN_CHECK_NOT_BLOCKED) {
            state.SkipWithError("the reply was not accepted");
        }
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * reply.size()));
}
BENCHMARK(BM_EvaluateReply);

}  // namespace

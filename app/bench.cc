// `ovcore bench --rules FILE... --requests FILE.jsonl [--rounds N]`: load
// time, memory and per-request match time of the network engine, measured
// the way tools/bench/peers measures other engines.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands.h"
#include "app/request_reader.h"
#include "app/tool_io.h"
#include "core/commons/c_owner.h"
#include "core/commons/integer_text.h"

namespace {

using Clock = std::chrono::steady_clock;

// Every round keeps one time per request, so the rounds bound the memory.
constexpr uint32_t kMaxRounds = 100;

// Reads the second field of /proc/self/statm, the resident page count, and converts it to MiB.
// With 2560 pages of 4096 bytes that is 10.0. A missing file or an unparsable line gives 0.
double resident_mib() {
    long pages = 0, resident = 0;
    FILE *statm = fopen("/proc/self/statm", "r");
    if (statm != nullptr) {
        if (fscanf(statm, "%ld %ld", &pages, &resident) != 2) {
            resident = 0;
        }
        fclose(statm);
    }
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1048576.0;
}

// User and system time of the process so far: on a shared machine, the load
// time that other processes do not inflate by taking the core away.
double cpu_ms() {
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    // For example, 2 s and 500000 us become 2500 ms.
    auto ms = [](const timeval &t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Appends to lines, so several files collect into one vector. Only TEXT lines are kept; too-long
// lines are reported and skipped. The result is false only when the file itself failed, and that
// error has already been printed.
bool read_lines(const char *path, std::vector<std::string> *lines) {
    ToolLines file(path);
    std::string line;
    for (tool_line got; file.ok() && (got = file.next(&line)) != tool_line::END;) {
        if (got == tool_line::TEXT) {
            lines->push_back(line);
        } else if (got == tool_line::TOO_LONG) {
            fprintf(stderr, "ovcore bench: %s:%zu: line longer than %zu bytes, skipped\n", path,
                    file.number(), TOOL_MAX_LINE_BYTES);
        }
    }
    if (!file.ok()) {
        fprintf(stderr, "ovcore bench: %s\n", file.error().c_str());
    }
    return file.ok();
}

bool blocks(urlfilter_s *engine, const urlfilter_request_t &request, double *micros) {
    Clock::time_point start = Clock::now();
    bool blocked;
    {
        // The result is freed inside this block, before the end time is taken, so the measured
        // time covers both matching and freeing.
        OvCRecord<urlfilter_multirules_t, urlfilter_multirules_free> result{
            urlfilter_matchurl(engine, &request)};
        const urlfilter_rule_list_t &basic = result.value.lists[URLFILTER_LIST_BASIC];
        // A request counts as blocked when the first item of the basic list is a blocking rule. An
        // exception first, or an empty list, counts as not blocked.
        blocked = basic.count > 0 && basic.items[0].kind == URLFILTER_ITEM_BLOCKING;
    }
    *micros = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    return blocked;
}

// Nearest rank, as the peer harness computes it.
double percentile(std::vector<double> sorted, double p) {
    // sorted must be ascending and non-empty. With 200 times and p=99, the rank is ceil(198)=198,
    // which is index 197. With 1 time and p=50, the rank is ceil(0.5)=1, which is index 0; the max
    // keeps p=0 from going below rank 1.
    size_t rank = static_cast<size_t>(std::ceil(p / 100.0 * static_cast<double>(sorted.size())));
    return sorted[std::max<size_t>(rank, 1) - 1];
}

// Where the resident growth went, per rule.
void print_memory(const urlfilter_s *engine, double rss_growth_mib) {
    urlfilter_memory_t m;
    urlfilter_memory(engine, &m);
    // Clamped to 1 so that an engine with no rules divides by 1 rather than by zero.
    double rules = static_cast<double>(std::max<size_t>(urlfilter_rule_count(engine), 1));
    auto per_rule = [rules](size_t bytes) { return static_cast<double>(bytes) / rules; };
    printf(
        "bytes per rule: resident %.1f; texts %.1f, shortcut copies %.1f (blocks held %.1f), text "
        "tables %.1f, entries %.1f, key tables %.1f, filter %.1f; %zu parsed rules cached\n",
        rss_growth_mib * 1048576.0 / rules, per_rule(m.text_bytes), per_rule(m.prefilter_bytes),
        per_rule(m.text_alloc_bytes), per_rule(m.text_table_bytes), per_rule(m.entry_bytes),
        per_rule(m.key_table_bytes), per_rule(m.filter_bytes), m.cached_rules);
    printf(
        "index: %zu shortcut keys (longest bucket %zu), %zu domain keys (longest bucket %zu), %zu "
        "leftovers\n",
        m.shortcut_keys, m.longest_shortcut_bucket, m.domain_keys, m.longest_domain_bucket,
        m.leftovers);
}

struct Options {
    std::vector<const char *> rules;
    const char *requests = nullptr;
    uint32_t rounds = 5;
};

// A whole number from 1 to kMaxRounds, digits only.
bool parse_rounds(std::string_view text, uint32_t *rounds) {
    // parse_integer must consume the whole text, so "5x" fails, and values outside 1 to kMaxRounds
    // fail too: "0" and "101" are both rejected.
    uint32_t value = 0;
    if (text.empty() || parse_integer(text, 4, &value) != text.size() || value < 1 ||
        value > kMaxRounds) {
        return false;
    }
    *rounds = value;
    return true;
}

bool parse_options(int argc, char **argv, Options *o) {
    // Arguments are read as name/value pairs. With an odd argc, the last name is never read and
    // the final check rejects it.
    for (int i = 0; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "--rules") == 0) {
            o->rules.push_back(argv[i + 1]);
        } else if (strcmp(argv[i], "--requests") == 0) {
            o->requests = argv[i + 1];
        } else if (strcmp(argv[i], "--rounds") == 0) {
            if (!parse_rounds(argv[i + 1], &o->rounds)) {
                return false;
            }
        } else {
            return false;
        }
    }
    // --rules accumulates and --requests keeps the last one given. At least one rules file and a
    // requests file are both required.
    return argc % 2 == 0 && !o->rules.empty() && o->requests != nullptr;
}

}  // namespace

int ovcore_bench(int argc, char **argv) {
    Options o;
    if (!parse_options(argc, argv, &o)) {
        return ovcore_usage_error("bench");
    }
    std::vector<std::string> rule_lines, request_lines;
    for (const char *path : o.rules) {
        if (!read_lines(path, &rule_lines)) {
            return 2;
        }
    }
    if (!read_lines(o.requests, &request_lines)) {
        return 2;
    }
    // Each successful parse advances usable by one, so a failed line's slot is reused by the next
    // line. The parse errors are dropped, and the resize trims the unused slots.
    std::vector<tool_request_t> requests(request_lines.size());
    size_t usable = 0;
    for (const std::string &line : request_lines) {
        std::string error;
        usable += read_tool_request(line, &requests[usable], &error);
    }
    requests.resize(usable);

    LogHandle log("bench", LOG_LEVEL_ERROR);
    // Wall time, CPU time and resident growth all bracket the same span: creating the engine and
    // adding every rule.
    double rss_before = resident_mib();
    double cpu_before = cpu_ms();
    Clock::time_point start = Clock::now();
    OvCPtr<urlfilter_s, urlfilter_free> owned(
        urlfilter_new(log.get(), URLFILTER_DEFAULT_CACHE_CAPACITY));
    urlfilter_s *engine = owned.get();
    if (engine == nullptr) {
        fprintf(stderr, "ovcore bench: out of memory\n");
        return 2;
    }
    for (const std::string &line : rule_lines) {
        // Rejected rules are not reported here; the reported count comes from
        // urlfilter_rule_count, not from the number of lines.
        urlfilter_addrule(engine, line.data(), line.size(), 0);
    }
    double load_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    double load_cpu_ms = cpu_ms() - cpu_before;
    double rss_growth = resident_mib() - rss_before;

    size_t blocked = 0;
    double micros;
    // This first pass fixes the C pointers and counts blocked requests, but its timings are
    // overwritten and never kept, so it also serves as a warm-up.
    for (tool_request_t &r : requests) {
        r.request.url = r.url.c_str();  // the vector may have moved the strings
        r.request.referrer = r.referrer.c_str();
        r.request.app_name = r.has_app ? r.app.c_str() : nullptr;
        blocked += blocks(engine, r.request, &micros);
    }
    std::vector<double> times;
    // requests times rounds entries at most; kMaxRounds is what bounds this.
    times.reserve(requests.size() * o.rounds);
    double total = 0;
    for (uint32_t round = 0; round < o.rounds; ++round) {
        for (const tool_request_t &r : requests) {
            blocks(engine, r.request, &micros);
            times.push_back(micros);
            total += micros;
        }
    }
    // Sorted once, because percentile needs ascending order.
    std::sort(times.begin(), times.end());
    // With no usable requests, mean, median and p99 are all reported as 0, and so is requests/s.
    double mean = times.empty() ? 0 : total / static_cast<double>(times.size());
    double median = times.empty() ? 0 : percentile(times, 50),
           p99 = times.empty() ? 0 : percentile(times, 99);
    size_t rules = urlfilter_rule_count(engine);
    printf("ovcore: %zu rules loaded in %.1f ms (%.1f ms of CPU), resident memory +%.1f MiB\n",
           rules, load_ms, load_cpu_ms, rss_growth);
    print_memory(engine, rss_growth);
    // requests/s comes from the mean, so a mean of 2 us gives 500000.
    printf(
        "%zu requests x %u rounds: median %.3f us, p99 %.3f us, mean %.3f us, %.0f requests/s, %zu "
        "blocked\n",
        requests.size(), o.rounds, median, p99, mean, mean > 0 ? 1e6 / mean : 0.0, blocked);
    // The same figures again as a single JSON line, for the machine-readable form that the peer
    // harness collects.
    printf(
        "{\"engine\":\"ovcore\",\"corpus\":\"\",\"rules\":%zu,\"load_ms\":%.1f,\"load_cpu_ms\":%."
        "1f,"
        "\"rss_growth_mib\":%.1f,"
        "\"requests\":%zu,\"median_us\":%.3f,\"p99_us\":%.3f,\"mean_us\":%.3f,\"rps\":%.0f,"
        "\"blocked\":%zu}\n",
        rules, load_ms, load_cpu_ms, rss_growth, requests.size(), median, p99, mean,
        mean > 0 ? 1e6 / mean : 0.0, blocked);
    return 0;
}

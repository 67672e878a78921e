// Requests per second and latency of OvUrlRequest against one server: N
// requests on one event loop, at most P at once, each on a connection of its
// own (the client does not reuse connections). Prints one line:
//   requests/s  p50 ms  p99 ms  failures
// Usage: url_request_speed URL [--h2] [--requests N] [--parallel P]
//                               [--ca FILE]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "core/commons/logger.h"
#include "core/proxy/net/event_loop.h"
#include "core/proxy/net/ov_url_request.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    std::string url;
    int version = 1;
    int requests = 200;
    int parallel = 1;
    std::string ca;
};

// The first argument not starting with '-' becomes the URL. A second such argument, an unknown
// flag or a flag lacking its value fails. atoi turns non-numeric text into 0, which the final
// check rejects.
bool parse_options(int argc, char **argv, Options *options) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        bool hasValue = i + 1 < argc;
        if (arg == "--h2") {
            options->version = 2;
        } else if (arg == "--requests" && hasValue) {
            options->requests = atoi(argv[++i]);
        } else if (arg == "--parallel" && hasValue) {
            options->parallel = atoi(argv[++i]);
        } else if (arg == "--ca" && hasValue) {
            options->ca = argv[++i];
        } else if (options->url.empty() && arg[0] != '-') {
            options->url = arg;
        } else {
            return false;
        }
    }
    return !options->url.empty() && options->requests > 0 && options->parallel > 0;
}

// Runs on the loop thread only.
class Run {
  public:
    // One slot per allowed concurrent request; each slot owns at most one in-flight request.
    Run(OvEventLoop *loop, const Options &options)
        : loop_(loop), options_(options), slots_(options.parallel) {}

    // Starts one request per slot; when requests < parallel, the extra slots return at once from
    // next().
    void begin() {
        started_ = Clock::now();
        for (size_t slot = 0; slot < slots_.size(); ++slot) {
            next(slot);
        }
    }
    std::future<void> finished() { return done_.get_future(); }
    void report() {
        double seconds = std::chrono::duration<double>(ended_ - started_).count();
        std::sort(latencies_.begin(), latencies_.end());
        // Nearest-rank below: index floor(q*(n-1)). With 200 latencies, p99 takes index
        // floor(0.99*199) = 197.
        auto at = [this](double q) {
            return latencies_.empty()
                       ? 0.0
                       : latencies_[static_cast<size_t>(q * (latencies_.size() - 1))];
        };
        // Throughput counts every request, failures included, over the time from begin() to the
        // last completion.
        printf("%.0f %.2f %.2f %d\n", options_.requests / seconds, at(0.50), at(0.99), failures_);
    }

  private:
    // issued_ counts requests created and completed_ counts handler calls. Each completion refills
    // its own slot, which keeps at most P requests in flight.
    void next(size_t slot) {
        if (issued_ == options_.requests) {
            return;
        }
        ++issued_;
        OvUrlRequest::Parameters params;
        params.loop = loop_;
        params.url = options_.url;
        params.httpVersion = options_.version;
        params.trustStore = options_.ca;
        Clock::time_point start = Clock::now();
        params.handler = [this, slot, start](const char *error, OvHttpHeaders &&, std::string &&) {
            latencies_.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            if (error != nullptr) {
                if (failures_++ == 0) {
                    fprintf(stderr, "first failure: %s\n", error);
                }
            }
            // The finished request is dropped before next() would overwrite the slot.
            slots_[slot].reset();  // the handler may destroy its own request
            // The last completion records the end time and releases main's wait through the
            // promise.
            if (++completed_ == options_.requests) {
                ended_ = Clock::now();
                done_.set_value();
                return;
            }
            next(slot);
        };
        slots_[slot] = OvUrlRequest::create(std::move(params));
    }

    OvEventLoop *loop_;
    Options options_;
    std::vector<std::unique_ptr<OvUrlRequest>> slots_;
    std::vector<double> latencies_;
    int issued_ = 0;
    int completed_ = 0;
    int failures_ = 0;
    Clock::time_point started_, ended_;
    std::promise<void> done_;
};

}  // namespace

int main(int argc, char **argv) {
    Options options;
    if (!parse_options(argc, argv, &options)) {
        fprintf(stderr,
                "usage: url_request_speed URL [--h2] [--requests N] [--parallel P] [--ca FILE]\n");
        return 2;
    }
    // Debug lines (the default level) would cost more than the requests.
    logger_set_default_log_level(LOG_LEVEL_WARN);
    // The loop runs on its own thread. begin() is submitted to it, so Run is touched only there
    // until finished.wait() returns.
    OvEventLoop loop;
    loop.start();
    Run run(&loop, options);
    std::future<void> finished = run.finished();
    loop.submit([&run] { run.begin(); });
    finished.wait();
    // Stopping the loop first means no handler can still write latencies_ while report() sorts
    // them.
    loop.stop();
    run.report();
    return 0;
}

// How fast rtm-sim answers rtm.tasks.getList for a large account, measured
// from a client on loopback: request out, last byte in, JSON decoded.

#include "service/CurlTransport.h"
#include "service/RtmReply.h"
#include "service/RtmService.h"
#include "tools/rtm-sim/testing/RtmSimProcess.h"

#include "json/QVJSON.h"
#include <benchmark/benchmark.h>
#include <memory>
#include <string>

namespace {

using namespace corvane;

// lists x seriesPerList task series, each with tags, a due date and some completed.
std::string accountFixture(int lists, int seriesPerList) {
    Array listValues;
    int n = 0;
    for (int l = 0; l < lists; ++l) {
        Array series;
        for (int s = 0; s < seriesPerList; ++s, ++n) {
            series.emplace_back(Dict{{"name", "Task number " + std::to_string(n) + " with a name"},
                                     {"tags", Array{"home", "tag" + std::to_string(n % 7)}},
                                     {"due", "2024-06-01T00:00:00Z"},
                                     {"completed", n % 3 == 0 ? "2024-05-01T09:00:00Z" : ""},
                                     {"modified", "2024-05-01T09:00:00Z"}});
        }
        listValues.emplace_back(Dict{{"id", std::to_string(l + 1)},
                                     {"name", "List " + std::to_string(l)},
                                     {"taskseries", std::move(series)}});
    }
    return JSONRepresentation(
               Dict{{"tokens", Array{Dict{{"token", "bench"}}}}, {"lists", std::move(listValues)}})
        .value_or("{}");
}

struct SimWithAccount {
    testing::RtmSimProcess sim;
    std::string url;
    // The process starts in the member initializer, so restUrl() is available for building the
    // request URL in the body, including the client credentials.
    explicit SimWithAccount(int series) : sim(options(series)) {
        url =
            ServiceRequest::getTasks("bench").url(sim.restUrl(), RtmService::builtInCredentials());
    }
    static testing::RtmSimOptions options(int series) {
        testing::RtmSimOptions o;
        // The account always has ten lists of series / 10 each. For example, 1000 gives 10 × 100,
        // and 10000 gives 10 × 1000. A count not divisible by ten is rounded down.
        o.fixture = accountFixture(10, series / 10);
        return o;
    }
};

// Whether the account changes between two requests: the stand-in keeps the
// written task list until the account changes, as an unchanged sync cycle sees it.
enum class Between { Unchanged, Changed };

void getList(benchmark::State& state, Between between) {
    const int series = static_cast<int>(state.range(0));
    SimWithAccount s(series);
    // A process that failed to start leaves nothing to measure, and the admin calls below would
    // have no process to reach.
    if (!s.sim.running()) {
        state.SkipWithError(s.sim.startError().c_str());
        return;
    }
    const testing::RtmSimAdmin admin = s.sim.admin();
    // The task goes into list "1". Its series id is kept so that every round can change the same
    // task.
    const std::string someSeries = admin.addTask("1", "Changed between requests");
    if (someSeries.empty()) {
        state.SkipWithError("could not add a task through the admin interface");
        return;
    }
    CurlTransport transport;
    std::size_t bytes = 0;
    int round = 0;
    for (auto _ : state) {
        if (between == Between::Changed) {
            // Only the request is timed. The admin change around it is excluded, so Changed and
            // Unchanged are measured alike.
            state.PauseTiming();
            // ++round puts a different tag on the task each time, so every iteration changes the
            // account relative to the last one.
            const bool changed = admin.changeTask("retag", someSeries,
                                                  Dict{{"tags", Array{std::to_string(++round)}}});
            state.ResumeTiming();
            if (!changed) {
                state.SkipWithError("could not change the account");
                return;
            }
        }
        const TransferResult r = transport.get(s.url);
        if (!r.ok || r.httpStatus != 200) {
            state.SkipWithError(("getList failed: " + r.failure).c_str());
            return;
        }
        // Only the last reply's size is kept. For a fixed account it is the same every round, and
        // it is reported once as reply_bytes.
        bytes = r.body.size();
        benchmark::DoNotOptimize(r.body.data());
    }
    state.counters["reply_bytes"] = static_cast<double>(bytes);
}

void BM_RtmSimGetListAfterChange(benchmark::State& state) {
    getList(state, Between::Changed);
}
BENCHMARK(BM_RtmSimGetListAfterChange)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_RtmSimGetListUnchanged(benchmark::State& state) {
    getList(state, Between::Unchanged);
}
BENCHMARK(BM_RtmSimGetListUnchanged)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The first request a freshly started stand-in serves: nothing written yet.
void BM_RtmSimGetListFirst(benchmark::State& state) {
    CurlTransport transport;
    for (auto _ : state) {
        state.PauseTiming();
        // A fresh simulator per iteration, started outside the timed region, makes the single
        // timed request the first one it serves.
        auto s = std::make_unique<SimWithAccount>(static_cast<int>(state.range(0)));
        state.ResumeTiming();
        const TransferResult r = transport.get(s->url);
        state.PauseTiming();
        // The simulator is stopped before the status check so its shutdown stays untimed. The
        // result r is held independently of s.
        s.reset();
        state.ResumeTiming();
        if (!r.ok || r.httpStatus != 200) {
            state.SkipWithError(("getList failed: " + r.failure).c_str());
            return;
        }
    }
}
// The count is fixed at five because each iteration starts and stops a whole process.
BENCHMARK(BM_RtmSimGetListFirst)
    ->Arg(10000)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// After a change, with the reply decoded as the agent does it.
void BM_RtmSimGetListDecoded(benchmark::State& state) {
    SimWithAccount s(static_cast<int>(state.range(0)));
    const testing::RtmSimAdmin admin = s.sim.admin();
    const std::string someSeries = admin.addTask("1", "Changed between requests");
    int round = 0;
    if (!s.sim.running()) {
        state.SkipWithError(s.sim.startError().c_str());
        return;
    }
    CurlTransport transport;
    for (auto _ : state) {
        state.PauseTiming();
        // Each round retags the task, so every request sees an account changed since the previous
        // reply, as in BM_RtmSimGetListAfterChange.
        admin.changeTask("retag", someSeries, Dict{{"tags", Array{std::to_string(++round)}}});
        state.ResumeTiming();
        const TransferResult r = transport.get(s.url);
        // The HTTP status and body are decoded inside the timed region, adding decoding cost to
        // the transfer. A reply that fails to decode skips the benchmark.
        const RtmReply reply = RtmReply::fromBody(r.httpStatus, r.body);
        if (!reply.isOk()) {
            state.SkipWithError("getList did not decode");
            return;
        }
        benchmark::DoNotOptimize(reply.document());
    }
}
BENCHMARK(BM_RtmSimGetListDecoded)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

// Supplies main, which parses the benchmark flags and runs every benchmark registered above.
BENCHMARK_MAIN();

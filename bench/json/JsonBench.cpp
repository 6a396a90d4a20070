// Reader and writer against RapidJSON on the same ~4 MB rtm.tasks.getList
// reply (10,000 task series in 20 lists), side by side in one run.
//
//   build/bin/json_bench --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true
//
// Bytes per second count bytes of that reply for all benchmarks, so rates
// compare as inverse times. The readers are timed twice: with the document
// freed inside the timed loop (what a caller pays per reply) and the parse
// alone (frees untimed). Ours is documentWithString, which gives the read
// document that the task download walks, against RapidJSON's Document::Parse;
// ReadValueQVJSON also builds the general value type from it (what
// objectWithString costs), against the same RapidJSON figure. The ratios
// (RapidJSON's CPU time over ours: above 1, ours is faster) are printed at
// the end, from the medians when repetitions are asked for.

#include "RtmReplyGenerator.h"

#include "json/QVJSON.h"
#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>
#include <memory>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <string>

namespace {

const std::string& reply() {
    static const std::string text = corvane::bench::rtmTasksReply(10'000, 20);
    return text;
}

void countBytes(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(reply().size()));
}

// As callers use it: a fresh facade per reply.
void ReadQVJSON(benchmark::State& state) {
    const std::string& text = reply();
    for (auto _ : state) {
        corvane::QVJSON json;
        std::optional<corvane::QVJsonDocument> document = json.documentWithString(text);
        if (!document)
            state.SkipWithError("reply did not read");
        benchmark::DoNotOptimize(document);
    }
    countBytes(state);
}

void ReadValueQVJSON(benchmark::State& state) {
    const std::string& text = reply();
    for (auto _ : state) {
        corvane::QVJSON json;
        std::optional<corvane::Value> value = json.objectWithString(text);
        if (!value)
            state.SkipWithError("reply did not read");
        benchmark::DoNotOptimize(value);
    }
    countBytes(state);
}

void ReadRapidJSON(benchmark::State& state) {
    const std::string& text = reply();
    for (auto _ : state) {
        rapidjson::Document document;
        document.Parse(text.data(), text.size());
        if (document.HasParseError())
            state.SkipWithError("reply did not read");
        benchmark::DoNotOptimize(document);
    }
    countBytes(state);
}

void ParseOnlyQVJSON(benchmark::State& state) {
    const std::string& text = reply();
    for (auto _ : state) {
        auto document = std::make_unique<std::optional<corvane::QVJsonDocument>>(
            corvane::QVJSON().documentWithString(text));
        if (!*document)
            state.SkipWithError("reply did not read");
        state.PauseTiming();
        document.reset();
        state.ResumeTiming();
    }
    countBytes(state);
}

void ParseOnlyRapidJSON(benchmark::State& state) {
    const std::string& text = reply();
    for (auto _ : state) {
        auto document = std::make_unique<rapidjson::Document>();
        document->Parse(text.data(), text.size());
        if (document->HasParseError())
            state.SkipWithError("reply did not read");
        state.PauseTiming();
        document.reset();
        state.ResumeTiming();
    }
    countBytes(state);
}

void WriteQVJSON(benchmark::State& state) {
    const std::optional<corvane::Value> value = corvane::QVJSON().objectWithString(reply());
    for (auto _ : state) {
        corvane::QVJSON json;
        std::optional<std::string> text = json.stringWithObject(*value);
        benchmark::DoNotOptimize(text);
    }
    countBytes(state);
}

void WriteRapidJSON(benchmark::State& state) {
    rapidjson::Document document;
    document.Parse(reply().data(), reply().size());
    for (auto _ : state) {
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        document.Accept(writer);
        benchmark::DoNotOptimize(buffer.GetString());
    }
    countBytes(state);
}

BENCHMARK(ReadQVJSON)->Unit(benchmark::kMillisecond);
BENCHMARK(ReadRapidJSON)->Unit(benchmark::kMillisecond);
BENCHMARK(ReadValueQVJSON)->Unit(benchmark::kMillisecond);
BENCHMARK(ParseOnlyQVJSON)->Unit(benchmark::kMillisecond);
BENCHMARK(ParseOnlyRapidJSON)->Unit(benchmark::kMillisecond);
BENCHMARK(WriteQVJSON)->Unit(benchmark::kMillisecond);
BENCHMARK(WriteRapidJSON)->Unit(benchmark::kMillisecond);

// The console output, then each pair's ratio.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        // With --benchmark_repetitions the median is used, else the one run.
        for (const Run& run : runs) {
            if (run.error_occurred)
                continue;
            const std::string& name = run.run_name.function_name;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                median_[name] = run.GetAdjustedCPUTime();
            else if (run.run_type == Run::RT_Iteration)
                single_[name] = run.GetAdjustedCPUTime(); // per iteration
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const char* pair : {"Read", "ParseOnly", "Write", "ReadValue"}) {
            const std::string ours = std::string(pair) + "QVJSON";
            const std::string theirs =
                std::string(pair == std::string("ReadValue") ? "Read" : pair) + "RapidJSON";
            const double ourTime = timeOf(ours);
            const double theirTime = timeOf(theirs);
            if (ourTime > 0 && theirTime > 0)
                std::printf("ratio %-9s (RapidJSON CPU time / ours): %.2f\n", pair,
                            theirTime / ourTime);
        }
    }

  private:
    double timeOf(const std::string& name) const {
        if (auto it = median_.find(name); it != median_.end())
            return it->second;
        auto it = single_.find(name);
        return it != single_.end() ? it->second : 0;
    }

    std::map<std::string, double> median_;
    std::map<std::string, double> single_;
};

} // namespace

int main(int argc, char** argv) {
    std::printf("reply: %zu bytes\n", reply().size());
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

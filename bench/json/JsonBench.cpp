// Reader and writer against RapidJSON on the same ~4 MB rtm.tasks.getList
// reply (10,000 task series in 20 lists). Bytes per second are counted in
// bytes of that reply for all four, so the rates compare as inverse times.
//
//   build-json/bench/json/json_bench --benchmark_min_time=2

#include "RtmReplyGenerator.h"

#include "json/QVJSON.h"
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace {

const std::string& reply() {
    static const std::string text = corvane::bench::rtmTasksReply(10'000, 20);
    return text;
}

void countBytes(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(reply().size()));
}

// As callers use it: a fresh facade per reply, the tree freed afterwards.
void ReadQVJSON(benchmark::State& state) {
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

void WriteQVJSON(benchmark::State& state) {
    corvane::QVJSON json;
    const std::optional<corvane::Value> value = json.objectWithString(reply());
    for (auto _ : state) {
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
BENCHMARK(WriteQVJSON)->Unit(benchmark::kMillisecond);
BENCHMARK(WriteRapidJSON)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    std::printf("reply: %zu bytes\n", reply().size());
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

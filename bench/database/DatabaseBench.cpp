// Speed of the program database on a 10,000-task database: 20 lists of 500
// tasks with the record keys the sync writes, some names not ASCII.
//
//   build-db/bin/database_bench
//
// read                 a fresh ProgramDatabase reads and parses the file
// parse / serialize    the property-list codec alone, in memory
// tree memory          the heap the parsed tree holds ("tree_MB")
// write                serialize and replace the file atomically (with fsync)
// read-modify-write    update(): lock, read, change one task, write, unlock
// unchanged re-read    read() while the file is unchanged

#include "database/DatabaseFile.h"
#include "database/ProgramDatabase.h"
#include "platform/Log.h"
#include "platform/PropertyList.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <malloc.h>
#include <random>
#include <unistd.h>

namespace corvane {
namespace {

// Task-name words, some non-ASCII, so the codec handles multibyte text.
const char* const words[] = {
    "Buy",      "milk", "call",        "Anna",    "about",  "the",      "report",  "renew",
    "passport", "book", "flights",     "to",      "Zürich", "Café",     "meeting", "prepare",
    "slides",   "für",  "Überweisung", "dentist", "日本語", "レッスン", "pay",     "rent",
    "fix",      "bike", "señal",       "Kraków",  "garden", "invoice"};
const char* const tagWords[] = {"home", "work", "errands", "urgent", "einkauf", "家"};

// A UTC timestamp as text: year 2010 to 2024 (10 + 0..14), month 1 to 12, day 1 to 28, any hour
// and minute, seconds always 00.
std::string timestamp(std::mt19937& rng) {
    const auto pick = [&rng](unsigned n) { return static_cast<unsigned>(rng() % n); };
    char text[32];
    std::snprintf(text, sizeof text, "20%02u-%02u-%02uT%02u:%02u:00Z", 10 + pick(15), 1 + pick(12),
                  1 + pick(28), pick(24), pick(60));
    return text;
}

// Builds one task record: 2 to 6 name words, 0 to 3 tags, a due date unless rng()%3 == 0, a
// completion date for one in four. serial is only read here; the caller advances it.
Value taskRecord(std::mt19937& rng, std::uint64_t& serial) {
    std::string name;
    for (unsigned n = 2 + rng() % 5; n > 0; --n)
        name += std::string(name.empty() ? "" : " ") + words[rng() % std::size(words)];
    Array tags;
    for (unsigned n = rng() % 4; n > 0; --n)
        tags.emplace_back(tagWords[rng() % std::size(tagWords)]);
    char uid[64];
    // Shift binds tighter than XOR: the draw shifted left 20 has zero low bits, and serial stays
    // below 10,000, so the low bits are the serial and every uid is distinct.
    std::snprintf(uid, sizeof uid, "%016llx%016llx@myhost.example",
                  static_cast<unsigned long long>(rng()) << 20 ^ serial,
                  static_cast<unsigned long long>(rng()));
    const bool done = rng() % 4 == 0;
    // A braced list evaluates its elements left to right, so the due-date draws come before the
    // completion draws and the output stays the same each run.
    return Dict{{"task_name", name},
                {"tags", std::move(tags)},
                {"task_due_date", rng() % 3 == 0 ? std::string() : timestamp(rng)},
                {"task_date_of_completion", done ? timestamp(rng) : std::string()},
                {"task_status", "OK"},
                {"taskseries_id", std::to_string(100000000 + serial * 7)},
                {"task_uid", std::string(uid)}};
}

// Fixed seed, so each run builds the same 20 lists of 500 tasks; serial runs 0..9,999 across all
// lists, task keys are 200000000 + 13·serial and series ids 100000000 + 7·serial.
Value generateDatabase() {
    std::mt19937 rng(20240501);
    std::uint64_t serial = 0;
    Dict lists;
    for (int l = 0; l < 20; ++l) {
        Dict tasks;
        for (int t = 0; t < 500; ++t, ++serial)
            tasks.append(std::to_string(200000000 + serial * 13), taskRecord(rng, serial));
        tasks.finishAppending();
        lists.set(std::to_string(10000000 + l),
                  Dict{{"list_name",
                        l % 5 == 0 ? "Einkäufe " + std::to_string(l) : "List " + std::to_string(l)},
                       {"sync_list", l % 7 == 0 ? "NO" : "YES"},
                       {"list_uid", "CAL-" + std::to_string(l) + "@myhost.example"},
                       {"tasks", std::move(tasks)}});
    }
    return Dict{{"auth_token", "0123456789abcdef0123456789abcdef01234567"},
                {"sync_interval", 30},
                {"update_automatically", "YES"},
                {"lists", std::move(lists)}};
}

// One database file in a temporary folder for the whole run.
struct Fixture {
    // Writes the generated database once through DatabaseFile::replace and keeps both the tree and
    // its text for the codec benchmarks.
    Fixture() {
        char pattern[] = "/tmp/corvane-bench-XXXXXX";
        folder = mkdtemp(pattern);
        path = folder + "/Corvane.plist";
        root = generateDatabase();
        text = PropertyList::serialize(root).text;
        DatabaseFile::replace(path, text);
        // From here on log lines go to stderr, so errors in later benchmarks are visible.
        Log::setSink([](std::string_view line) {
            std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
        });
    }
    // Runs at program exit, after all benchmarks.
    ~Fixture() { std::filesystem::remove_all(folder); }
    std::string folder;
    std::string path;
    Value root;
    std::string text;
};

Fixture& fixture() {
    // Built on the first call, so generation happens before the first timed loop.
    static Fixture f;
    return f;
}

void BM_Read(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        // Constructed inside the loop so no state from an earlier read carries over.
        ProgramDatabase db(f.path);
        benchmark::DoNotOptimize(db.read());
    }
    // file_bytes gives the serialized size for scale.
    state.counters["file_bytes"] = static_cast<double>(f.text.size());
}

void BM_Parse(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state)
        benchmark::DoNotOptimize(PropertyList::parse(f.text));
}

// Heap the parsed tree holds (malloc's count of bytes in use, its own
// chunk overhead included), in megabytes.
void BM_TreeMemory(benchmark::State& state) {
    Fixture& f = fixture();
    double megabytes = 0;
    for (auto _ : state) {
        // parsed is still alive when after is taken, so the difference is the tree's heap; the
        // last iteration's value is reported.
        const std::size_t before = mallinfo2().uordblks;
        PropertyList::Parsed parsed = PropertyList::parse(f.text);
        const std::size_t after = mallinfo2().uordblks;
        megabytes = static_cast<double>(after - before) / (1024.0 * 1024.0);
        benchmark::DoNotOptimize(parsed);
    }
    state.counters["tree_MB"] = megabytes;
}

void BM_Serialize(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state)
        benchmark::DoNotOptimize(PropertyList::serialize(f.root));
}

void BM_Write(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        // Serialization is inside the timed loop, so write time includes it.
        const PropertyList::Serialized s = PropertyList::serialize(f.root);
        if (!DatabaseFile::replace(f.path, s.text).ok())
            state.SkipWithError("write failed");
    }
}

// The watcher's kind of change: one task's status, in its own update.
void BM_ReadModifyWrite(benchmark::State& state) {
    Fixture& f = fixture();
    ProgramDatabase db(f.path);
    // Loads the tree the path lookup below needs; list key 10000003 is the fourth list generated.
    db.read();
    const std::string list = std::to_string(10000000 + 3);
    const Value* tasks = valueAtPath(*db.read(), {"lists", list, "tasks"});
    // The first task key of that list; the same task is changed in every iteration.
    const std::string task = tasks->dict()->begin()->key;
    bool flip = false;
    for (auto _ : state) {
        // Alternating between two values makes consecutive updates differ.
        flip = !flip;
        const bool written = db.update([&](Value& root) {
            return setValueAtPath(root, {"lists", list, "tasks", task, "task_status"},
                                  flip ? "UPDATE" : "OK");
        });
        if (!written)
            state.SkipWithError("update failed");
    }
}

void BM_UnchangedReRead(benchmark::State& state) {
    Fixture& f = fixture();
    ProgramDatabase db(f.path);
    // Primes the database, so only reads of the unchanged file are timed.
    db.read();
    for (auto _ : state)
        benchmark::DoNotOptimize(db.read());
}

BENCHMARK(BM_Read)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);
// A fixed 3 iterations; the counter comes from the last one.
BENCHMARK(BM_TreeMemory)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Serialize)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_Write)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_ReadModifyWrite)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_UnchangedReRead)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

} // namespace
} // namespace corvane

BENCHMARK_MAIN();

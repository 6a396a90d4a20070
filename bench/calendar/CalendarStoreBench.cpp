// Speed of the calendar store with 10,000 tasks in 20 calendars (titles with
// tags, some not ASCII; two in three with a due date, one in four completed).
//
//   build-cal/bin/calendar_bench
//
// Save/Fast/10000           10,000 new tasks into 20 fresh calendars, no fsync
// Save/Fsync/1000           1,000 new tasks with an fsync per file and folder
// CollectAfterOwnSaves      readEvents + collectChanges after those 10,000 saves
//                           (the event queue overflows: a rescan that finds nothing)
// Query                     calendars() + tasksInCalendars(all 20)
// CollectUnchanged          readEvents + collectChanges, nothing changed
// OpenStore                 a new store over the 10,000 (reads and parses every file);
//                           heap_MB: the heap the open store holds
// ChangesSinceLastRun       the start-up rescan, nothing changed

#include "platform/Log.h"
#include "platform/calendar/CalCalendarStore.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <malloc.h>
#include <random>

namespace corvane {
namespace {

namespace fs = std::filesystem;

// Title words, some of them non-ASCII, so titles carry multibyte text through the store.
const char* const words[] = {"Buy",     "milk",    "call",   "Anna",    "about",  "the",
                             "report",  "renew",   "book",   "flights", "Zürich", "Café",
                             "meeting", "prepare", "slides", "für",     "日本語", "pay",
                             "rent",    "fix",     "bike",   "Kraków",  "garden", "invoice"};
const char* const tags[] = {"home", "work", "errands", "urgent", "einkauf", "家"};

constexpr int calendarCount = 20;

// Makes a unique temporary folder per call and returns a calendars path inside it that mkdtemp did
// not create; removeRoot later deletes the whole temporary folder, so runs never share files.
std::string freshRoot() {
    std::string pattern = (fs::temp_directory_path() / "corvane-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        std::abort();
    return pattern + "/calendars";
}

std::vector<std::string> makeCalendars(CalCalendarStore& store) {
    std::vector<std::string> uids;
    for (int i = 0; i < calendarCount; ++i) {
        // The uid read back after saveCalendar is the one tasks are filed under.
        CalCalendar calendar{"", "List " + std::to_string(i)};
        store.saveCalendar(calendar);
        uids.push_back(calendar.uid);
    }
    return uids;
}

// Fills a task from the shared generator: 2 to 6 words, 0 to 2 tags, a due date when rng()%3 != 0
// (about two in three), a completion date when rng()%4 == 0 (about one in four). Each draw
// advances the sequence, so the order of draws fixes every task.
void fillTask(CalTask& task, std::mt19937& rng) {
    task.title.clear();
    for (unsigned n = 2 + rng() % 5; n > 0; --n)
        task.title += std::string(task.title.empty() ? "" : " ") + words[rng() % std::size(words)];
    for (unsigned n = rng() % 3; n > 0; --n)
        task.title += std::string(" @") + tags[rng() % std::size(tags)];
    if (rng() % 3 != 0)
        task.dueDate = 1262304000 + static_cast<std::time_t>(rng() % 500'000'000);
    if (rng() % 4 == 0)
        task.setCompletedDate(1262304000 + static_cast<std::time_t>(rng() % 500'000'000));
}

void saveTasks(CalCalendarStore& store, const std::vector<std::string>& calendars, int count) {
    // Fixed seed: every call, in every benchmark, produces the same sequence of tasks.
    std::mt19937 rng(20240501);
    for (int i = 0; i < count; ++i) {
        CalTask task = store.newTask();
        // Round-robin: task i goes to calendar i % 20, so 10,000 tasks give 500 per calendar.
        task.calendarUid = calendars[static_cast<std::size_t>(i) % calendars.size()];
        fillTask(task, rng);
        // Aborts on a failed save so that no timing comes from a partial store.
        if (!store.saveTask(task))
            std::abort();
    }
}

void removeRoot(const std::string& root) {
    fs::remove_all(fs::path(root).parent_path());
}

// A store of 10,000 tasks shared by the read benchmarks.
struct Filled {
    std::string root = freshRoot();
    std::vector<std::string> calendars;
    // Fills one store, then closes it by leaving scope; the read benchmarks open their own stores
    // over the same files.
    Filled() {
        CalCalendarStore store(root);
        calendars = makeCalendars(store);
        saveTasks(store, calendars, 10'000);
    }
    ~Filled() { removeRoot(root); }
};

Filled& filled() {
    // Function-local static: built on the first call and destroyed, with its folder, at program
    // exit.
    static Filled instance;
    return instance;
}

void Save(benchmark::State& state) {
    // range(0) is the Durability value cast to int in the Args lists below, range(1) the task
    // count.
    const auto durability = static_cast<Durability>(state.range(0));
    const int count = static_cast<int>(state.range(1));
    for (auto _ : state) {
        // Folder creation, store opening and calendar creation stay untimed; only saveTasks is
        // measured.
        state.PauseTiming();
        const std::string root = freshRoot();
        {
            CalCalendarStore store(root);
            store.setDurability(durability);
            const auto calendars = makeCalendars(store);
            state.ResumeTiming();
            saveTasks(store, calendars, count);
            // Pausing before the block ends keeps the store's destruction and the folder removal
            // out of the time.
            state.PauseTiming();
        }
        removeRoot(root);
        state.ResumeTiming();
    }
    // Items then count tasks: 3 iterations of 10,000 give 30,000 items.
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(Save)
    ->ArgNames({"fsync", "tasks"})
    ->Args({static_cast<int>(Durability::Fast), 10'000})
    ->Args({static_cast<int>(Durability::Fsync), 1'000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

void CollectAfterOwnSaves(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        const std::string root = freshRoot();
        {
            CalCalendarStore store(root);
            // The saves are untimed, so the timed part is draining the events those saves caused;
            // any reported change aborts the run.
            saveTasks(store, makeCalendars(store), 10'000);
            state.ResumeTiming();
            store.readEvents();
            if (!store.collectChanges().empty())
                std::abort();
            state.PauseTiming();
        }
        removeRoot(root);
        state.ResumeTiming();
    }
}
BENCHMARK(CollectAfterOwnSaves)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void Query(benchmark::State& state) {
    CalCalendarStore store(filled().root);
    std::size_t total = 0;
    for (auto _ : state) {
        std::vector<std::string> uids;
        for (const CalCalendar& calendar : store.calendars())
            uids.push_back(calendar.uid);
        total = store.tasksInCalendars(uids).size();
        benchmark::DoNotOptimize(total);
    }
    // Checks only the last iteration's count; 20 calendars of 500 must give 10,000.
    if (total != 10'000)
        state.SkipWithError("wrong task count");
}
BENCHMARK(Query)->Unit(benchmark::kMillisecond)->UseRealTime();

void CollectUnchanged(benchmark::State& state) {
    CalCalendarStore store(filled().root);
    for (auto _ : state) {
        store.readEvents();
        if (!store.collectChanges().empty())
            state.SkipWithError("changes reported");
    }
}
BENCHMARK(CollectUnchanged)->Unit(benchmark::kMillisecond)->UseRealTime();

void OpenStore(benchmark::State& state) {
    // Builds the shared store before the loop so the first iteration does not include filling it.
    filled();
    double heapBytes = 0;
    for (auto _ : state) {
        // uordblks is malloc's count of allocated bytes; the difference across construction is the
        // heap the open store holds, kept from the last iteration.
        const std::size_t before = ::mallinfo2().uordblks;
        CalCalendarStore store(filled().root);
        heapBytes = static_cast<double>(::mallinfo2().uordblks - before);
        // Uses the store so the optimizer cannot drop its construction.
        benchmark::DoNotOptimize(store.notificationFd());
    }
    state.counters["heap_MB"] = heapBytes / (1024 * 1024);
}
BENCHMARK(OpenStore)->Unit(benchmark::kMillisecond)->UseRealTime();

void ChangesSinceLastRun(benchmark::State& state) {
    CalCalendarStore store(filled().root);
    for (auto _ : state)
        if (!store.changesSinceLastRun().empty())
            state.SkipWithError("changes reported");
}
BENCHMARK(ChangesSinceLastRun)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace corvane

int main(int argc, char** argv) {
    // A sink that drops every line keeps store logging out of the timings and the console.
    corvane::Log::setSink([](std::string_view) {});
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

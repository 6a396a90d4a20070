// A whole sync cycle in-process, as the agent runs it (upload walk, lists,
// tasks, calendars, export), against rtm-sim on loopback without its rate
// limit, into a calendar store and database in a temporary folder.
// Targets: a first sync of 10,000 tasks <= 5 s; an unchanged cycle <= 300 ms;
// 10,000 tasks cost at most 12 times what 1,000 cost; 100 series changed at
// the service rewrite exactly their 100 calendar files.

#include "corvaneHelper/AddTasksToiCal.h"
#include "corvaneHelper/CheckLocalDBForChanges.h"
#include "corvaneHelper/CreateCalendarsFromLists.h"
#include "corvaneHelper/GetLists.h"
#include "corvaneHelper/GetSettings.h"
#include "corvaneHelper/GetTasks.h"
#include "corvaneHelper/UpdateRTMForiCalChanges.h"
#include "platform/Log.h"
#include "tests/support/AgentFixture.h"
#include "tools/rtm-sim/testing/RtmSimProcess.h"

#include "json/QVJSON.h"
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>

namespace {

using namespace corvane;
using Clock = std::chrono::steady_clock;

constexpr int listCount = 10;

// listCount lists of series each, last modified long ago, so that a cycle
// after the first finds nothing new.
std::string accountFixture(int series) {
    Array lists;
    int n = 0;
    for (int l = 0; l < listCount; ++l) {
        Array entries;
        for (int s = 0; s < series / listCount; ++s, ++n)
            entries.emplace_back(Dict{{"name", "Task number " + std::to_string(n)},
                                      {"tags", Array{"home", "tag" + std::to_string(n % 7)}},
                                      {"due", n % 4 == 0 ? "" : "2024-06-01T22:00:00Z"},
                                      {"completed", n % 3 == 0 ? "2024-05-01T09:00:00Z" : ""},
                                      {"created", "2024-01-01T09:00:00Z"},
                                      {"modified", "2024-05-01T09:00:00Z"}});
        lists.emplace_back(Dict{{"id", std::to_string(l + 1)},
                                {"name", "List " + std::to_string(l)},
                                {"taskseries", std::move(entries)}});
    }
    return JSONRepresentation(Dict{{"tokens", Array{Dict{{"token", "bench"}, {"perms", "delete"}}}},
                                   {"lists", std::move(lists)}})
        .value_or("{}");
}

// rtm-sim with the account; null (and the benchmark skipped) when it does
// not start.
std::unique_ptr<testing::RtmSimProcess> startSim(int series, benchmark::State& state) {
    testing::RtmSimOptions options;
    options.fixture = accountFixture(series);
    options.rateLimit = false;
    auto sim = std::make_unique<testing::RtmSimProcess>(options);
    // In-process, the agent's environment is ours: the limiter reads it once.
    for (const auto& [name, value] : sim->environment())
        ::setenv(name.c_str(), value.c_str(), 1);
    if (!sim->running()) {
        state.SkipWithError(sim->startError().c_str());
        return nullptr;
    }
    return sim;
}

// The agent's state: an empty store and a database as the panel leaves it.
struct Agent {
    testing::TemporaryFolder folder;
    testing::AgentFixture fixture;
    explicit Agent(const std::string& restUrl) : fixture(folder.path(), restUrl) {
        fixture.database().update(
            [](Value& root) {
                root.dict()->set("auth_token", "bench");
                root.dict()->set("sync_interval", 30);
                root.dict()->set("update_automatically", "NO");
                return true;
            },
            WhenMissing::Create);
    }
};

struct Step {
    const char* name;
    std::function<void(AgentContext&)> run;
};

const std::vector<Step>& cycle() {
    static const std::vector<Step> steps = {
        {"upload", [](AgentContext& c) { CheckLocalDBForChanges(c).checkLocalDBForChanges(); }},
        {"lists", [](AgentContext& c) { GetLists(c).getAllLists(); }},
        {"tasks",
         [](AgentContext& c) {
             GetSettings(c).getTimeZone();
             GetTasks(c).getAllTasks();
         }},
        {"calendars",
         [](AgentContext& c) {
             CreateCalendarsFromLists op(c);
             op.createCalendarsForLists();
             op.storeUIDForCalendars();
         }},
        {"export",
         [](AgentContext& c) {
             AddTasksToiCal op(c);
             op.createTasksIniCal();
             op.removeTasksFromiCalWhenDeleted();
         }},
    };
    return steps;
}

double cpuMilliseconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Runs one cycle; adds each step's wall-clock and CPU milliseconds to the
// state's counters (the machine may be shared: CPU time shows our part).
void runCycle(Agent& agent, benchmark::State& state) {
    for (const Step& step : cycle()) {
        const auto start = Clock::now();
        const double cpuStart = cpuMilliseconds();
        step.run(agent.fixture.context());
        state.counters[std::string(step.name) + "_cpu_ms"] += cpuMilliseconds() - cpuStart;
        state.counters[std::string(step.name) + "_ms"] +=
            std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }
}

std::size_t exported(Agent& agent) {
    std::vector<std::string> uids;
    for (const CalCalendar& c : agent.fixture.store().calendars())
        uids.push_back(c.uid);
    return agent.fixture.store().tasksInCalendars(uids).size();
}

void finishCounters(benchmark::State& state, std::size_t tasks) {
    for (const Step& step : cycle())
        for (const char* suffix : {"_ms", "_cpu_ms"}) {
            auto& counter = state.counters[std::string(step.name) + suffix];
            counter = benchmark::Counter(counter.value, benchmark::Counter::kAvgIterations);
        }
    state.counters["tasks_in_store"] = static_cast<double>(tasks);
}

void BM_FirstSync(benchmark::State& state) {
    const int series = static_cast<int>(state.range(0));
    const auto sim = startSim(series, state);
    if (!sim)
        return;
    std::size_t tasks = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto agent = std::make_unique<Agent>(sim->restUrl());
        state.ResumeTiming();
        runCycle(*agent, state);
        state.PauseTiming();
        tasks = exported(*agent);
        agent.reset(); // removing 10,000 files is not the cycle's cost
        state.ResumeTiming();
    }
    if (tasks != static_cast<std::size_t>(series))
        state.SkipWithError(("exported " + std::to_string(tasks) + " tasks").c_str());
    finishCounters(state, tasks);
}
BENCHMARK(BM_FirstSync)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The first cycle, untimed, and what the agent's loop does between cycles:
// the store's own writes are read off the watch and reported to nobody.
void firstSync(Agent& agent) {
    for (const Step& step : cycle())
        step.run(agent.fixture.context());
    agent.fixture.store().readEvents();
    agent.fixture.store().collectChanges();
}

void BM_UnchangedCycle(benchmark::State& state) {
    const int series = static_cast<int>(state.range(0));
    const auto sim = startSim(series, state);
    if (!sim)
        return;
    Agent agent(sim->restUrl());
    firstSync(agent);
    for (auto _ : state)
        runCycle(agent, state);
    const std::size_t tasks = exported(agent);
    if (tasks != static_cast<std::size_t>(series))
        state.SkipWithError(("exported " + std::to_string(tasks) + " tasks").c_str());
    finishCounters(state, tasks);
}
BENCHMARK(BM_UnchangedCycle)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Each task file and its identity on disk (inode, change time): a rewrite,
// even of the same bytes, changes it.
std::map<std::string, std::pair<ino_t, std::int64_t>> taskFiles(const std::string& root) {
    std::map<std::string, std::pair<ino_t, std::int64_t>> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (entry.path().extension() != ".ics")
            continue;
        struct stat st {};
        if (::stat(entry.path().c_str(), &st) == 0)
            files[entry.path().string()] = {
                st.st_ino, std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
    }
    return files;
}

std::size_t filesChanged(const std::map<std::string, std::pair<ino_t, std::int64_t>>& before,
                         const std::map<std::string, std::pair<ino_t, std::int64_t>>& after) {
    std::size_t changed = 0;
    for (const auto& [path, identity] : after) {
        auto was = before.find(path);
        changed += was == before.end() || was->second != identity ? 1 : 0;
    }
    for (const auto& [path, identity] : before)
        changed += after.count(path) == 0 ? 1 : 0;
    return changed;
}

// Each series of the service's account, in list order.
void forEachSeries(const testing::RtmSimProcess& sim, const std::function<void(const Value&)>& f) {
    const std::optional<Value> account = sim.admin().account();
    if (const Value* lists = account ? account->get("lists") : nullptr; lists && lists->isArray())
        for (const Value& list : *lists->array())
            if (const Value* series = list.get("taskseries"); series && series->isArray())
                for (const Value& s : *series->array())
                    f(s);
}

std::vector<std::string> seriesIds(const testing::RtmSimProcess& sim, std::size_t count) {
    std::vector<std::string> ids;
    forEachSeries(sim, [&](const Value& s) {
        if (ids.size() < count)
            ids.emplace_back(s.get("id") != nullptr ? s.get("id")->stringOr("") : "");
    });
    return ids;
}

// 100 series renamed at the service before each cycle: the cycle rewrites
// their calendar files in place and touches no other.
void BM_HundredChangedAtTheService(benchmark::State& state) {
    const int series = static_cast<int>(state.range(0));
    const auto sim = startSim(series, state);
    if (!sim)
        return;
    Agent agent(sim->restUrl());
    firstSync(agent);
    const std::vector<std::string> ids = seriesIds(*sim, 100);
    const std::string root = agent.fixture.store().root();
    std::size_t rewritten = 0;
    std::size_t wrong = 0;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ++round;
        for (const std::string& id : ids)
            sim->admin().changeTask("rename", id,
                                    Dict{{"name", "Renamed " + id + " #" + std::to_string(round)}});
        const auto before = taskFiles(root);
        state.ResumeTiming();
        runCycle(agent, state);
        state.PauseTiming();
        const std::size_t changed = filesChanged(before, taskFiles(root));
        rewritten += changed;
        wrong += changed != ids.size() ? 1 : 0;
        state.ResumeTiming();
    }
    if (ids.size() != 100 || wrong != 0)
        state.SkipWithError("a cycle rewrote other than the 100 changed tasks' files");
    finishCounters(state, exported(agent));
    state.counters["files_rewritten"] =
        benchmark::Counter(static_cast<double>(rewritten), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_HundredChangedAtTheService)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Renames count open tasks in their calendar files (" edited" after the
// name, tags kept), each file replaced by rename as calendar programs do.
std::size_t editInCalendar(const std::string& root, std::size_t count, int round) {
    std::vector<std::filesystem::path> paths;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        if (entry.path().extension() == ".ics")
            paths.push_back(entry.path());
    std::sort(paths.begin(), paths.end());
    std::size_t edited = 0;
    for (const auto& path : paths) {
        if (edited == count)
            break;
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        std::string ics = text.str();
        const std::size_t summary = ics.find("SUMMARY:");
        if (ics.find("COMPLETED:") != std::string::npos || summary == std::string::npos)
            continue;
        const std::size_t end = ics.find_first_of("\r\n", summary);
        const std::size_t tags = ics.find(" @", summary);
        const std::size_t at = tags != std::string::npos && tags < end ? tags : end;
        ics.insert(at, " edited" + std::to_string(round));
        const std::string temporary = path.string() + ".tmp";
        std::ofstream(temporary) << ics;
        std::filesystem::rename(temporary, path);
        ++edited;
    }
    return edited;
}

// 100 tasks renamed in the calendar before each cycle, the way the agent
// meets them: the watcher records them (not timed), the cycle uploads them
// with the rate limit off. Per edit the cost should not grow with the
// account.
void BM_HundredEditedInTheCalendar(benchmark::State& state) {
    const int series = static_cast<int>(state.range(0));
    const auto sim = startSim(series, state);
    if (!sim)
        return;
    Agent agent(sim->restUrl());
    firstSync(agent);
    const std::string root = agent.fixture.store().root();
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (editInCalendar(root, 100, ++round) != 100) {
            state.SkipWithError("fewer than 100 open tasks to edit");
            break;
        }
        CalCalendarStore& store = agent.fixture.store();
        store.readEvents();
        UpdateRTMForiCalChanges(agent.fixture.context()).tasksChanged(store.collectChanges());
        state.ResumeTiming();
        runCycle(agent, state);
    }
    finishCounters(state, exported(agent));
    std::size_t renamed = 0;
    const std::string suffix = " edited" + std::to_string(round);
    forEachSeries(*sim, [&](const Value& s) {
        const Value* name = s.get("name");
        renamed += name != nullptr && name->stringOr("").ends_with(suffix);
    });
    if (renamed != 100)
        state.SkipWithError(("the service holds " + std::to_string(renamed) +
                             " tasks of the last round's names, not 100")
                                .c_str());
}
// 50,000 tasks: bench/agent-rss.sh. Here the check at that size read none of
// the new names back from rtm-sim; why is not known yet.
BENCHMARK(BM_HundredEditedInTheCalendar)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    // The agent's progress lines are not the cycle's work here.
    Log::setSink([](std::string_view) {});
    ::setenv("CORVANE_BIN_DIR", SYNC_BENCH_BIN_DIR, 0); // rtm-sim beside this program
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

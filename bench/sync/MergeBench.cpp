// Merge and deletion check of a 10,000-series task download (20 lists of 500
// series, tags, due dates, some names not ASCII), the transfer left out:
//
//   build-e2e5/bin/sync_merge_bench
//
// merge/...      GetTasks::merge alone, on an in-memory database
// download/...   what getAllTasks does after the transfer: one locked update
//                of the program database in a temporary folder (read and
//                parse the file, merge, write it when something changed),
//                with a fresh ProgramDatabase so the file is parsed each time
// .../unchanged  the database already holds every series: nothing to write
// .../empty      the lists are known but hold no tasks: every series stored
// "db_writes" is the number of database writes per download.

#include "corvaneHelper/GetTasks.h"
#include "database/ProgramDatabase.h"
#include "platform/Log.h"
#include "service/ServiceReply.h"

#include "json/QVJSON.h"
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <unistd.h>

namespace corvane {
namespace {

constexpr int kLists = 20;
constexpr int kSeriesPerList = 500;
constexpr std::time_t kNow = 1765500000; // 2025-12-12; every series is older than the interval

const char* const words[] = {"Buy",     "milk",     "call",   "Anna",   "about",  "report",
                             "renew",   "passport", "Zürich", "Café",   "für",    "Überweisung",
                             "dentist", "日本語",   "señal",  "Kraków", "garden", "invoice"};
const char* const tagWords[] = {"home", "work", "errands", "urgent", "einkauf", "家"};

std::string timestamp(std::mt19937& rng) {
    char text[32];
    std::snprintf(text, sizeof text, "20%02u-%02u-%02uT%02u:%02u:00Z",
                  static_cast<unsigned>(10 + rng() % 14), static_cast<unsigned>(1 + rng() % 12),
                  static_cast<unsigned>(1 + rng() % 28), static_cast<unsigned>(rng() % 24),
                  static_cast<unsigned>(rng() % 60));
    return text;
}

// One series as rtm.tasks.getList sends it, with the service's folding of
// tags (none, one, several).
Value series(std::mt19937& rng, int serial) {
    std::string name;
    for (unsigned n = 2 + rng() % 4; n > 0; --n)
        name += std::string(name.empty() ? "" : " ") + words[rng() % std::size(words)];
    Array tagList;
    for (unsigned n = rng() % 4; n > 0; --n)
        tagList.emplace_back(tagWords[rng() % std::size(tagWords)]);
    Value tags = tagList.empty()       ? Value(Array{})
                 : tagList.size() == 1 ? Value(Dict{{"tag", tagList.front()}})
                                       : Value(Dict{{"tag", std::move(tagList)}});
    const std::string added = timestamp(rng);
    Dict task{{"id", std::to_string(500000000 + serial)},
              {"due", rng() % 3 == 0 ? std::string() : timestamp(rng)},
              {"has_due_time", "0"},
              {"added", added},
              {"completed", rng() % 4 == 0 ? timestamp(rng) : std::string()},
              {"deleted", ""},
              {"priority", "N"},
              {"postponed", "0"},
              {"estimate", ""}};
    return Dict{{"id", std::to_string(100000000 + serial)},
                {"created", added},
                {"modified", "2020-01-01T00:00:00Z"},
                {"name", name},
                {"source", "js"},
                {"url", ""},
                {"location_id", ""},
                {"tags", std::move(tags)},
                {"participants", Array{}},
                {"notes", Array{}},
                {"task", std::move(task)}};
}

Value makeReply() {
    std::mt19937 rng(7);
    Array lists;
    for (int l = 0; l < kLists; ++l) {
        Array seriesList;
        for (int s = 0; s < kSeriesPerList; ++s)
            seriesList.push_back(series(rng, l * kSeriesPerList + s));
        lists.emplace_back(
            Dict{{"id", std::to_string(3000000 + l)}, {"taskseries", std::move(seriesList)}});
    }
    return Dict{{"rsp", Dict{{"stat", "ok"},
                             {"tasks", Dict{{"rev", "abc123"}, {"list", std::move(lists)}}}}}};
}

// The lists known, their tasks empty: the database after the list download
// of a first cycle.
Value emptyDatabase() {
    Dict lists;
    for (int l = 0; l < kLists; ++l)
        lists.set(std::to_string(3000000 + l),
                  Dict{{"list_name", "Liste " + std::to_string(l) + " — Einkäufe"},
                       {"sync_list", "YES"},
                       {"list_uid", "cal-" + std::to_string(l)},
                       {"tasks", Dict{}}});
    return Dict{{"auth_token", "0123456789abcdef0123456789abcdef01234567"},
                {"sync_interval", 30},
                {"update_automatically", "NO"},
                {"lists", std::move(lists)}};
}

// The reply as the agent holds it: read from its text.
QVJsonDocument replyDocument() {
    return *QVJSON().documentWithString(*JSONRepresentation(makeReply()));
}

struct Fixture {
    QVJsonDocument reply = replyDocument();
    const QVJsonNode* listValue = reply.root().at({"rsp", "tasks", "list"});
    Value empty = emptyDatabase();
    Value full = fullDatabase();

    // Every series stored, each with the calendar UID the export adds.
    Value fullDatabase() {
        Value root = empty;
        GetTasks::merge(ServiceReply::items(listValue), true, root, kNow);
        int serial = 0;
        for (Member& list : *root.get("lists")->dict())
            for (Member& task : *list.value.get("tasks")->dict())
                task.value.dict()->set("task_uid",
                                       "uid-" + std::to_string(++serial) + "@corvane.example");
        return root;
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_Merge(benchmark::State& state, bool unchanged) {
    Fixture& f = fixture();
    const Value& start = unchanged ? f.full : f.empty;
    GetTasks::Outcome outcome;
    for (auto _ : state) {
        state.PauseTiming();
        Value root = start;
        state.ResumeTiming();
        outcome = GetTasks::merge(ServiceReply::items(f.listValue), true, root, kNow);
        benchmark::DoNotOptimize(root);
    }
    const int expectStored = unchanged ? 0 : kLists * kSeriesPerList;
    if (outcome.stored != expectStored || outcome.removed != 0)
        state.SkipWithError("unexpected merge outcome");
    state.counters["stored"] = outcome.stored;
}

class TempFolder {
  public:
    TempFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "corvane-merge-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr)
            path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ec;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

bool writeDatabase(const std::string& path, const Value& root) {
    ProgramDatabase database(path);
    return database.update(
        [&](Value& current) {
            current = root;
            return true;
        },
        WhenMissing::Create);
}

// The database side of getAllTasks after the transfer.
void BM_Download(benchmark::State& state, bool unchanged) {
    Fixture& f = fixture();
    TempFolder folder;
    const std::string path = folder.path() + "/Corvane.plist";
    const Value& start = unchanged ? f.full : f.empty;
    if (folder.path().empty() || !writeDatabase(path, start)) {
        state.SkipWithError("could not make the database");
        return;
    }
    std::int64_t writes = 0;
    GetTasks::Outcome outcome;
    for (auto _ : state) {
        if (!unchanged) {
            state.PauseTiming();
            writeDatabase(path, start);
            state.ResumeTiming();
        }
        ProgramDatabase database(path);
        const std::vector<const QVJsonNode*> lists = ServiceReply::items(f.listValue);
        // As the agent does: decided on the read; locked, copied and merged
        // only when something changes.
        outcome = GetTasks::Outcome{};
        if (database.applyChanges(GetTasks::changesFor(lists, true, *database.read(), kNow),
                                  [&](Value& root, const GetTasks::ListChanges& change) {
                                      const GetTasks::Outcome one = GetTasks::apply(change, root);
                                      outcome.stored += one.stored;
                                      outcome.removed += one.removed;
                                      return one.stored > 0 || one.removed > 0;
                                  }))
            ++writes;
    }
    const int expectStored = unchanged ? 0 : kLists * kSeriesPerList;
    if (outcome.stored != expectStored || outcome.removed != 0)
        state.SkipWithError("unexpected merge outcome");
    state.counters["db_writes"] =
        benchmark::Counter(static_cast<double>(writes), benchmark::Counter::kAvgIterations);
    state.counters["stored"] = outcome.stored;
}

BENCHMARK_CAPTURE(BM_Merge, unchanged, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Merge, empty, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Download, unchanged, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Download, empty, false)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace corvane

int main(int argc, char** argv) {
    corvane::Log::setSink([](std::string_view) {});
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

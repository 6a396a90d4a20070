#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::rtmsim {

// One account at the service, as the service keeps it. Every scalar is a
// string, as the service sends it; an unset date is "".
struct SimTask {
    std::string id;
    std::string due;
    std::string hasDueTime = "0";
    std::string added;
    std::string completed;
    std::string deleted;
    std::string priority = "N";
    std::string postponed = "0";
    std::string estimate;
};

struct SimSeries {
    std::string id;
    std::string created;
    std::string modified;
    std::string name;
    std::string source = "api";
    std::string url;
    std::string locationId;
    std::vector<std::string> tags;
    std::vector<SimTask> tasks;
    // The account revision of its last change (0: as loaded).
    std::uint64_t revision = 0;

    // A series whose every task is deleted no longer shows anywhere.
    bool visible() const;
};

struct SimList {
    std::string id;
    std::string name;
    std::string locked = "0";
    std::string archived = "0";
    std::string position = "0";
    std::string smart = "0";
    std::string sortOrder = "0";
    std::vector<SimSeries> series;
};

// Permission levels in increasing order; each includes the ones below.
enum class Perms { None, Read, Write, Delete };
std::optional<Perms> permsFromText(std::string_view text);
const char* permsText(Perms perms);

struct SimToken {
    std::string token;
    Perms perms = Perms::Delete;
};

struct SimFrob {
    std::string frob;
    // Set when the user opened the signed authorization page; approving
    // grants exactly these.
    std::optional<Perms> requested;
    std::optional<Perms> approved;
};

struct SimUser {
    std::string id = "1";
    std::string username = "corvane";
    std::string fullname = "Corvane Tester";
};

struct SeriesRef {
    SimList* list = nullptr;
    SimSeries* series = nullptr;
    explicit operator bool() const { return series != nullptr; }
};

class SimAccount {
  public:
    std::string apiKey;
    std::string sharedSecret;
    SimUser user;
    std::vector<SimList> lists;
    std::vector<SimToken> tokens;
    std::vector<SimFrob> frobs;
    std::vector<std::string> timelines;
    std::int64_t nextId = 1000;
    // Counts changes; the reply to rtm.tasks.getList carries it as "rev".
    std::uint64_t revision = 1;

    std::string newId() { return std::to_string(nextId++); }
    void changed() { ++revision; }
    // A change to this series (its fields or its tasks).
    void changed(SimSeries& series) {
        changed();
        series.revision = revision;
    }

    SimList* findList(std::string_view id);
    SeriesRef findSeries(std::string_view seriesId);
    static SimTask* findTask(SimSeries& series, std::string_view taskId);
    const SimToken* findToken(std::string_view token) const;
    SimFrob* findFrob(std::string_view frob);
    bool hasTimeline(std::string_view timeline) const;
    // Where a task added without a list goes: "Inbox", else the first list.
    SimList* defaultList();

    // Adds a series with one task; the list must exist.
    SeriesRef addSeries(SimList& list, std::string name, std::vector<std::string> tags,
                        std::string due, const std::string& now);
    // Moves a series to another list, keeping its ids.
    SeriesRef moveSeries(SeriesRef ref, SimList& to);
};

} // namespace corvane::rtmsim

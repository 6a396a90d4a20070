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

struct SimNote {
    std::string id;
    std::string created;
    std::string modified;
    std::string title;
    std::string text;
};

// How a series repeats: an RFC 5545 rule ("FREQ=WEEKLY;INTERVAL=1;BYDAY=MO")
// and whether it is an "every" ("1": the next task joins the series, due by
// the rule from the last due) or an "after" recurrence ("0": a new series,
// due by the rule from the day of completion). No rule: it does not repeat.
struct SimRepeat {
    std::string rule;
    std::string every = "1";
};

// The user's settings, as rtm.settings.getList gives them.
struct SimSettings {
    std::string timezone = "UTC";
    std::string dateformat = "0";
    std::string timeformat = "0";
    std::string defaultlist;
    std::string language = "en-US";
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
    std::vector<SimNote> notes;
    SimRepeat repeat;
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
    SimSettings settings;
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

    // The zone the user's dates are in: the settings' zone when the TZ
    // database knows it, else UTC.
    std::string zone() const;
    struct Completion {
        SeriesRef completed; // where the completed task is now
        SeriesRef next;      // the series of the next occurrence; null for none
    };
    // Completes an open task at `now` and, for a repeating series, makes the
    // next occurrence: a task in the same series ("every") or a new series in
    // the same list ("after"). Pointers into the list taken before may no
    // longer hold: use the ones returned.
    Completion complete(SeriesRef ref, std::size_t taskIndex, const std::string& now);
};

} // namespace corvane::rtmsim

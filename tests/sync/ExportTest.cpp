// The calendars per list and the task export, against a real store and
// database in a temporary folder.

#include "corvaneHelper/AddTasksToiCal.h"
#include "corvaneHelper/CreateCalendarsFromLists.h"
#include "platform/calendar/TaskCodec.h"
#include "tests/calendar/CalendarTestSupport.h"
#include "tests/support/AgentFixture.h"
#include "tests/support/ChildProcess.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>

namespace corvane {
namespace {

using testing::utcTime;

// A minimal downloaded record with the keys the export reads; "" means no due date or no
// completion, and task_status "OK" is used where no other status is under test (see the UPDATE and
// DELETE tests).
Value task(std::string name, Array tags = {}, std::string due = "", std::string completed = "") {
    return Dict{{"task_name", std::move(name)},
                {"tags", std::move(tags)},
                {"task_due_date", std::move(due)},
                {"task_date_of_completion", std::move(completed)},
                {"task_status", "OK"}};
}

// Another calendar client's properties, written into the item.
void addToItem(const std::string& path, const std::string& lines) {
    std::string text = testing::readText(path);
    text.insert(text.find("END:VTODO"), lines);
    testing::writeText(path, text);
}

// What a file holds and when it was last written, to tell a rewrite.
std::pair<std::string, std::int64_t> fileState(const std::string& path) {
    // EXPECT rather than ASSERT, because the helper returns a value; a failed stat leaves st
    // zeroed.
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    // The modification time is kept in nanoseconds, so a rewrite within the same second still
    // changes the state.
    return {testing::readText(path),
            std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// A record linked to an existing calendar task, as if an earlier export had already shown it.
Value withUid(Value record, std::string uid) {
    record.dict()->set("task_uid", std::move(uid));
    return record;
}

// With listUid empty the list_uid key is left out, so "no calendar linked" is the key's absence,
// never "".
Value list(std::string name, std::string sync, Dict tasks = {}, std::string listUid = "") {
    Dict entry{{"list_name", std::move(name)},
               {"sync_list", std::move(sync)},
               {"tasks", std::move(tasks)}};
    if (!listUid.empty())
        entry.set("list_uid", std::move(listUid));
    return entry;
}

class ExportTest : public ::testing::Test {
  protected:
    // Replaces the whole lists member and sets auth_token to "t"; WhenMissing::Create makes the
    // database if it does not exist yet.
    void writeLists(Dict lists) {
        agent.database().update(
            [&](Value& root) {
                root.dict()->set("auth_token", "t");
                root.dict()->set("lists", std::move(lists));
                return true;
            },
            WhenMissing::Create);
    }
    // A calendar made outside the export, like a user's own, returned with the UID the store gave
    // it.
    CalCalendar makeCalendar(const std::string& title) {
        CalCalendar c = agent.store().calendar();
        c.title = title;
        EXPECT_TRUE(agent.store().saveCalendar(c));
        return c;
    }
    CalTask makeTask(const std::string& calendarUid, const std::string& title) {
        CalTask t = agent.store().newTask();
        t.calendarUid = calendarUid;
        t.title = title;
        EXPECT_TRUE(agent.store().saveTask(t));
        return t;
    }
    // Calendars are made first and their UIDs stored second; the second step records what the
    // first one made.
    void calendarsPass() {
        CreateCalendarsFromLists op(agent.context());
        op.createCalendarsForLists();
        op.storeUIDForCalendars();
    }
    // Export, then removal; the removal step relies on what the export step found just before it
    // (see ATaskTheStoreTookBetweenThePassesIsTheUsers).
    void exportPass() {
        AddTasksToiCal op(agent.context());
        op.createTasksIniCal();
        op.removeTasksFromiCalWhenDeleted();
    }
    // Reads the database afresh on each call, so tests see what the passes wrote.
    Value root() { return *agent.database().read(); }
    std::string stored(std::initializer_list<std::string_view> path) {
        const Value r = root();
        const Value* v = r.at(path);
        return v != nullptr ? std::string(v->stringOr("<not text>")) : "<none>";
    }
    std::vector<CalCalendar> calendarsTitled(const std::string& title) {
        std::vector<CalCalendar> found;
        for (const CalCalendar& c : agent.store().calendars())
            if (c.title == title)
                found.push_back(c);
        return found;
    }
    std::vector<CalTask> tasksIn(const std::string& calendarUid) {
        return agent.store().tasksInCalendars({calendarUid});
    }

    // The folder is declared before the agent, so it is built first and removed only after the
    // agent is gone.
    testing::TemporaryFolder folder;
    testing::AgentFixture agent{folder.path()};
};

// --- calendars per list ---

TEST_F(ExportTest, UsersCalendarOfTheListsTitleIsNeverTakenAndKeepsItsTasks) {
    // The user's own calendar already has the list's title and a task of its own.
    const CalCalendar mine = makeCalendar("Work");
    const CalTask honey = makeTask(mine.uid, "Honey");
    writeLists(Dict{{"1", list("Work", "YES", Dict{{"a", task("Report")}})}});
    calendarsPass();
    exportPass();
    const std::string uid = stored({"lists", "1", "list_uid"});
    // The list gets a new calendar and is not linked to the user's.
    EXPECT_NE(uid, mine.uid);
    EXPECT_EQ(agent.store().calendarWithUID(uid)->title, "Work (2)")
        << "calendar applications refuse two calendars of one title";
    // The user's calendar and its only task are left exactly as they were.
    EXPECT_EQ(agent.store().calendarWithUID(mine.uid), mine);
    EXPECT_EQ(tasksIn(mine.uid), std::vector<CalTask>{honey});
    ASSERT_EQ(tasksIn(uid).size(), 1u);
    EXPECT_EQ(tasksIn(uid)[0].title, "Report");
}

TEST_F(ExportTest, TwoListsOfOneNameGetTwoCalendarsOfDistinctTitles) {
    // List 2 has sync_list "", not "NO", and still gets its own calendar and tasks.
    writeLists(Dict{{"1", list("Home", "YES", Dict{{"a", task("Rent")}})},
                    {"2", list("Home", "", Dict{{"b", task("Garden")}})}});
    calendarsPass();
    exportPass();
    const std::string one = stored({"lists", "1", "list_uid"});
    const std::string two = stored({"lists", "2", "list_uid"});
    EXPECT_NE(one, two);
    EXPECT_EQ(agent.store().calendarWithUID(one)->title, "Home");
    EXPECT_EQ(agent.store().calendarWithUID(two)->title, "Home (2)");
    EXPECT_EQ(tasksIn(one).at(0).title, "Rent");
    EXPECT_EQ(tasksIn(two).at(0).title, "Garden");
    const Value before = root();
    // A second pass with nothing changed makes no calendar and writes nothing to the database.
    calendarsPass();
    EXPECT_EQ(agent.store().calendars().size(), 2u) << "no third one";
    EXPECT_EQ(root(), before);
}

TEST_F(ExportTest, CalendarTwoListsClaimStaysWithTheFirstAndTheOtherListsTasksMove) {
    // As an older version linked two lists of one name to one calendar.
    const CalCalendar home = makeCalendar("Home");
    const CalTask rent = makeTask(home.uid, "Rent");
    const CalTask garden = makeTask(home.uid, "Garden");
    // Both lists already point at the same calendar, and each record at its own task in it.
    writeLists(Dict{
        {"1", list("Home", "YES", Dict{{"a", withUid(task("Rent"), rent.uid)}}, home.uid)},
        {"2", list("Home", "YES", Dict{{"b", withUid(task("Garden"), garden.uid)}}, home.uid)}});
    calendarsPass();
    exportPass();
    const std::string two = stored({"lists", "2", "list_uid"});
    // The list keyed "1" keeps the shared calendar; list "2" gets a new one with a distinct title.
    EXPECT_EQ(stored({"lists", "1", "list_uid"}), home.uid);
    EXPECT_NE(two, home.uid);
    EXPECT_EQ(agent.store().calendarWithUID(two)->title, "Home (2)");
    EXPECT_EQ(tasksIn(home.uid), std::vector<CalTask>{rent});
    ASSERT_EQ(tasksIn(two).size(), 1u);
    // The task keeps its UID across the move.
    EXPECT_EQ(tasksIn(two)[0].uid, garden.uid) << "moved, not made again";
}

TEST_F(ExportTest, OpenOccurrenceShowsTheRuleAndTheCopyForTheNextOneIsNobodysNewTask) {
    const CalCalendar home = makeCalendar("Home");
    // What a calendar application made for the next occurrence, waiting for it.
    const CalTask copy = makeTask(home.uid, "Water");
    // a is the open occurrence with a weekly rule; b is the completed one, and its
    // next_occurrence_uid names the copy.
    Value open = task("Water", {}, "2026-05-11T00:00:00Z");
    open.dict()->set("rrule", "FREQ=WEEKLY;BYDAY=MO");
    Value done = task("Water", {}, "2026-05-04T00:00:00Z", "2026-05-04T10:00:00Z");
    done.dict()->set("rrule", "FREQ=WEEKLY;BYDAY=MO");
    done.dict()->set("next_occurrence_uid", copy.uid);
    writeLists(Dict{{"1", list("Home", "YES", Dict{{"a", open}, {"b", done}}, home.uid)}});
    calendarsPass();
    exportPass();
    const std::string shownOpen = stored({"lists", "1", "tasks", "a", "task_uid"});
    const std::string shownDone = stored({"lists", "1", "tasks", "b", "task_uid"});
    // ASSERT, so that the rule checks below never look at the copy itself.
    ASSERT_NE(shownOpen, copy.uid) << "the copy is the service's next occurrence's, not a's";
    // The stored rule text goes through TaskCodec::recurrence before it is compared, not as raw
    // text.
    EXPECT_EQ(agent.store().taskWithUID(shownOpen)->rrule,
              TaskCodec::recurrence("FREQ=WEEKLY;BYDAY=MO"));
    EXPECT_EQ(agent.store().taskWithUID(shownDone)->rrule, "") << "completed: no rule";
    EXPECT_EQ(agent.store().taskWithUID(copy.uid), copy) << "neither removed nor changed";
    EXPECT_EQ(root().at({"lists", "1", "tasks", copy.uid}), nullptr) << "not uploaded as new";
    // Three tasks: the open occurrence, the completed one and the untouched copy.
    EXPECT_EQ(tasksIn(home.uid).size(), 3u);
}

TEST_F(ExportTest, ExcludedListLosesItsCalendarAndItsUid) {
    const CalCalendar work = makeCalendar("Work");
    // The calendar is removed even though it still holds a task.
    makeTask(work.uid, "Report");
    writeLists(Dict{{"1", list("Work", "NO", {}, work.uid)}});
    calendarsPass();
    EXPECT_FALSE(agent.store().calendarWithUID(work.uid));
    EXPECT_EQ(stored({"lists", "1", "list_uid"}), "<none>");
    EXPECT_TRUE(agent.store().calendars().empty()) << "no calendar made for an excluded list";
    const Value before = root();
    // A second pass finds nothing left to undo and writes nothing.
    calendarsPass();
    EXPECT_EQ(root(), before);
}

TEST_F(ExportTest, ExcludedListLosesItsCalendarWhateverItsTitleNow) {
    CalCalendar work = makeCalendar("Work");
    work.title = "Work (renamed elsewhere)";
    ASSERT_TRUE(agent.store().saveCalendar(work));
    // The excluded list still names the calendar by UID, so the calendar is found by UID even
    // though its title no longer matches.
    writeLists(Dict{{"1", list("Work", "NO", {}, work.uid)}});
    calendarsPass();
    EXPECT_FALSE(agent.store().calendarWithUID(work.uid));
    EXPECT_EQ(stored({"lists", "1", "list_uid"}), "<none>");
}

TEST_F(ExportTest, TitlesMustMatchExactly) {
    struct Case {
        const char* calendar;
        const char* list;
    };
    // Each calendar title differs from the list's name, by case, by a trailing space or in its
    // bytes, and none of them may be taken as the list's calendar.
    for (const Case c :
         {Case{"work", "Work"}, Case{"Work ", "Work"}, Case{"Cafe\xcc\x81", "Caf\xc3\xa9"}}) {
        SCOPED_TRACE(c.calendar);
        // A fresh folder and agent per case, so calendars from earlier cases cannot count.
        testing::TemporaryFolder f;
        testing::AgentFixture a(f.path());
        CalCalendar other = a.store().calendar();
        other.title = c.calendar;
        ASSERT_TRUE(a.store().saveCalendar(other));
        a.database().update(
            [&](Value& r) {
                r.dict()->set("lists", Dict{{"1", list(c.list, "YES")}});
                return true;
            },
            WhenMissing::Create);
        CreateCalendarsFromLists op(a.context());
        op.createCalendarsForLists();
        op.storeUIDForCalendars();
        const auto all = a.store().calendars();
        // Two calendars: the unrelated one and a new one titled exactly as the list.
        ASSERT_EQ(all.size(), 2u);
        const Value r = *a.database().read();
        const std::string uid(r.at({"lists", "1", "list_uid"})->stringOr(""));
        EXPECT_NE(uid, other.uid);
        EXPECT_EQ(a.store().calendarWithUID(uid)->title, c.list);
    }
}

TEST_F(ExportTest, CalendarTitleFollowsTheListsNameAtTheServiceAndOnlyThat) {
    // Linked by an older version, which stored no name to compare with.
    const CalCalendar old = makeCalendar("Errands");
    writeLists(Dict{{"1", list("Shopping", "YES", {}, old.uid)}});
    calendarsPass();
    // The linked calendar is renamed to the list's name and kept, not replaced.
    EXPECT_EQ(agent.store().calendars(), (std::vector<CalCalendar>{{old.uid, "Shopping"}}));
    EXPECT_EQ(stored({"lists", "1", "list_uid"}), old.uid);

    // Renamed elsewhere (another client, the server): still linked, left so.
    CalCalendar renamed{old.uid, "My shopping"};
    ASSERT_TRUE(agent.store().saveCalendar(renamed));
    // The list's name has not changed, so the title set elsewhere stays and the link holds.
    calendarsPass();
    EXPECT_EQ(agent.store().calendars(), std::vector<CalCalendar>{renamed});
    EXPECT_EQ(stored({"lists", "1", "list_uid"}), old.uid);

    // Renamed at the service: the calendar follows.
    agent.database().update([](Value& r) {
        setValueAtPath(r, {"lists", "1", "list_name"}, "Groceries");
        return true;
    });
    calendarsPass();
    EXPECT_EQ(agent.store().calendars(), (std::vector<CalCalendar>{{old.uid, "Groceries"}}));
}

TEST_F(ExportTest, StoringCalendarUidsKeepsWhatThePanelWroteSinceTheLastRead) {
    writeLists(Dict{{"1", list("Work", "YES")}, {"2", list("Home", "YES")}});
    agent.database().read(); // the agent's copy, about to be stale
    // A second ProgramDatabase on the same file writes as the panel would, after the agent's last
    // read.
    ProgramDatabase panel(agent.database().path());
    panel.update([](Value& r) {
        r.dict()->set("sync_interval", 5);
        setValueAtPath(r, {"lists", "2", "sync_list"}, "NO");
        return true;
    });
    // The pass must build on the panel's writes rather than on the stale copy.
    calendarsPass();
    EXPECT_EQ(stored({"lists", "2", "sync_list"}), "NO");
    EXPECT_EQ(*root().get("sync_interval"), Value(5));
    // List 2, excluded by the panel, gets no calendar.
    EXPECT_EQ(calendarsTitled("Home").size(), 0u);
    // List 1's new calendar UID is written beside the panel's changes.
    EXPECT_EQ(stored({"lists", "1", "list_uid"}), calendarsTitled("Work").at(0).uid);
}

// --- task export ---

TEST_F(ExportTest, TimesAreTheServicesInstantsWhateverTheLocalZone) {
    // The local zone is set for this test's scope, so any conversion through local time would show
    // in the results.
    testing::LocalZone berlin;
    struct Case {
        const char* name;
        const char* due;
        const char* completed;
        std::optional<std::time_t> wantDue;
        std::optional<std::time_t> wantCompleted;
    };
    // None of these records has has_due_time or a known account zone, so each due is shown 12
    // hours on from the service's instant, e.g. 2024-03-30T23:00:00Z becomes 11:00 UTC on 31
    // March, the same shift on both sides of each clock change, while completion times are kept
    // exactly; text that is not a valid time gives no date.
    const Case cases[] = {
        // The clocks go forward on 2024-03-31 and back on 2024-10-27 in Berlin.
        {"before spring change", "2024-03-30T23:00:00Z", "", utcTime(2024, 3, 31, 11, 0), {}},
        {"after spring change", "2024-03-31T22:00:00Z", "", utcTime(2024, 4, 1, 10, 0), {}},
        {"autumn change", "2024-10-26T22:00:00Z", "2024-10-27T01:30:00Z",
         utcTime(2024, 10, 27, 10, 0), utcTime(2024, 10, 27, 1, 30)},
        {"summer, done", "2010-05-12T22:00:00Z", "2010-05-13T10:00:00Z",
         utcTime(2010, 5, 13, 10, 0), utcTime(2010, 5, 13, 10, 0)},
        {"no due, open", "", "", {}, {}},
        {"not times", "tomorrow", "2024-13-01T00:00:00Z", {}, {}},
    };
    const CalCalendar work = makeCalendar("Work");
    Dict tasks;
    // One record per case, keyed by the case's name, all in one calendar.
    for (const Case& c : cases)
        tasks.set(c.name, task(c.name, {}, c.due, c.completed));
    writeLists(Dict{{"1", list("Work", "YES", tasks, work.uid)}});
    exportPass();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The exported task is found through the UID the export stored in its record.
        const auto saved =
            agent.store().taskWithUID(stored({"lists", "1", "tasks", c.name, "task_uid"}));
        ASSERT_TRUE(saved);
        EXPECT_EQ(saved->title, c.name);
        EXPECT_EQ(saved->calendarUid, work.uid);
        EXPECT_EQ(saved->dueDate, c.wantDue);
        EXPECT_EQ(saved->completedDate, c.wantCompleted);
        // A task counts as completed exactly when it has a completion date.
        EXPECT_EQ(saved->isCompleted(), c.wantCompleted.has_value());
    }
}

TEST_F(ExportTest, TitleIsTheNameAndEachTag) {
    const CalCalendar work = makeCalendar("Work");
    writeLists(Dict{
        {"1", list("Work", "YES",
                   Dict{{"a", task("Call Bob", {"home", "phone"})}, {"b", task("Milk & eggs")}},
                   work.uid)}});
    exportPass();
    std::set<std::string> titles;
    for (const CalTask& t : tasksIn(work.uid))
        titles.insert(t.title);
    // The title is the name followed by " @tag" for each tag in order; other characters in the
    // name are kept as they are.
    EXPECT_EQ(titles, (std::set<std::string>{"Call Bob @home @phone", "Milk & eggs"}));
}

TEST_F(ExportTest, EntryWithoutUidTakesTheUnheldTaskOfItsTitleInItsCalendar) {
    // A run that stopped between writing the task and storing its UID.
    const CalCalendar work = makeCalendar("Work");
    const CalTask old = makeTask(work.uid, "Report");
    writeLists(Dict{{"1", list("Work", "YES", Dict{{"a", task("Report")}}, work.uid)}});
    exportPass();
    // The existing task is taken over rather than a second one made, and its UID is stored in the
    // record.
    EXPECT_EQ(tasksIn(work.uid), std::vector<CalTask>{old});
    EXPECT_EQ(stored({"lists", "1", "tasks", "a", "task_uid"}), old.uid);
}

TEST_F(ExportTest, ServiceChangesRewriteTheTaskInPlaceKeepingWhatOthersAdded) {
    const CalCalendar work = makeCalendar("Work");
    const CalTask shown = makeTask(work.uid, "Report");
    // Items live at <calendar UID>/<task UID>.ics under the store's root.
    const std::string file = work.uid + "/" + shown.uid + ".ics";
    addToItem(agent.store().root() + "/" + file, "PRIORITY:1\r\nDESCRIPTION:Ask Anna first\r\n");
    // As the agent's cycle does first, the store takes in the other client's change.
    agent.store().readEvents();
    agent.store().collectChanges();
    struct Case {
        const char* name;
        Value record;
        const char* title;
        std::optional<std::time_t> due;
        bool completed;
    };
    // The cases run in order on the same task, each starting from the one before; "reopened" must
    // clear the completion that "completed" set, and "due" shows the same 12-hour shift as above.
    const Case cases[] = {
        {"renamed", task("Final report"), "Final report", {}, false},
        {"retagged", task("Final report", {"office"}), "Final report @office", {}, false},
        {"due", task("Final report", {"office"}, "2010-05-12T22:00:00Z"), "Final report @office",
         utcTime(2010, 5, 13, 10, 0), false},
        {"completed",
         task("Final report", {}, "", "2010-05-13T08:00:00Z"),
         "Final report",
         {},
         true},
        {"reopened", task("Final report"), "Final report", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The other client's priority went to the service (see the watcher).
        Value record = withUid(c.record, shown.uid);
        // The record carries the same priority the other client wrote into the file.
        record.dict()->set("task_priority", "1");
        writeLists(Dict{{"1", list("Work", "YES", Dict{{"a", record}}, work.uid)}});
        exportPass();
        const auto now = tasksIn(work.uid);
        ASSERT_EQ(now.size(), 1u);
        EXPECT_EQ(now[0].uid, shown.uid);
        EXPECT_EQ(now[0].title, c.title);
        EXPECT_EQ(now[0].dueDate, c.due);
        EXPECT_EQ(now[0].isCompleted(), c.completed);
        const std::string text = testing::readText(agent.store().root() + "/" + file);
        // The other client's lines survive each rewrite.
        EXPECT_NE(text.find("PRIORITY:1"), std::string::npos);
        EXPECT_NE(text.find("DESCRIPTION:Ask Anna first"), std::string::npos);
    }
}

TEST_F(ExportTest, PendingCalendarChangesAreNotOverwritten) {
    const CalCalendar work = makeCalendar("Work");
    const CalTask edited = makeTask(work.uid, "Report (edited here)");
    Value pending = withUid(task("Report"), edited.uid);
    // UPDATE marks a change made in the calendar and not yet uploaded, so the export must leave
    // the edited task as it is.
    pending.dict()->set("task_status", "UPDATE");
    writeLists(Dict{{"1", list("Work", "YES", Dict{{"a", pending}}, work.uid)}});
    exportPass();
    EXPECT_EQ(tasksIn(work.uid), std::vector<CalTask>{edited});
}

TEST_F(ExportTest, RecordDeletedInTheCalendarIsNotShownAgain) {
    const CalCalendar work = makeCalendar("Work");
    // The UID names no task in the store, and with DELETE status no new task may be made for it.
    Value deleted = withUid(task("Report"), "gone-uid");
    deleted.dict()->set("task_status", "DELETE");
    writeLists(Dict{{"1", list("Work", "YES", Dict{{"a", deleted}}, work.uid)}});
    exportPass();
    EXPECT_TRUE(tasksIn(work.uid).empty());
}

TEST_F(ExportTest, PresentTaskIsLeftAlone) {
    const CalCalendar work = makeCalendar("Work");
    // The task already shows exactly what the record holds: the title with its tag, and the tag as
    // a category.
    CalTask kept = makeTask(work.uid, "Report @office");
    kept.categories = {"office"};
    ASSERT_TRUE(agent.store().saveTask(kept));
    writeLists(
        Dict{{"1", list("Work", "YES", Dict{{"a", withUid(task("Report", {"office"}), kept.uid)}},
                        work.uid)}});
    const std::string file = agent.store().root() + "/" + work.uid + "/" + kept.uid + ".ics";
    const auto before = fileState(file);
    exportPass();
    EXPECT_EQ(tasksIn(work.uid), std::vector<CalTask>{kept});
    // Compared with nanosecond modification times, so even a rewrite of identical text fails.
    EXPECT_EQ(fileState(file), before) << "an unchanged task is not written again";
}

// What the file says of a record's due, priority and tags, and how
// todoman and khal then read the due.
TEST_F(ExportTest, DueOfADayOrATimePriorityAndTagsShowAsAtTheService) {
    testing::LocalZone berlin;
    const CalCalendar work = makeCalendar("Work");
    struct Case {
        const char* what;
        const char* accountZone; // "" none known
        const char* due;
        const char* hasDueTime; // nullptr: an earlier agent's record
        const char* priority;
        Array tags;
        const char* dueLine;
        std::vector<std::string> otherLines;
    };
    // All-day dues become the date the instant falls on in the account's zone, e.g.
    // 2026-12-16T10:00:00Z is midnight of Dec 17 at UTC+14; with no zone known the instant moves
    // 12 hours on (23:00 Dec 16 → 11:00 Dec 17); timed dues stay in UTC; priorities "1", "2" and
    // "3" give 1, 5 and 9, and "N" gives no line.
    const Case cases[] = {
        {"15:30 on Dec 17 in Berlin",
         "Europe/Berlin",
         "2026-12-17T14:30:00Z",
         "YES",
         "1",
         {"home", "phone"},
         "DUE:20261217T143000Z",
         {"PRIORITY:1", "CATEGORIES:home,phone"}},
        {"Dec 17, a day, in Berlin",
         "Europe/Berlin",
         "2026-12-16T23:00:00Z",
         "NO",
         "2",
         {},
         "DUE;VALUE=DATE:20261217",
         {"PRIORITY:5"}},
        {"Dec 17, a day, at UTC+14",
         "Pacific/Kiritimati",
         "2026-12-16T10:00:00Z",
         "NO",
         "3",
         {"x"},
         "DUE;VALUE=DATE:20261217",
         {"PRIORITY:9", "CATEGORIES:x"}},
        {"Dec 17, a day, at UTC-11",
         "Pacific/Pago_Pago",
         "2026-12-17T11:00:00Z",
         "NO",
         "N",
         {},
         "DUE;VALUE=DATE:20261217",
         {}},
        {"a day, the zone unknown: 12 hours on",
         "",
         "2026-12-16T23:00:00Z",
         "NO",
         "N",
         {},
         "DUE;VALUE=DATE:20261217",
         {}},
        {"an earlier agent's record: as it showed it",
         "Europe/Berlin",
         "2010-05-12T22:00:00Z",
         nullptr,
         "N",
         {},
         "DUE:20100513T100000Z",
         {}},
        {"no due", "Europe/Berlin", "", "NO", "N", {}, "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Value record = task("Report", c.tags, c.due);
        // has_due_time is left out only for the earlier agent's record.
        if (c.hasDueTime != nullptr)
            record.dict()->set("has_due_time", c.hasDueTime);
        record.dict()->set("task_priority", c.priority);
        writeLists(Dict{{"1", list("Work", "YES", Dict{{"a", record}}, work.uid)}});
        // Each case sets or erases the zone itself, so a zone from an earlier case cannot carry
        // over.
        agent.database().update([&](Value& r) {
            if (*c.accountZone != '\0')
                r.dict()->set("account_time_zone", c.accountZone);
            else
                r.dict()->erase("account_time_zone");
            return true;
        });
        exportPass();
        const std::string uid = stored({"lists", "1", "tasks", "a", "task_uid"});
        const std::string file = agent.store().root() + "/" + work.uid + "/" + uid + ".ics";
        const std::string text = testing::readText(file);
        std::vector<std::string> lines;
        // Collects whole lines starting with each name, DUE lines first, then PRIORITY, then
        // CATEGORIES, the order expected is built in.
        for (const char* name : {"DUE", "PRIORITY", "CATEGORIES"}) {
            std::string head = "\n";
            head += name;
            for (std::size_t at = text.find(head); at != std::string::npos;
                 at = text.find(head, at + 1)) {
                const std::size_t start = at + 1;
                const std::string line = text.substr(start, text.find('\r', start) - start);
                // The character after the name must be ':' or ';' (for "\nDUE", size 4, that is
                // index 3 of the line), so a longer property name that merely begins with DUE is
                // not counted.
                if (line[head.size() - 1] == ':' || line[head.size() - 1] == ';')
                    lines.push_back(line);
            }
        }
        std::vector<std::string> expected = c.otherLines;
        // A case with no due line expects no DUE line at all.
        if (*c.dueLine != '\0')
            expected.insert(expected.begin(), c.dueLine);
        EXPECT_EQ(lines, expected) << text;
        const auto before = fileState(file);
        exportPass();
        // The second pass must find the task already shown and leave the file untouched.
        EXPECT_EQ(fileState(file), before) << "shown, it is not written again";
        // The next case's record has no task_uid, so removing this task makes the export create a
        // fresh one.
        agent.store().removeTask(uid);
    }
}

// The notes go into DESCRIPTION when they change at the service; what the
// user wrote there in the meantime stays until then.
TEST_F(ExportTest, NotesShowInTheDescriptionOnlyWhenTheyChange) {
    const CalCalendar work = makeCalendar("Work");
    auto withNotes = [](Array notes) {
        Value record = task("Call mom");
        if (!notes.empty())
            record.dict()->set("task_notes", std::move(notes));
        return record;
    };
    // A note is shown as its title, a newline and its text, with a blank line between notes; an
    // empty title gives the text alone.
    const Value number = Dict{{"id", "1"}, {"title", "Number"}, {"text", "0123 456"}};
    const Value hours = Dict{{"id", "2"}, {"title", ""}, {"text", "after 18:00"}};
    // Rebuilds the record as a new download would, carrying over the task_uid and notes_shown the
    // previous export stored, so the export can tell whether the notes changed since they were
    // last shown.
    auto show = [&](Value record) {
        const std::string uid = stored({"lists", "1", "tasks", "a", "task_uid"});
        if (uid != "<none>")
            record.dict()->set("task_uid", uid);
        const Value before = root();
        if (const Value* noted = before.at({"lists", "1", "tasks", "a", "notes_shown"}))
            record.dict()->set("notes_shown", *noted);
        writeLists(Dict{{"1", list("Work", "YES", Dict{{"a", record}}, work.uid)}});
        exportPass();
        return agent.store().taskWithUID(stored({"lists", "1", "tasks", "a", "task_uid"}));
    };
    // A change made by the user in the calendar.
    auto edit = [&](const std::string& description) {
        CalTask t = *agent.store().taskWithUID(stored({"lists", "1", "tasks", "a", "task_uid"}));
        t.description = description;
        ASSERT_TRUE(agent.store().saveTask(t));
    };
    EXPECT_EQ(show(withNotes({number}))->description, "Number\n0123 456") << "a new task";
    const std::string file = agent.store().root() + "/" + work.uid + "/" +
                             stored({"lists", "1", "tasks", "a", "task_uid"}) + ".ics";
    auto before = fileState(file);
    EXPECT_EQ(show(withNotes({number}))->description, "Number\n0123 456");
    EXPECT_EQ(fileState(file), before) << "the notes as shown: nothing written";

    edit("Mine now");
    before = fileState(file);
    // The notes are the same as last shown, so the user's text stays and nothing is written.
    EXPECT_EQ(show(withNotes({number}))->description, "Mine now") << "not the notes' change";
    EXPECT_EQ(fileState(file), before);
    // The notes changed at the service, so they replace the user's text.
    EXPECT_EQ(show(withNotes({number, hours}))->description, "Number\n0123 456\n\nafter 18:00")
        << "the notes changed at the service";

    // The notes are gone and the description was the notes' text, so it is cleared.
    EXPECT_EQ(show(withNotes({}))->description, "") << "notes gone, and it was corvane's text";
    edit("Written before any note");
    before = fileState(file);
    EXPECT_EQ(show(withNotes({}))->description, "Written before any note");
    EXPECT_EQ(fileState(file), before) << "a task without notes keeps its description";
    // The notes are shown once and then edited by the user, so that their removal below meets the
    // user's text.
    show(withNotes({hours}));
    edit("Mine again");
    EXPECT_EQ(show(withNotes({}))->description, "Mine again")
        << "the notes are gone, but the text is the user's";
}

TEST_F(ExportTest, ExcludedListsTasksAreNotExported) {
    const CalCalendar work = makeCalendar("Work");
    // The list names a calendar, but sync_list "NO" still keeps its tasks out.
    writeLists(Dict{{"1", list("Work", "NO", Dict{{"a", task("Report")}}, work.uid)}});
    exportPass();
    EXPECT_TRUE(tasksIn(work.uid).empty());
    EXPECT_EQ(stored({"lists", "1", "tasks", "a", "task_uid"}), "<none>");
}

TEST_F(ExportTest, RemovesOnlyTasksOfSeriesGoneAtTheServiceAndUploadsTheUsers) {
    const CalCalendar work = makeCalendar("Work");
    const CalCalendar personal = makeCalendar("Personal");
    const CalTask gone = makeTask(work.uid, "Cancelled meeting");
    const CalTask users = makeTask(work.uid, "Made while stopped");
    const CalTask private_ = makeTask(personal.uid, "Dentist");
    // gone_task_uids lists tasks whose series went away at the service; "already-gone" names no
    // task and must not stop the removal.
    Dict entry = *list("Work", "YES", {}, work.uid).dict();
    entry.set("gone_task_uids", Array{Value(gone.uid), Value("already-gone")});
    writeLists(Dict{{"1", std::move(entry)}});
    testing::LogCapture log;
    exportPass();
    EXPECT_FALSE(agent.store().taskWithUID(gone.uid));
    EXPECT_TRUE(log.contains("task deleted from iCal: Cancelled meeting"));
    // A task in the linked calendar held by no record is kept and recorded under its own UID for
    // upload.
    EXPECT_EQ(agent.store().taskWithUID(users.uid), users);
    EXPECT_EQ(stored({"lists", "1", "tasks", users.uid, "task_status"}), "ADD")
        << "the user's task goes to the service as new";
    // A calendar linked to no list is not touched.
    EXPECT_EQ(agent.store().taskWithUID(private_.uid), private_);
    // The list's gone_task_uids is removed once handled, so each UID is acted on once.
    EXPECT_EQ(stored({"lists", "1", "gone_task_uids"}), "<none>") << "each removed once";
    const Value before = root();
    exportPass();
    // The second pass must not record the user's task as new a second time.
    EXPECT_EQ(root(), before) << "the user's task is added once";
}

// The removal pass takes what the export pass before it found records to
// hold only while neither the database nor the store has changed: a task
// the store took in between (here in the place another one left) is the
// user's, whatever record held the task there before.
TEST_F(ExportTest, ATaskTheStoreTookBetweenThePassesIsTheUsers) {
    const CalCalendar work = makeCalendar("Work");
    writeLists(Dict{{"1", list("Work", "YES", Dict{{"a", task("Report")}}, work.uid)}});
    exportPass();
    const std::string report = stored({"lists", "1", "tasks", "a", "task_uid"});
    ASSERT_TRUE(agent.store().taskWithUID(report));
    // The passes are run by hand so the store can change between them.
    AddTasksToiCal op(agent.context());
    op.createTasksIniCal();
    // The report's task goes away and a new one takes its place in the same calendar.
    ASSERT_TRUE(agent.store().removeTask(report));
    const CalTask users = makeTask(work.uid, "Made in the calendar");
    testing::LogCapture log;
    op.removeTasksFromiCalWhenDeleted();
    // The new task is uploaded as the user's, not taken as record a's.
    EXPECT_TRUE(log.contains("a task not made by corvane is added to RTM: Made in the calendar"));
    EXPECT_EQ(stored({"lists", "1", "tasks", users.uid, "task_status"}), "ADD");
}

TEST_F(ExportTest, NoListUidMeansNothingRemoved) {
    const CalCalendar work = makeCalendar("Work");
    const CalTask stray = makeTask(work.uid, "Stray");
    // The list has no list_uid, so no calendar is scanned for tasks to remove.
    writeLists(Dict{{"1", list("Work", "YES")}});
    exportPass();
    EXPECT_TRUE(agent.store().taskWithUID(stray.uid));
}

TEST_F(ExportTest, EveryNewUidReachesTheDatabaseAcrossBatches) {
    const CalCalendar work = makeCalendar("Work");
    // Past the first two batch writes (1,000, then 2,000 more), and a rest.
    const std::size_t count = 3 * AddTasksToiCal::uidBatchSize + 7;
    Dict tasks;
    for (std::size_t i = 0; i < count; ++i) {
        // Appended: "t" + a temporary is a false -Wrestrict of GCC 12 at -O3.
        std::string key("t");
        key += std::to_string(i);
        tasks.set(std::move(key), task("Task " + std::to_string(i)));
    }
    writeLists(Dict{{"1", list("Work", "YES", tasks, work.uid)}});
    exportPass();
    const auto saved = tasksIn(work.uid);
    ASSERT_EQ(saved.size(), count);
    std::set<std::string> uids;
    for (const CalTask& t : saved)
        uids.insert(t.uid);
    const Value r = root();
    // Each record's stored UID must name one of the saved tasks.
    for (const Member& m : *r.at({"lists", "1", "tasks"})->dict())
        EXPECT_EQ(uids.count(std::string(m.value.get("task_uid")->stringOr(""))), 1u) << m.key;
    exportPass();
    // With every UID stored, a second pass finds each task shown and makes none.
    EXPECT_EQ(tasksIn(work.uid), saved) << "a second pass changes nothing";
}

TEST_F(ExportTest, ListWithoutCalendarIsReportedOnceAndExportedOnceItHasOne) {
    writeLists(Dict{{"1", list("Work", "YES", Dict{{"a", task("Report")}, {"b", task("Slides")}},
                               "no-such-calendar")}});
    testing::LogCapture log;
    exportPass();
    // One summary line for the list with its task count, and no error per task.
    EXPECT_TRUE(log.contains("no calendar for the list \"Work\" (1): 2 tasks not shown"));
    EXPECT_FALSE(log.contains("cannot save task"));
    EXPECT_EQ(stored({"lists", "1", "tasks", "a", "task_uid"}), "<none>");
    // The calendars pass gives the list a calendar titled Work; the export then shows both tasks
    // in it.
    calendarsPass();
    exportPass();
    const auto work = calendarsTitled("Work");
    ASSERT_EQ(work.size(), 1u);
    EXPECT_EQ(tasksIn(work[0].uid).size(), 2u);
    const auto report = agent.store().taskWithUID(stored({"lists", "1", "tasks", "a", "task_uid"}));
    ASSERT_TRUE(report);
    EXPECT_EQ(report->title, "Report");
}

// The panel writes while the export runs: between the export's read and its
// write of the new UIDs (here, when the second list turns out to have no
// calendar).
TEST_F(ExportTest, WhatThePanelWritesDuringTheExportIsKept) {
    const CalCalendar work = makeCalendar("Work");
    writeLists(Dict{{"1", list("Work", "YES", Dict{{"a", task("Report")}}, work.uid)},
                    {"2", list("Home", "YES", Dict{{"b", task("Dishes")}}, "no-such-calendar")}});
    ProgramDatabase panel(agent.database().path());
    bool triggered = false;
    bool panelWrote = false;
    // The sink reacts to the first "no calendar for the list" line, which the export logs partway
    // through for list 2, and lets the panel write once at that moment.
    const Log::Sink previous = Log::setSink([&](std::string_view line) {
        if (triggered || line.find("no calendar for the list") == std::string_view::npos)
            return;
        triggered = true;
        panelWrote = panel.update([](Value& r) {
            r.dict()->set("sync_interval", 5);
            // The update's result is setValueAtPath's, so panelWrote records whether the path was
            // set.
            return setValueAtPath(r, {"lists", "2", "sync_list"}, "NO");
        });
    });
    // Only the export step runs; the removal step is not needed here.
    AddTasksToiCal(agent.context()).createTasksIniCal();
    // The earlier sink is restored before the checks, so later logging goes where it went before.
    Log::setSink(previous);
    ASSERT_TRUE(panelWrote);
    EXPECT_EQ(*root().get("sync_interval"), Value(5));
    EXPECT_EQ(stored({"lists", "2", "sync_list"}), "NO");
    // List 2, now excluded by the panel, gets no UID.
    EXPECT_EQ(stored({"lists", "2", "tasks", "b", "task_uid"}), "<none>");
    const auto saved = tasksIn(work.uid);
    ASSERT_EQ(saved.size(), 1u);
    // List 1's new UID is still written, beside the panel's changes.
    EXPECT_EQ(stored({"lists", "1", "tasks", "a", "task_uid"}), saved[0].uid);
}

} // namespace
} // namespace corvane

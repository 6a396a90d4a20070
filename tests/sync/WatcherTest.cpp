/*
 * Tests how UpdateRTMForiCalChanges::tasksChanged turns inserted, changed and deleted calendar
 * tasks into records in the program database's per-list "tasks" dictionaries. Each test builds a
 * WatcherFixture holding a temporary database and calendar store, writes calendar tasks and
 * prepared records, and reports a TaskChanges of inserted, updated and deleted uids in that order.
 * It then reads a list's dictionary back and compares it with what is expected. Records only gain
 * statuses such as ADD, EDIT and DELETE, an "edited" list and fields like "moved_from" or
 * "next_occurrence_uid". Splitting a title into name and tags is checked on its own through
 * CalendarTitle::split.
 */
#include "corvaneHelper/CalendarDateText.h"
#include "corvaneHelper/UpdateRTMForiCalChanges.h"
#include "database/CalendarTitle.h"
#include "database/ProgramDatabase.h"
#include "platform/calendar/CalCalendarStore.h"
#include "platform/calendar/TaskCodec.h"
#include "service/RtmService.h"
#include "tests/calendar/CalendarTestSupport.h"
#include "tests/service/FakeTransport.h"
#include "tests/support/ChildProcess.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

using testing::FakeTransport;
using testing::TemporaryFolder;

const std::time_t may3 = 1777766400; // 2026-05-03T00:00:00Z

// A database with lists "100" (Inbox) and "101" (Work), each tied to a
// calendar of its own, and a third calendar no list holds.
struct WatcherFixture {
    // Declared first, so it exists before the paths below are formed from it and is destroyed
    // after the database and store that live inside it.
    TemporaryFolder folder;
    ProgramDatabase database{folder.path() + "/Corvane.plist"};
    CalCalendarStore store{folder.path() + "/calendars"};
    FakeTransport transport;
    RateLimiter limiter;
    // The token lambda gives the same "token" that the constructor stores under "auth_token".
    RtmService service{transport, limiter, ServiceEndpoints{"http://127.0.0.1:9/", ""},
                       ServiceCredentials{}, [] { return std::string("token"); }};
    // Every call to changed() hands this same context, and so this same database and store, to a
    // fresh UpdateRTMForiCalChanges.
    AgentContext context{database, service, store};
    // These calendars are made while members are still being initialised, which needs store to be
    // declared above them.
    std::string inbox = calendar("Inbox");
    std::string work = calendar("Work");
    // No list is tied to this calendar, so tasks in it have no list to go to.
    std::string elsewhere = calendar("Birthdays");

    // Replaces the whole root with a token and two lists; WhenMissing::Create lets the update make
    // the file the first time.
    explicit WatcherFixture(Dict inboxTasks = {}) {
        Dict lists{
            {"100", Dict{{"list_name", "Inbox"}, {"list_uid", inbox}, {"tasks", inboxTasks}}},
            {"101", Dict{{"list_name", "Work"}, {"list_uid", work}, {"tasks", Dict{}}}}};
        database.update(
            [&](Value& root) {
                root = Dict{{"auth_token", "token"}, {"lists", lists}};
                return true;
            },
            WhenMissing::Create);
    }

    std::string calendar(const std::string& title) {
        // The store supplies the uid, which the list's "list_uid" later refers to.
        CalCalendar c = store.calendar();
        c.title = title;
        store.saveCalendar(c);
        return c.uid;
    }
    // A completed task always gets may3 as its completion date; EXPECT_TRUE marks a failed save
    // but still returns the task.
    CalTask task(const std::string& calendarUid, const std::string& title,
                 std::optional<std::time_t> due = std::nullopt, bool completed = false) {
        CalTask t = store.newTask();
        t.calendarUid = calendarUid;
        t.title = title;
        t.dueDate = due;
        if (completed)
            t.setCompletedDate(may3);
        EXPECT_TRUE(store.saveTask(t));
        return t;
    }
    void changed(TaskChanges changes) { UpdateRTMForiCalChanges(context).tasksChanged(changes); }
    Value tasks(const std::string& list = "100") {
        // Reads through the path lists -> list -> tasks and returns a copy, or an empty Value when
        // any step is missing.
        const Value* t = database.read()->at({"lists", list, "tasks"});
        return t != nullptr ? *t : Value();
    }
};

// A record in step with the service, shown in the calendar by task.
Value uploaded(const std::string& uid, const std::string& name, Array tags = {},
               const std::string& completion = "") {
    // Status OK, a fixed series id and an empty due; name and tags are meant to equal what the
    // calendar title splits into.
    return Dict{{"taskseries_id", "200"},
                {"task_name", name},
                {"task_status", "OK"},
                {"tags", std::move(tags)},
                {"task_date_of_completion", completion},
                {"task_due_date", ""},
                {"task_uid", uid}};
}

// Builds the ADD entry expected for an inserted task; unlike uploaded() it has no taskseries_id.
Value madeEntry(const CalTask& t, const std::string& name, Array tags, std::string due = "",
                const char* priority = "N") {
    // For example, a due of may3 on a task whose dueIsDate is false gives "YES"; an empty due text
    // always gives "NO".
    const bool timed = !due.empty() && !t.dueIsDate;
    return Dict{{"task_name", name},
                {"tags", std::move(tags)},
                {"task_date_of_completion", ""},
                {"task_due_date", std::move(due)},
                {"has_due_time", timed ? "YES" : "NO"},
                {"task_priority", priority},
                {"task_uid", t.uid},
                {"task_status", "ADD"}};
}

TEST(Watcher, SplitsTitlesAtBlankAt) {
    struct Case {
        const char* title;
        const char* name;
        Array tags;
    };
    // Tags come only from trailing words of the form blank, "@", text: "Call Bob @" and "a @b @ c"
    // keep the whole title because their last word is a bare "@". "a @ b @c" yields the single tag
    // "c". A title that is only "@home" keeps it as the name.
    const Case cases[] = {
        {"Call Bob @home @phone", "Call Bob", {"home", "phone"}},
        {"Call Bob", "Call Bob", {}},
        {"Call Bob @", "Call Bob @", {}},
        {"mail@example.org", "mail@example.org", {}},
        {"@home", "@home", {}},
        {"a @b @ c", "a @b @ c", {}},
        {"a @ b @c", "a @ b", {"c"}},
        {"", "", {}},
        // Characters the database cannot hold are dropped.
        {"Ring\x07 bell @ho\x01me", "Ring bell", {"home"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const auto [name, tags] = CalendarTitle::split(c.title);
        EXPECT_EQ(name, c.name);
        // Both sides are wrapped in Value so the tag arrays compare element by element, in order.
        EXPECT_EQ(Value(tags), Value(c.tags));
    }
}

TEST(Watcher, DeletedTaskMarksItsRecordOnly) {
    WatcherFixture f;
    const CalTask kept = f.task(f.inbox, "Keep");
    f.database.update([&](Value& root) {
        Dict& tasks = *mutableValueAtPath(root, {"lists", "100", "tasks"})->dict();
        tasks.set("300", uploaded("gone-uid", "Call Bob"));
        tasks.set("301", uploaded(kept.uid, "Keep"));
        Value noUid = uploaded("", "No calendar task");
        // Without this key the record has nothing to be matched on, so its status must stay OK.
        noUid.dict()->erase("task_uid");
        tasks.set("302", noUid);
        return true;
    });
    // "unknown-uid" matches no record and must add nothing, while the kept record must come back
    // unchanged.
    f.changed({{}, {}, {"gone-uid", "unknown-uid"}});
    const Value tasks = f.tasks();
    EXPECT_EQ(tasks.get("300")->get("task_status")->stringOr(""), "DELETE");
    EXPECT_EQ(*tasks.get("301"), uploaded(kept.uid, "Keep"));
    EXPECT_EQ(tasks.get("302")->get("task_status")->stringOr(""), "OK");
}

TEST(Watcher, InsertedTaskBecomesAnAddEntryOfItsCalendarsList) {
    WatcherFixture f;
    // An untagged due of may3 must reach the entry as CalendarDateText text and set has_due_time
    // by the task's dueIsDate.
    const CalTask bob = f.task(f.inbox, "Call Bob @home @phone", may3);
    const CalTask plain = f.task(f.inbox, "Milk @");
    const CalTask work = f.task(f.work, "Report");
    const CalTask other = f.task(f.elsewhere, "Mum's birthday");
    // "vanished-uid" is not in the store and the "elsewhere" task has no list, so neither may
    // leave an entry.
    f.changed({{bob.uid, plain.uid, work.uid, other.uid, "vanished-uid"}, {}, {}});
    // Entries of inserted tasks are keyed by the calendar task's uid, not by a service id.
    Value expected = Dict{
        {bob.uid, madeEntry(bob, "Call Bob", {"home", "phone"}, CalendarDateText::format(may3))},
        {plain.uid, madeEntry(plain, "Milk @", {})}};
    EXPECT_EQ(f.tasks(), expected);
    EXPECT_EQ(f.tasks("101"), Value(Dict{{work.uid, madeEntry(work, "Report", {})}}));
    const std::string text = CalendarDateText::format(may3);
    // The due text must parse back to the same instant, or the comparison above would only prove
    // that both sides used the same formatter.
    EXPECT_EQ(CalendarDateText::parse(text), may3) << text;
}

// One changed calendar task against its record, from each starting state.
// An uploaded task changed in the calendar stays that record: it takes the
// calendar's values of what changed and lists them to be sent.
TEST(Watcher, ChangedTaskBecomesAnEditOfTheSameRecord) {
    struct Case {
        const char* what;
        const char* status; // of the record under "300"
        const char* completion;
        Array editedBefore;
        const char* title; // the calendar task after the change
        bool completed;
        std::optional<std::time_t> due;
        // Expected: the record's status, what it lists, its name, tags and completion.
        const char* statusAfter;
        Array edited;
        const char* name;
        Array tags;
        const char* completionAfter;
    };
    // "completed and retitled" lists tags too, because "Other" drops the "home" tag. The "pending"
    // cases show that an UPDATE record becomes EDIT, that a new change is appended to an earlier
    // "edited" list, and that a record under DELETE keeps its values and status.
    const Case cases[] = {
        {"retitled",
         "OK",
         "",
         {},
         "Call Rob @home",
         false,
         {},
         "EDIT",
         {"name"},
         "Call Rob",
         {"home"},
         ""},
        {"retagged",
         "OK",
         "",
         {},
         "Call Bob @work @phone",
         false,
         {},
         "EDIT",
         {"tags"},
         "Call Bob",
         {"work", "phone"},
         ""},
        {"due date set",
         "OK",
         "",
         {},
         "Call Bob @home",
         false,
         may3,
         "EDIT",
         {"due"},
         "Call Bob",
         {"home"},
         ""},
        {"completed",
         "OK",
         "",
         {},
         "Call Bob @home",
         true,
         {},
         "EDIT",
         {"completion"},
         "Call Bob",
         {"home"},
         "COMPLETED"},
        {"completed and retitled",
         "OK",
         "",
         {},
         "Other",
         true,
         {},
         "EDIT",
         {"name", "tags", "completion"},
         "Other",
         {},
         "COMPLETED"},
        {"reopened",
         "OK",
         "2026-05-01T08:00:00Z",
         {},
         "Call Bob @home",
         false,
         {},
         "EDIT",
         {"completion"},
         "Call Bob",
         {"home"},
         ""},
        {"completion pending, reopened",
         "UPDATE",
         "COMPLETED",
         {},
         "Call Bob @home",
         false,
         {},
         "EDIT",
         {"completion"},
         "Call Bob",
         {"home"},
         ""},
        {"edit pending, due set too",
         "EDIT",
         "",
         {"tags"},
         "Call Bob @home",
         false,
         may3,
         "EDIT",
         {"tags", "due"},
         "Call Bob",
         {"home"},
         ""},
        {"shows what the record says",
         "OK",
         "",
         {},
         "Call Bob @home",
         false,
         {},
         "OK",
         {},
         "Call Bob",
         {"home"},
         ""},
        {"deletion pending, completed",
         "DELETE",
         "",
         {},
         "Call Rob @home",
         true,
         {},
         "DELETE",
         {},
         "Call Bob",
         {"home"},
         ""},
        {"deletion pending, retitled",
         "DELETE",
         "",
         {},
         "Call Rob @home",
         false,
         {},
         "DELETE",
         {},
         "Call Bob",
         {"home"},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WatcherFixture f;
        CalTask t = f.task(f.inbox, "Call Bob @home");
        // The record starts equal to the calendar title "Call Bob @home", so only the case's own
        // change differs from it.
        Value record = uploaded(t.uid, "Call Bob", {"home"}, c.completion);
        record.dict()->set("task_status", c.status);
        if (!c.editedBefore.empty())
            record.dict()->set("edited", c.editedBefore);
        f.database.update([&](Value& root) {
            mutableValueAtPath(root, {"lists", "100", "tasks"})->dict()->set("300", record);
            return true;
        });
        t.title = c.title;
        t.dueDate = c.due;
        // Passing nullopt clears a completion, which is how the "reopened" cases are made.
        t.setCompletedDate(c.completed ? std::optional<std::time_t>(may3) : std::nullopt);
        ASSERT_TRUE(f.store.saveTask(t));
        f.changed({{}, {t.uid}, {}});
        const Value tasks = f.tasks();
        // The record must be updated in place under "300", never copied to a new key such as the
        // task uid.
        EXPECT_EQ(tasks.dict()->size(), 1u) << "no second record";
        const Value* after = tasks.get("300");
        ASSERT_NE(after, nullptr);
        EXPECT_EQ(after->get("task_status")->stringOr(""), c.statusAfter);
        const Value* edited = after->get("edited");
        EXPECT_EQ(edited != nullptr ? *edited : Value(Array{}), Value(c.edited));
        EXPECT_EQ(after->get("task_name")->stringOr(""), c.name);
        EXPECT_EQ(*after->get("tags"), Value(c.tags));
        EXPECT_EQ(after->get("task_date_of_completion")->stringOr(""), c.completionAfter);
        // A due text is expected only when the record ends as EDIT; the DELETE cases keep the
        // empty due they started with.
        EXPECT_EQ(after->get("task_due_date")->stringOr(""),
                  c.due && std::string(c.statusAfter) == "EDIT" ? CalendarDateText::format(*c.due)
                                                                : "");
        // The series id surviving shows the record still refers to the same item at the service.
        EXPECT_EQ(after->get("taskseries_id")->stringOr(""), "200");
    }
}

// Tags in the title and in the categories, priority, and a due that is a
// day: what an edit in the calendar makes of an uploaded task's record.
TEST(Watcher, CategoriesPriorityAndDueFormAreEditsToo) {
    const std::time_t localMidnight = may3 - 2 * 3600; // Berlin, summer time
    struct Step {
        const char* title;
        std::vector<std::string> categories;
        int priority = 0;
        std::optional<std::time_t> due = std::nullopt;
        bool dueIsDate = false;
        bool completed = false;
    };
    struct Case {
        const char* what;
        // Each step is saved and then reported as its own change, so later steps see the record
        // earlier steps produced.
        std::vector<Step> steps; // each saved and seen in turn
        Array edited;
        Array tags;
        const char* priority;
        const char* hasDueTime; // nullptr: no due
    };
    const std::vector<std::string> shown = {"home", "phone"};
    // Title tags come first, then categories not already present, each once: "@home @x" with
    // {home, phone, y} gives home, x, phone, y. Empty categories are not read as removing tags.
    // Priority 0 stays "N", 1 and 4 give "1", 5 gives "2" and 7 gives "3".
    const Case cases[] = {
        {"a category added",
         {{"Call Bob @home @phone", {"home", "phone", "work"}}},
         {"tags"},
         {"home", "phone", "work"},
         "N",
         nullptr},
        {"a category removed",
         {{"Call Bob @home @phone", {"home"}}},
         {"tags"},
         {"home"},
         "N",
         nullptr},
        {"a category holding a comma is as many tags",
         {{"Call Bob @home @phone", {"home", "phone", "a,b"}}},
         {"tags"},
         {"home", "phone", "a", "b"},
         "N",
         nullptr},
        {"categories in another order",
         {{"Call Bob @home @phone", {"phone", "home"}}},
         {},
         {"home", "phone"},
         "N",
         nullptr},
        {"no categories, as earlier agents wrote it",
         {{"Call Bob @home @phone", {}}},
         {},
         {"home", "phone"},
         "N",
         nullptr},
        {"a title tag removed, the categories as shown",
         {{"Call Bob @home", shown}},
         {"tags"},
         {"home"},
         "N",
         nullptr},
        {"both changed: merged, each once",
         {{"Call Bob @home @x", {"home", "phone", "y"}}},
         {"tags"},
         {"home", "x", "phone", "y"},
         "N",
         nullptr},
        {"the title's tags changed, then the task completed, the categories still old",
         {{"Call Bob @home @work", shown}, {"Call Bob @home @work", shown, 0, {}, false, true}},
         {"tags", "completion"},
         {"home", "work"},
         "N",
         nullptr},
        {"a category added, then the title's tags changed too",
         {{"Call Bob @home @phone", {"home", "phone", "work"}},
          {"Call Bob @home", {"home", "phone", "work"}}},
         {"tags"},
         {"home", "phone", "work"},
         "N",
         nullptr},
        {"high priority",
         {{"Call Bob @home @phone", shown, 1}},
         {"priority"},
         {"home", "phone"},
         "1",
         nullptr},
        {"PRIORITY 4 is high too",
         {{"Call Bob @home @phone", shown, 4}},
         {"priority"},
         {"home", "phone"},
         "1",
         nullptr},
        {"medium",
         {{"Call Bob @home @phone", shown, 5}},
         {"priority"},
         {"home", "phone"},
         "2",
         nullptr},
        {"low",
         {{"Call Bob @home @phone", shown, 7}},
         {"priority"},
         {"home", "phone"},
         "3",
         nullptr},
        {"a due that is a day",
         {{"Call Bob @home @phone", shown, 0, localMidnight, true}},
         {"due"},
         {"home", "phone"},
         "N",
         "NO"},
        {"a due at midnight that is a time",
         {{"Call Bob @home @phone", shown, 0, localMidnight, false}},
         {"due"},
         {"home", "phone"},
         "N",
         "YES"},
    };
    // This object lives across every case of the loop, so each case runs under the same local
    // zone.
    testing::LocalZone berlin;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WatcherFixture f;
        CalTask t = f.task(f.inbox, "Call Bob @home @phone");
        // Categories equal to the title's tags make the starting task agree with its record.
        t.categories = shown;
        ASSERT_TRUE(f.store.saveTask(t));
        Value record = uploaded(t.uid, "Call Bob", {"home", "phone"});
        // Priority "N" and no due time match the task's priority 0 and empty due, so neither
        // counts as an edit.
        record.dict()->set("task_priority", "N");
        record.dict()->set("has_due_time", "NO");
        f.database.update([&](Value& root) {
            mutableValueAtPath(root, {"lists", "100", "tasks"})->dict()->set("300", record);
            return true;
        });
        for (const Step& step : c.steps) {
            t.title = step.title;
            t.categories = step.categories;
            t.priority = step.priority;
            t.dueDate = step.due;
            t.dueIsDate = step.dueIsDate;
            t.setCompletedDate(step.completed ? std::optional<std::time_t>(may3) : std::nullopt);
            ASSERT_TRUE(f.store.saveTask(t));
            f.changed({{}, {t.uid}, {}});
        }
        const Value after = *f.tasks().get("300");
        const Value* edited = after.get("edited");
        EXPECT_EQ(edited != nullptr ? *edited : Value(Array{}), Value(c.edited));
        EXPECT_EQ(*after.get("tags"), Value(c.tags));
        EXPECT_EQ(*after.get("task_priority"), Value(c.priority));
        if (c.hasDueTime != nullptr) {
            EXPECT_EQ(*after.get("has_due_time"), Value(c.hasDueTime));
            // Whether the due is a day or a time, the stored text must parse back to the same
            // local midnight.
            EXPECT_EQ(CalendarDateText::parse(after.get("task_due_date")->stringOr("")),
                      localMidnight);
        }
    }
}

TEST(Watcher, ChangedAddEntryTakesTheCalendarState) {
    struct Case {
        const char* what;
        const char* completionBefore;
        bool dueBefore;
        const char* title;
        bool completed;
        std::optional<std::time_t> due;
        const char* nameAfter;
        Array tagsAfter;
        const char* completionAfter;
    };
    const Case cases[] = {
        {"completed", "", false, "Milk @shop", true, {}, "Milk", {"shop"}, "COMPLETED"},
        {"retitled, retagged",
         "",
         false,
         "Oat milk @store @today",
         false,
         may3,
         "Oat milk",
         {"store", "today"},
         ""},
        {"reopened", "COMPLETED", false, "Milk @shop", false, {}, "Milk", {"shop"}, ""},
        {"due date removed", "", true, "Milk @shop", false, {}, "Milk", {"shop"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WatcherFixture f;
        // The task is first reported as inserted, which leaves an ADD entry keyed by its uid.
        CalTask t = f.task(f.inbox, "Milk @shop", c.dueBefore ? std::optional(may3) : std::nullopt);
        f.changed({{t.uid}, {}, {}});
        f.database.update([&](Value& root) {
            Value* entry = mutableValueAtPath(root, {"lists", "100", "tasks", t.uid});
            // Sets the entry's completion by hand so the "reopened" case starts from a completed
            // entry.
            entry->dict()->set("task_date_of_completion", c.completionBefore);
            return true;
        });
        t.title = c.title;
        t.dueDate = c.due;
        t.setCompletedDate(c.completed ? std::optional<std::time_t>(may3) : std::nullopt);
        ASSERT_TRUE(f.store.saveTask(t));
        f.changed({{}, {t.uid}, {}});
        const Value tasks = f.tasks();
        ASSERT_EQ(tasks.dict()->size(), 1u);
        const Value& entry = *tasks.get(t.uid);
        // An entry not yet sent stays ADD and takes the new values instead of gaining an "edited"
        // list.
        EXPECT_EQ(entry.get("task_status")->stringOr(""), "ADD");
        EXPECT_EQ(entry.get("task_name")->stringOr(""), c.nameAfter);
        EXPECT_EQ(*entry.get("tags"), Value(c.tagsAfter));
        EXPECT_EQ(entry.get("task_date_of_completion")->stringOr(""), c.completionAfter);
        if (c.due)
            EXPECT_EQ(CalendarDateText::parse(entry.get("task_due_date")->stringOr("")), *c.due);
        else
            EXPECT_EQ(entry.get("task_due_date"), nullptr);
    }
}

// The string under key of a record; "<none>" when absent.
std::string text(const Value* record, const char* key) {
    const Value* v = record != nullptr ? record->get(key) : nullptr;
    return v != nullptr ? std::string(v->stringOr("")) : "<none>";
}

TEST(Watcher, TaskMovedToAnotherListsCalendarMovesItsRecord) {
    struct Case {
        const char* name;
        const char* status;    // of the record in Inbox before
        const char* movedFrom; // its "moved_from" before ("" none)
        bool toElsewhere;      // moved to a calendar no list has
        const char* endsIn;
        const char* statusAfter;
        const char* movedFromAfter;
        Array editedAfter;
    };
    // An uploaded record moves to list 101 as EDIT with "moved_from" 100. An ADD record just
    // moves. A record whose "moved_from" already names the target loses both it and its "list"
    // edit. A move to a calendar of no list leaves the record where it was.
    const Case cases[] = {
        {"an uploaded task: moveTo waits", "OK", "", false, "101", "EDIT", "100", {"list"}},
        {"a task not yet added: added to its new list",
         "ADD",
         "",
         false,
         "101",
         "ADD",
         "<none>",
         {}},
        {"moved back where the service has it: nothing to send",
         "EDIT",
         "101",
         false,
         "101",
         "EDIT",
         "<none>",
         {}},
        {"to a calendar of no list: the record stays", "OK", "", true, "100", "OK", "<none>", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WatcherFixture f;
        CalTask t = f.task(f.inbox, "Call Bob @home");
        Value record = uploaded(t.uid, "Call Bob", {"home"});
        record.dict()->set("task_status", c.status);
        // An empty C string in the case means the record has no "moved_from" and no "edited".
        if (*c.movedFrom != '\0') {
            record.dict()->set("moved_from", c.movedFrom);
            record.dict()->set("edited", Array{"list"});
        }
        f.database.update([&](Value& root) {
            mutableValueAtPath(root, {"lists", "100", "tasks"})->dict()->set("300", record);
            return true;
        });
        t.calendarUid = c.toElsewhere ? f.elsewhere : f.work;
        ASSERT_TRUE(f.store.saveTask(t));
        f.changed({{}, {t.uid}, {}});
        // The record must be absent from whichever of the two lists the case does not end in.
        const std::string other = std::string(c.endsIn) == "100" ? "101" : "100";
        EXPECT_EQ(f.tasks(other).get("300"), nullptr) << "in one list only";
        const Value tasks = f.tasks(c.endsIn);
        const Value* after = tasks.get("300");
        ASSERT_NE(after, nullptr);
        EXPECT_EQ(text(after, "task_status"), c.statusAfter);
        EXPECT_EQ(text(after, "moved_from"), c.movedFromAfter);
        EXPECT_EQ(text(after, "taskseries_id"), "200");
        EXPECT_EQ(text(after, "task_uid"), t.uid);
        const Value* edited = after->get("edited");
        EXPECT_EQ(edited != nullptr ? *edited : Value(Array{}), Value(c.editedAfter));
    }
}

TEST(Watcher, CalendarsCopyOfACompletedRepeatingTaskIsNotANewTask) {
    const std::string rule = "FREQ=WEEKLY;INTERVAL=1;BYDAY=MO";
    struct Case {
        const char* name;
        const char* recordRule;
        const char* copyRule;
        const char* copyTitle;
        bool originalCompleted;
        bool taken;
        bool copyFirst = false; // reported in a change before the completion's
    };
    // A copy whose rule has its parts in another order is still taken, so rules are not compared
    // as raw text. A copy counts only when the original completes, the title and rule match, and
    // the record has a rule.
    const Case cases[] = {
        {"completed with its copy: taken", "FREQ=WEEKLY;INTERVAL=1;BYDAY=MO",
         "FREQ=WEEKLY;BYDAY=MO;INTERVAL=1", "Water @home", true, true},
        {"the copy in a change of its own before the completion: taken back",
         "FREQ=WEEKLY;INTERVAL=1;BYDAY=MO", "FREQ=WEEKLY;INTERVAL=1;BYDAY=MO", "Water @home", true,
         true, true},
        {"another rule: a new task", "FREQ=WEEKLY;INTERVAL=1;BYDAY=MO", "FREQ=DAILY", "Water @home",
         true, false},
        {"another title: a new task", "FREQ=WEEKLY;INTERVAL=1;BYDAY=MO",
         "FREQ=WEEKLY;INTERVAL=1;BYDAY=MO", "Water twice @home", true, false},
        {"the original still open: a new task", "FREQ=WEEKLY;INTERVAL=1;BYDAY=MO",
         "FREQ=WEEKLY;INTERVAL=1;BYDAY=MO", "Water @home", false, false},
        {"a series that does not repeat: a new task", "", "FREQ=WEEKLY;INTERVAL=1;BYDAY=MO",
         "Water @home", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WatcherFixture f;
        CalTask original = f.task(f.inbox, "Water @home");
        Value record = uploaded(original.uid, "Water", {"home"});
        if (*c.recordRule != '\0')
            record.dict()->set("rrule", c.recordRule);
        f.database.update([&](Value& root) {
            mutableValueAtPath(root, {"lists", "100", "tasks"})->dict()->set("300", record);
            return true;
        });
        // As todoman does it: the copy written first, then the completion.
        CalTask copy = f.store.newTask();
        copy.calendarUid = f.inbox;
        copy.title = c.copyTitle;
        // The copy is due one week after may3, as a next occurrence of the weekly series would be.
        copy.dueDate = may3 + 7 * 86400;
        copy.rrule = TaskCodec::recurrence(c.copyRule);
        ASSERT_TRUE(f.store.saveTask(copy));
        // Reported alone first, the copy gets its own ADD entry, which the later report of the
        // completion has to remove.
        if (c.copyFirst)
            f.changed({{copy.uid}, {}, {}});
        if (c.originalCompleted)
            original.setCompletedDate(may3);
        ASSERT_TRUE(f.store.saveTask(original));
        if (c.copyFirst)
            f.changed({{}, {original.uid}, {}});
        else
            f.changed({{copy.uid}, {original.uid}, {}});
        const Value tasks = f.tasks();
        const Value* done = tasks.get("300");
        // A taken copy is tied to the completed record through "next_occurrence_uid" and gets no
        // ADD entry of its own.
        EXPECT_EQ(text(done, "next_occurrence_uid"), c.taken ? copy.uid : "<none>");
        EXPECT_EQ(tasks.get(copy.uid) == nullptr, c.taken) << "an ADD record for the copy";
        // Completing the original turns its OK record into an EDIT; an open original leaves it OK.
        EXPECT_EQ(text(done, "task_status"), c.originalCompleted ? "EDIT" : "OK");
    }
}

TEST(Watcher, ChangeOfATaskTheStoreNoLongerHasIsSkipped) {
    WatcherFixture f(Dict{{"300", uploaded("vanished-uid", "Call Bob")}});
    // The uid is reported both as inserted and as changed, yet neither report may alter the
    // existing record.
    f.changed({{"vanished-uid"}, {"vanished-uid"}, {}});
    EXPECT_EQ(f.tasks(), Value(Dict{{"300", uploaded("vanished-uid", "Call Bob")}}));
}

} // namespace
} // namespace corvane

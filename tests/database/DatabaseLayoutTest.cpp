/*
 * Table-driven tests of the database's in-memory helpers: the status transition statusChange and
 * its text round trip, the split of a calendar title into a name and trailing tags, the walk over
 * lists and tasks, ListRecord's accessors and PendingChange::in. sampleRoot builds one small tree
 * that mixes valid records with entries of the wrong type; the walk, list and pending-change tests
 * share it. Every test works on Values alone, with no file involved.
 */
#include "database/CalendarTitle.h"
#include "database/DatabaseWalk.h"
#include "database/ListRecord.h"
#include "database/PendingChange.h"
#include "database/TaskRecord.h"
#include "database/TaskStatus.h"
#include "tests/database/ValuePrinter.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

using enum TaskStatus;
using enum TaskEvent;

// Each case pairs a stored status and an event with the expected action and new status; where the
// action is Keep or Remove, the cases give Other as the status.
TEST(TaskStatusTable, DecidesEachRuleTheProgramsRelyOn) {
    struct Case {
        TaskStatus stored;
        TaskEvent event;
        StatusChange expected;
    };
    // The table pins rules such as: an edited Add stays Add with Refresh; an edited Delete is
    // kept; ServiceLacksTask removes Ok, Edit and Delete records but keeps Add.
    const Case cases[] = {
        // The watcher.
        // An edit of an uploaded task stays that task, whatever waited before.
        {Ok, CalendarEdited, {StatusAction::Set, Edit}},
        {Update, CalendarEdited, {StatusAction::Set, Edit}},
        {Edit, CalendarEdited, {StatusAction::Set, Edit}},
        {Other, CalendarEdited, {StatusAction::Set, Edit}},
        {Add, CalendarEdited, {StatusAction::Refresh, Add}},
        {Delete, CalendarEdited, {StatusAction::Keep, Other}},
        {Add, CalendarDeleted, {StatusAction::Set, Delete}},
        {Edit, CalendarDeleted, {StatusAction::Set, Delete}},
        // The upload.
        {Add, ServiceMadeTask, {StatusAction::Set, Ok}},
        {Add, ServiceMadeTaskToFinish, {StatusAction::Set, Edit}},
        {Ok, ServiceMadeTaskToFinish, {StatusAction::Keep, Other}},
        {Update, ServiceCompletedTask, {StatusAction::Set, Ok}},
        {Edit, ServiceCompletedTask, {StatusAction::Keep, Other}},
        {Edit, ServiceTookEdits, {StatusAction::Set, Ok}},
        {Delete, ServiceTookEdits, {StatusAction::Keep, Other}},
        {Delete, ServiceDeletedTask, {StatusAction::Remove, Other}},
        {Delete, DeletionNeverSent, {StatusAction::Remove, Other}},
        {Ok, DeletionNeverSent, {StatusAction::Keep, Other}},
        // The download keeps what waits for the upload.
        {Ok, ServiceDiffers, {StatusAction::Set, Ok}},
        {Update, ServiceModifiedRecently, {StatusAction::Keep, Other}},
        {Other, ServiceModifiedRecently, {StatusAction::Set, Ok}},
        {Other, ServiceDiffers, {StatusAction::Keep, Other}},
        {Add, ServiceLacksTask, {StatusAction::Keep, Other}},
        {Edit, ServiceDiffers, {StatusAction::Keep, Other}},
        {Edit, ServiceModifiedRecently, {StatusAction::Keep, Other}},
        {Edit, ServiceLacksTask, {StatusAction::Remove, Other}},
        {Delete, ServiceLacksTask, {StatusAction::Remove, Other}},
        {Ok, ServiceLacksTask, {StatusAction::Remove, Other}},
    };
    for (const Case& c : cases) {
        // Events are traced by their integer value, since no text function for them is used here.
        SCOPED_TRACE(std::string(statusText(c.stored)) + " event " +
                     std::to_string(static_cast<int>(c.event)));
        EXPECT_EQ(statusChange(c.stored, c.event), c.expected);
    }
}

// Each of the five named statuses must read back from its own text, and isPending is true for all
// of them except Ok.
TEST(TaskStatusTable, WordsReadBackAndUnknownWordsArePendingNothing) {
    for (const TaskStatus s : {Ok, Add, Update, Delete, Edit}) {
        EXPECT_EQ(statusFromText(statusText(s)), s);
        EXPECT_EQ(isPending(s), s != Ok);
    }
    // The lowercase word does not match, so the match is case-sensitive; unknown and empty text
    // both give Other, which is never pending.
    EXPECT_EQ(statusFromText("ok"), Other);
    EXPECT_EQ(statusFromText(""), Other);
    EXPECT_FALSE(isPending(Other));
    EXPECT_FALSE(isPending(Ok));
    EXPECT_TRUE(isPending(Delete));
}

// split takes tags only from trailing " @word" items; joining the parts again must give back the
// exact title.
TEST(CalendarTitle, JoinsAndSplitsAtTheSeparator) {
    struct Case {
        const char* title;
        const char* name;
        std::vector<std::string> tags;
    };
    const Case cases[] = {
        {"Call Bob @home @phone", "Call Bob", {"home", "phone"}},
        {"Call Bob", "Call Bob", {}},
        {"Mail a@b.c", "Mail a@b.c", {}},
        // Only " @word" items at the end are tags; a word has no blanks and is not empty.
        {"Email bob @ work", "Email bob @ work", {}},
        {"Meet @ 5 @home", "Meet @ 5", {"home"}},
        {"Ask @bob about it", "Ask @bob about it", {}},
        {"Ask @bob about it @work", "Ask @bob about it", {"work"}},
        {"x @", "x @", {}},
        {"x @ @home", "x @", {"home"}},
        {"Mail a @b@c.d", "Mail a", {"b@c.d"}},
        // A title that would leave no name is the name.
        {" @home", " @home", {}},
        {"@home", "@home", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const CalendarTitle::Parts parts = CalendarTitle::split(c.title);
        EXPECT_EQ(parts.name, c.name);
        // The expected tags are wrapped as an Array so they compare with parts.tags as a Value
        // type.
        Array tags(c.tags.begin(), c.tags.end());
        EXPECT_EQ(parts.tags, tags);
        // The split parts are rebuilt into a calendar record, and CalendarTitle::of must join them
        // back to the exact title, including titles with no tags.
        const Value record = TaskRecord::fromCalendar("u", {parts.name, parts.tags, "", ""});
        EXPECT_EQ(CalendarTitle::of(record), c.title) << "the split reads back to the title";
    }
}

// List 1 holds a service record under "10", a calendar record under "uid-a" and a bare string
// under "bad"; list 2 is a string, and list 3 is unsynced with a string where its tasks belong.
Value sampleRoot() {
    return Dict{{"auth_token", "t"},
                {"lists",
                 Dict{{"1", Dict{{"list_name", "Inbox"},
                                 {"tasks",
                                  Dict{{"10", TaskRecord::fromService("100", {"Paid", {}, "", ""})},
                                       {"uid-a", TaskRecord::fromCalendar(
                                                     "uid-a", {"Buy milk", Array{"shop"}, "", ""})},
                                       {"bad", "not a record"}}}}},
                      {"2", "not a list"},
                      {"3", Dict{{"list_name", "Work"}, {"sync_list", "NO"}, {"tasks", "none"}}}}}};
}

// Lists 2 and 3 give nothing because neither yields a tasks dictionary. The string under "bad" is
// still visited, so callers of forEachTask must check each record's type themselves.
TEST(DatabaseWalk, VisitsEveryRecordAndPassesOverEntriesOfTheWrongType) {
    const Value root = sampleRoot();
    std::vector<std::string> seen;
    forEachTask(root, [&](const Member& list, const Member& task) {
        seen.push_back(list.key + "/" + task.key);
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"1/10", "1/bad", "1/uid-a"}));
    // taskAt returns null unless the list, its tasks and the task itself are all dictionaries.
    EXPECT_NE(taskAt(root, "1", "10"), nullptr);
    EXPECT_EQ(taskAt(root, "1", "bad"), nullptr);
    EXPECT_EQ(taskAt(root, "2", "10"), nullptr);
    EXPECT_EQ(taskAt(root, "3", "10"), nullptr);
}

TEST(ListRecord, ReadsItsFieldsAndAFreshListIsSynced) {
    const Value root = sampleRoot();
    const ListRecord work(*root.at({"lists", "3"}));
    ASSERT_NE(work.name(), nullptr);
    EXPECT_EQ(*work.name(), "Work");
    EXPECT_FALSE(work.isSynced());
    // tasks() is null when the tasks field is not a dictionary, here the string "none".
    EXPECT_EQ(work.tasks(), nullptr);
    // A fresh list is synced, has an empty task dictionary and no list uid.
    const Value fresh = ListRecord::make("Shopping");
    EXPECT_EQ(fresh,
              (Value(Dict{{"list_name", "Shopping"}, {"sync_list", "YES"}, {"tasks", Dict{}}})));
    EXPECT_TRUE(ListRecord(fresh).isSynced());
    EXPECT_FALSE(ListRecord(fresh).hasCalendarUid());
}

// Only the record made by fromCalendar is pending, with status Add; the one from fromService is
// not reported.
TEST(PendingChange, CarriesThePendingRecordsWithTheirKeys) {
    const std::vector<PendingChange> pending = PendingChange::in(sampleRoot());
    ASSERT_EQ(pending.size(), 1u);
    const PendingChange& add = pending[0];
    EXPECT_EQ(add.listId, "1");
    EXPECT_EQ(add.taskId, "uid-a");
    EXPECT_EQ(add.status, Add);
    EXPECT_EQ(add.name, "Buy milk");
    EXPECT_EQ(add.tags, std::vector<std::string>{"shop"});
    EXPECT_EQ(add.calendarUid, "uid-a");
    EXPECT_EQ(add.seriesId, "");
    // The completion comes back as an empty string, not as nullopt.
    EXPECT_EQ(add.completion, std::optional<std::string>(""));
    EXPECT_FALSE(add.addSent);
}

} // namespace
} // namespace corvane

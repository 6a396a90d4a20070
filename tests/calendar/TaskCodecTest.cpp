/*
 * Tests the iCalendar task codec by round trip. TaskCodec::write turns a CalTask into VCALENDAR
 * text, either fresh or by rewriting a given text, and TaskCodec::read turns text back into a
 * TaskItem with a kind, a task and a problem. The local helpers unfold the text into logical lines
 * and pick lines by property name, so each test can check exact properties as well as the
 * read-back task. Every write gets the same fixed now, so the written time stamps are predictable.
 * Many expected instants assume local offsets of +1 hour in winter and +2 in summer, which holds
 * while a LocalZone is alive.
 */
#include "platform/calendar/TaskCodec.h"

#include "CalendarTestSupport.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>

namespace corvane {
namespace {

using testing::LocalZone;
using testing::readText;
using testing::utcTime;

// Passed as the clock to every write, so DTSTAMP and LAST-MODIFIED come out as 20240330T091500Z
// and can be compared literally.
const std::time_t now = utcTime(2024, 3, 30, 9, 15);

// The logical lines of an iCalendar text, unfolded, without line ends.
std::vector<std::string> lines(const std::string& text) {
    // Splits on LF and drops a trailing CR, so CRLF and LF texts give the same lines.
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        // The CR is stripped before the fold test, so a continuation line is recognised by its own
        // first character.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // A line starting with a space or tab continues the previous logical line. Only the one
        // fold character is removed: "Kopie" followed by a line "  an die" unfolds to "Kopie an
        // die". A leading blank on the very first line has nothing to join and is kept as a line
        // of its own.
        if (!line.empty() && (line[0] == ' ' || line[0] == '\t') && !out.empty())
            out.back() += line.substr(1);
        else
            out.push_back(line);
        // When no LF remains, end is the text size, so this steps past the end and stops the loop.
        // A final line end therefore adds no empty trailing line.
        start = end + 1;
    }
    return out;
}

// Matching "NAME:" or "NAME;" is a starts-with test, so DUE does not match DURATION. It scans
// every component, so a DESCRIPTION inside a VALARM is returned too.
std::vector<std::string> linesNamed(const std::string& text, const std::string& name) {
    std::vector<std::string> out;
    for (const std::string& line : lines(text))
        if (line.rfind(name + ":", 0) == 0 || line.rfind(name + ";", 0) == 0)
            out.push_back(line);
    return out;
}

// All tasks share one fixed uid. Completion is set through setCompletedDate rather than through
// the fields directly.
CalTask makeTask(std::string title, std::optional<std::time_t> due,
                 std::optional<std::time_t> completed) {
    CalTask task;
    task.uid = "3b0e7f6e-2d7b-4a55-9d1e-0c6f1f7f2a10";
    task.title = std::move(title);
    task.dueDate = due;
    task.setCompletedDate(completed);
    return task;
}

TEST(TaskCodec, NewTasksReadBackAsWrittenInUtcOnly) {
    // The expected DST behaviour below depends on this guard staying alive for the whole test.
    LocalZone berlin;
    const CalTask cases[] = {
        makeTask("Call Bob", std::nullopt, std::nullopt),
        makeTask("Call Bob @home @phone", utcTime(2024, 3, 31, 0, 30), std::nullopt),
        // Either side of the spring and autumn changes in Berlin.
        makeTask("Spring @dst", utcTime(2024, 3, 31, 1, 30), utcTime(2024, 3, 31, 0, 59, 59)),
        makeTask("Autumn", utcTime(2024, 10, 27, 0, 30), utcTime(2024, 10, 27, 1, 30)),
        makeTask("Größere Äpfel für die Küche kaufen, dann das Büro aufräumen — ünd mehr "
                 "Wörter @ärger @日本",
                 utcTime(2031, 1, 1, 12, 0), std::nullopt),
        makeTask("commas, semicolons; a backslash \\ and\na second line", std::nullopt,
                 utcTime(2010, 5, 13, 10, 0)),
        makeTask("", utcTime(1999, 12, 31, 23, 59, 59), std::nullopt),
    };
    for (const CalTask& task : cases) {
        // An empty base text makes write produce a new item rather than rewrite one.
        const std::string text = TaskCodec::write("", task, now);
        const TaskItem item = TaskCodec::read(text);
        ASSERT_EQ(item.kind, TaskItem::Kind::Task) << text;
        // The whole CalTask must compare equal, which covers UTF-8 titles, escaped commas,
        // semicolons and backslashes, embedded newlines and the empty title among the cases above.
        EXPECT_EQ(item.task, task) << text;
        // New items carry no zone definitions. Every time is written as a UTC instant, which the
        // following loop checks through the trailing Z.
        EXPECT_EQ(text.find("TZID"), std::string::npos) << text;
        EXPECT_EQ(text.find("VTIMEZONE"), std::string::npos) << text;
        for (const char* name : {"DUE", "COMPLETED", "DTSTAMP", "LAST-MODIFIED", "CREATED"})
            for (const std::string& line : linesNamed(text, name))
                EXPECT_EQ(line.back(), 'Z') << line;
        // now is 09:15:00 UTC, so exactly one DTSTAMP line with that instant is expected.
        EXPECT_EQ(linesNamed(text, "DTSTAMP"),
                  std::vector<std::string>{"DTSTAMP:20240330T091500Z"});
        EXPECT_EQ(linesNamed(text, "LAST-MODIFIED").size(), 1u);
        // The expected status comes from the case itself: a completed date gives COMPLETED, no
        // date gives NEEDS-ACTION.
        EXPECT_EQ(linesNamed(text, "STATUS"),
                  std::vector<std::string>{task.completedDate ? "STATUS:COMPLETED"
                                                              : "STATUS:NEEDS-ACTION"});
        // Unfolded lines may exceed 75 octets, but 300 is a coarse ceiling against runaway output.
        for (const std::string& line : lines(text))
            EXPECT_LE(line.size(), 75u * 4) << "unfolded line far too long";
    }
}

// What the store sets besides title, due and completion, and a due that is
// a day: each reads back as written.
TEST(TaskCodec, PriorityCategoriesDescriptionAndDatesReadBackAsWritten) {
    LocalZone berlin;
    struct Case {
        const char* what;
        CalTask task;
        // An empty list means only the round trip and the fold limit are checked for that case.
        std::vector<std::string> expectedLines; // of the fields set here
    };
    // Each case starts from the same base task and changes only what its lambda sets.
    auto with = [](std::function<void(CalTask&)> set) {
        CalTask task = makeTask("Call Bob @home", std::nullopt, std::nullopt);
        set(task);
        return task;
    };
    const Case cases[] = {
        {"a day in winter",
         with([](CalTask& t) {
             // 23:00 UTC plus the winter offset of one hour is local midnight of the next day, so
             // the DATE written is the 17th.
             t.dueDate = utcTime(2026, 12, 16, 23, 0);
             t.dueIsDate = true;
         }),
         {"DUE;VALUE=DATE:20261217"}},
        {"a day in summer, two years ahead",
         with([](CalTask& t) {
             // In summer the offset is two hours, so 22:00 UTC is local midnight and the DATE is
             // the 1st of the next month.
             t.dueDate = utcTime(2028, 7, 31, 22, 0);
             t.dueIsDate = true;
         }),
         {"DUE;VALUE=DATE:20280801"}},
        {"the day the clocks go forward",
         with([](CalTask& t) {
             // Local midnight of the change day still falls under winter time, because clocks only
             // move later that night. 23:00 UTC on the 30th is therefore that day's start.
             t.dueDate = utcTime(2024, 3, 30, 23, 0);
             t.dueIsDate = true;
         }),
         {"DUE;VALUE=DATE:20240331"}},
        {"priorities", with([](CalTask& t) { t.priority = 1; }), {"PRIORITY:1"}},
        {"lowest priority", with([](CalTask& t) { t.priority = 9; }), {"PRIORITY:9"}},
        {"categories",
         with([](CalTask& t) {
             t.categories = {"home", "phone"};
         }),
         {"CATEGORIES:home,phone"}},
        {"categories with commas, semicolons, backslashes and other scripts",
         with([](CalTask& t) {
             // Each category is expected on a separate CATEGORIES line. Comma, semicolon and
             // backslash are backslash-escaped, and non-ASCII text passes through as is.
             t.categories = {"a,b", "c;d", "e\\f", "Büro", "日本"};
         }),
         {"CATEGORIES:a\\,b", "CATEGORIES:c\\;d", "CATEGORIES:e\\\\f", "CATEGORIES:Büro",
          "CATEGORIES:日本"}},
        {"many long categories, folded",
         with([](CalTask& t) {
             // Twelve long names with multibyte letters force folding. Only the round trip and the
             // 75-octet limit are checked here.
             for (int i = 0; i < 12; ++i)
                 t.categories.push_back("category-number-" + std::to_string(i) + "-äöü");
         }),
         {}},
        {"a description of several lines",
         with([](CalTask& t) { t.description = "Number: 0123 456\n\nAsk about the garden, too"; }),
         {"DESCRIPTION:Number: 0123 456\\n\\nAsk about the garden\\, too"}},
        {"everything at once",
         with([](CalTask& t) {
             // Without dueIsDate the due is written as a UTC date-time, not a DATE.
             t.dueDate = utcTime(2026, 12, 17, 14, 30);
             t.priority = 5;
             t.categories = {"home"};
             t.description = "Note";
         }),
         {"DUE:20261217T143000Z", "PRIORITY:5", "CATEGORIES:home", "DESCRIPTION:Note"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The text is written fresh here and then fed back in at the end as the base of a rewrite.
        const std::string text = TaskCodec::write("", c.task, now);
        const TaskItem item = TaskCodec::read(text);
        ASSERT_EQ(item.kind, TaskItem::Kind::Task) << text;
        EXPECT_EQ(item.task, c.task) << text;
        std::vector<std::string> set;
        // Lines are gathered in this property order, so expectedLines must list them in the same
        // order.
        for (const char* name : {"DUE", "PRIORITY", "CATEGORIES", "DESCRIPTION"})
            for (const std::string& line : linesNamed(text, name))
                set.push_back(line);
        // Cases with no expected lines skip this check.
        if (!c.expectedLines.empty()) {
            EXPECT_EQ(set, c.expectedLines) << text;
        }
        // Walks physical lines by CRLF. Every line must end in CRLF, including the last, or the
        // assertion fails. Each must be at most 75 octets, the RFC 5545 fold limit.
        for (std::size_t start = 0, end; start < text.size(); start = end + 2) {
            end = text.find("\r\n", start);
            ASSERT_NE(end, std::string::npos);
            EXPECT_LE(end - start, 75u) << text.substr(start, end - start);
        }
        // Written again unchanged, nothing but the time stamps moves.
        EXPECT_EQ(TaskCodec::write(text, c.task, now), text);
    }
}

TEST(TaskCodec, CompletedWithoutDateIsWrittenWithOne) {
    CalTask task = makeTask("Done somehow", std::nullopt, std::nullopt);
    // The completed flag is set with no date, so the writer must supply one.
    task.completed = true;
    const TaskItem item = TaskCodec::read(TaskCodec::write("", task, now));
    EXPECT_TRUE(item.task.isCompleted());
    // The date supplied is the now passed to write.
    EXPECT_EQ(item.task.completedDate, now);
}

TEST(TaskCodec, ReadsDueOfEveryFormAsAnInstant) {
    LocalZone berlin;
    // A zone defined only inside the file, with a constant +05:00 offset, so 12:00 in it is 07:00
    // UTC.
    const std::string fixedZone = "BEGIN:VTIMEZONE\r\nTZID:Fixed+0500\r\nBEGIN:STANDARD\r\n"
                                  "DTSTART:19700101T000000\r\nTZOFFSETFROM:+0500\r\n"
                                  "TZOFFSETTO:+0500\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n";
    struct Case {
        const char* what;
        std::string lines;
        std::string zones;
        std::optional<std::time_t> due;
        // Only the DATE cases set this to true. All others expect a date-time.
        bool isDate = false;
    };
    // Floating times and unknown TZIDs are read in the local zone. For example, 12:00 on a summer
    // day gives 10:00 UTC. DTSTART plus DURATION gives the due, so 08:00Z plus PT2H is 10:00Z. An
    // unreadable DUE value or a missing one leaves the due empty, and the item still reads as a
    // task.
    const Case cases[] = {
        {"UTC", "DUE:20240331T010000Z\r\n", "", utcTime(2024, 3, 31, 1, 0)},
        {"TZID known to libical, first summer hour", "DUE;TZID=Europe/Berlin:20240331T030000\r\n",
         "", utcTime(2024, 3, 31, 1, 0)},
        {"TZID after the autumn change", "DUE;TZID=Europe/Berlin:20241027T120000\r\n", "",
         utcTime(2024, 10, 27, 11, 0)},
        {"TZID from the file's VTIMEZONE", "DUE;TZID=Fixed+0500:20240331T120000\r\n", fixedZone,
         utcTime(2024, 3, 31, 7, 0)},
        {"floating, winter time", "DUE:20240330T120000\r\n", "", utcTime(2024, 3, 30, 11, 0)},
        {"floating, summer time", "DUE:20240331T120000\r\n", "", utcTime(2024, 3, 31, 10, 0)},
        {"unknown TZID reads as local", "DUE;TZID=Nowhere/Special:20240331T120000\r\n", "",
         utcTime(2024, 3, 31, 10, 0)},
        {"DATE: local midnight, winter", "DUE;VALUE=DATE:20240331\r\n", "",
         utcTime(2024, 3, 30, 23, 0), true},
        {"DATE: local midnight, summer", "DUE;VALUE=DATE:20241027\r\n", "",
         utcTime(2024, 10, 26, 22, 0), true},
        {"floating at local midnight is a time", "DUE:20241027T000000\r\n", "",
         utcTime(2024, 10, 26, 22, 0), false},
        {"DTSTART and DURATION", "DTSTART:20240331T080000Z\r\nDURATION:PT2H\r\n", "",
         utcTime(2024, 3, 31, 10, 0)},
        {"unreadable value", "DUE:soon\r\n", "", std::nullopt},
        {"none", "", "", std::nullopt},
    };
    for (const Case& c : cases) {
        // Each case's zones and property lines are spliced into a minimal calendar that already
        // has the UID the reader needs.
        const std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n" + c.zones +
                                 "BEGIN:VTODO\r\nUID:u1\r\nSUMMARY:t\r\n" + c.lines +
                                 "END:VTODO\r\nEND:VCALENDAR\r\n";
        const TaskItem item = TaskCodec::read(text);
        ASSERT_EQ(item.kind, TaskItem::Kind::Task) << c.what;
        EXPECT_EQ(item.task.dueDate, c.due) << c.what;
        EXPECT_EQ(item.task.dueIsDate, c.isDate) << c.what;
    }
}

TEST(TaskCodec, ReadsCompletionFromStatusOrDate) {
    struct Case {
        const char* lines;
        bool completed;
        std::optional<std::time_t> date;
    };
    // Either STATUS:COMPLETED or a COMPLETED date marks the task done, and only the date fills
    // completedDate. CANCELLED does not count as completed.
    const Case cases[] = {
        {"STATUS:NEEDS-ACTION\r\n", false, std::nullopt},
        {"", false, std::nullopt},
        {"STATUS:CANCELLED\r\n", false, std::nullopt},
        {"STATUS:COMPLETED\r\n", true, std::nullopt},
        {"COMPLETED:20240331T013000Z\r\n", true, utcTime(2024, 3, 31, 1, 30)},
        {"STATUS:COMPLETED\r\nCOMPLETED:20240331T013000Z\r\nPERCENT-COMPLETE:100\r\n", true,
         utcTime(2024, 3, 31, 1, 30)},
    };
    for (const Case& c : cases) {
        // taskText is called with extra property lines placed inside the VTODO.
        const TaskItem item = TaskCodec::read(testing::taskText("u", "t", c.lines));
        ASSERT_EQ(item.kind, TaskItem::Kind::Task) << c.lines;
        EXPECT_EQ(item.task.isCompleted(), c.completed) << c.lines;
        EXPECT_EQ(item.task.completedDate, c.date) << c.lines;
    }
}

TEST(TaskCodec, TellsTasksFromOtherItemsAndJunk) {
    using Kind = TaskItem::Kind;
    struct Case {
        const char* what;
        std::string text;
        Kind kind;
    };
    const std::string whole = testing::taskText("u", "t");
    // LF line ends and a missing final line end are accepted. An event is told apart from junk. A
    // truncated text, a VTODO without UID, two calendars in one text, and a VTODO outside a
    // VCALENDAR are all unreadable.
    const Case cases[] = {
        {"a task", whole, Kind::Task},
        {"a task with LF line ends and no final line end",
         "BEGIN:VCALENDAR\nBEGIN:VTODO\nUID:u\nEND:VTODO\nEND:VCALENDAR", Kind::Task},
        {"an event", "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:e\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n",
         Kind::NotATask},
        {"empty", "", Kind::Unreadable},
        {"not iCalendar", "hello world\nnothing to see\n", Kind::Unreadable},
        {"cut short inside the last line", whole.substr(0, whole.size() - 6), Kind::Unreadable},
        {"cut short before END:VTODO", whole.substr(0, whole.find("END:VTODO")), Kind::Unreadable},
        {"a VTODO without UID",
         "BEGIN:VCALENDAR\r\nBEGIN:VTODO\r\nSUMMARY:x\r\nEND:VTODO\r\nEND:VCALENDAR\r\n",
         Kind::Unreadable},
        {"two calendars in one file", whole + whole, Kind::Unreadable},
        {"a bare VTODO", "BEGIN:VTODO\r\nUID:u\r\nEND:VTODO\r\n", Kind::Unreadable},
    };
    for (const Case& c : cases) {
        const TaskItem item = TaskCodec::read(c.text);
        EXPECT_EQ(item.kind, c.kind) << c.what;
        // Only a Task has an empty problem. NotATask and Unreadable items both carry one.
        EXPECT_EQ(item.problem.empty(), c.kind == Kind::Task) << c.what;
    }
}

class ForeignItem : public ::testing::Test {
  protected:
    LocalZone berlin;
    // The fixture is read once per test through the constructor. It holds a TZID due, an
    // IN-PROCESS status, a VALARM, a folded DESCRIPTION and properties this codec does not know.
    const std::string original = readText(CALENDAR_FIXTURES "/foreign-task.ics");
    // The lines a rewrite may change.
    const std::vector<std::string> ours = {"SUMMARY", "DUE",          "DURATION",
                                           "STATUS",  "COMPLETED",    "PERCENT-COMPLETE",
                                           "DTSTAMP", "LAST-MODIFIED"};

    // The same starts-with test as linesNamed, applied to every name in ours.
    bool isOurs(const std::string& line) const {
        return std::any_of(ours.begin(), ours.end(), [&](const std::string& name) {
            return line.rfind(name + ":", 0) == 0 || line.rfind(name + ";", 0) == 0;
        });
    }
    // Every line the store does not set, in order; the VALARM's DESCRIPTION
    // included, since only the VTODO's own properties are rewritten.
    std::vector<std::string> foreignLines(const std::string& text) const {
        std::vector<std::string> out;
        bool inAlarm = false;
        for (const std::string& line : lines(text)) {
            // inAlarm turns true at BEGIN:VALARM and stays true through the lines before
            // END:VALARM. The END line itself is false again, but it is kept anyway because it is
            // not one of ours.
            inAlarm = (inAlarm || line == "BEGIN:VALARM") && line != "END:VALARM";
            if (inAlarm || !isOurs(line))
                out.push_back(line);
        }
        return out;
    }
};

TEST_F(ForeignItem, ReadsAsTheOtherProgramMeantIt) {
    const TaskItem item = TaskCodec::read(original);
    ASSERT_EQ(item.kind, TaskItem::Kind::Task);
    EXPECT_EQ(item.task.uid, "4A3F2C1E-77B0-4C7E-9E1A-0F1D2C3B4A59");
    EXPECT_EQ(item.task.title, "Steuererklärung abgeben @büro");
    // The fixture's DUE is 12:00 Europe/Berlin in summer time, which is 10:00 UTC.
    EXPECT_EQ(item.task.dueDate, utcTime(2024, 3, 31, 10, 0));
    EXPECT_FALSE(item.task.dueIsDate);
    EXPECT_FALSE(item.task.isCompleted());
    EXPECT_EQ(item.task.priority, 1);
    EXPECT_EQ(item.task.categories, (std::vector<std::string>{"Büro", "Steuern"}));
    // The folded DESCRIPTION is unfolded and its escaped newline decoded.
    EXPECT_EQ(item.task.description, "Belege im Ordner, zweites Fach.\nDanach ablegen und die "
                                     "Kopie an die Steuerberaterin schicken.");
}

TEST_F(ForeignItem, ChangedPriorityCategoriesAndDescriptionReplaceOnlyTheirLines) {
    CalTask task = TaskCodec::read(original).task;
    task.priority = 5;
    task.categories = {"Büro"};
    task.description = "Neu";
    // The fixture is the base, so this is a rewrite rather than a fresh write.
    const std::string changed = TaskCodec::write(original, task, now);
    EXPECT_EQ(linesNamed(changed, "PRIORITY"), std::vector<std::string>{"PRIORITY:5"});
    EXPECT_EQ(linesNamed(changed, "CATEGORIES"), std::vector<std::string>{"CATEGORIES:Büro"});
    // The VALARM's DESCRIPTION is the alarm's own.
    EXPECT_EQ(linesNamed(changed, "DESCRIPTION"),
              (std::vector<std::string>{"DESCRIPTION:Neu", "DESCRIPTION:Reminder"}));
    // A property with unknown parameters must survive verbatim, line end included.
    EXPECT_NE(changed.find("X-OTHER-CLIENT-FLAG;X-SOURCE=sync;MODE=strict:keep me\r\n"),
              std::string::npos);
    EXPECT_EQ(TaskCodec::read(changed).task, task);

    // A priority of 0, no categories and an empty description each remove their VTODO line on
    // rewrite.
    task.priority = 0;
    task.categories.clear();
    task.description.clear();
    const std::string cleared = TaskCodec::write(changed, task, now);
    EXPECT_TRUE(linesNamed(cleared, "PRIORITY").empty());
    EXPECT_TRUE(linesNamed(cleared, "CATEGORIES").empty());
    EXPECT_EQ(linesNamed(cleared, "DESCRIPTION"), std::vector<std::string>{"DESCRIPTION:Reminder"});
    EXPECT_EQ(TaskCodec::read(cleared).task, task);
}

TEST(TaskCodec, CategoriesInSeveralLinesAndOutOfRangePriorityRead) {
    const TaskItem item = TaskCodec::read(
        testing::taskText("u", "t", "CATEGORIES:a,b\\,c\r\nCATEGORIES:d\r\nPRIORITY:12\r\n"));
    ASSERT_EQ(item.kind, TaskItem::Kind::Task);
    EXPECT_EQ(item.task.categories, (std::vector<std::string>{"a", "b,c", "d"}));
    EXPECT_EQ(item.task.priority, 0) << "not a priority";
    // Told what it already says, nothing is rewritten but the time stamps.
    const std::string text = testing::taskText(
        "u", "t", "CATEGORIES:a,b\\,c\r\nCATEGORIES:d\r\nDUE;VALUE=DATE:20240331\r\n");
    // Writing back the task just read keeps both CATEGORIES lines and the DATE-valued DUE in their
    // original form.
    const std::string again = TaskCodec::write(text, TaskCodec::read(text).task, now);
    EXPECT_EQ(linesNamed(again, "CATEGORIES"),
              (std::vector<std::string>{"CATEGORIES:a,b\\,c", "CATEGORIES:d"}));
    EXPECT_EQ(linesNamed(again, "DUE"), std::vector<std::string>{"DUE;VALUE=DATE:20240331"});
}

TEST_F(ForeignItem, RewriteKeepsEveryLineItDoesNotSet) {
    CalTask task = TaskCodec::read(original).task;
    task.title = "Steuererklärung abgeben @büro @2024";
    task.setCompletedDate(utcTime(2024, 3, 30, 17, 0));
    // The title and completion change, while the due instant stays.
    const std::string written = TaskCodec::write(original, task, now);

    // Byte for byte: the CRLF line ends and the folded DESCRIPTION survive.
    EXPECT_NE(written.find("Kopie\r\n  an die Steuerberaterin"), std::string::npos);
    EXPECT_NE(written.find("X-OTHER-CLIENT-FLAG;X-SOURCE=sync;MODE=strict:keep me\r\n"),
              std::string::npos);
    EXPECT_NE(written.find("FOO-BAR-UNKNOWN:an IANA-style"), std::string::npos);
    // libical marks properties it could not parse with X-LIC-ERROR. None may leak into the written
    // text.
    EXPECT_EQ(written.find("X-LIC-ERROR"), std::string::npos);
    // Only the properties listed in ours may differ. The VALARM and every other line must match in
    // content and order.
    EXPECT_EQ(foreignLines(written), foreignLines(original));
    // The due instant did not change, so its TZID form stays.
    EXPECT_EQ(linesNamed(written, "DUE"),
              std::vector<std::string>{"DUE;TZID=Europe/Berlin:20240331T120000"});
    // Completing sets all three lines together: STATUS, the COMPLETED instant in UTC, and
    // PERCENT-COMPLETE of 100.
    EXPECT_EQ(linesNamed(written, "STATUS"), std::vector<std::string>{"STATUS:COMPLETED"});
    EXPECT_EQ(linesNamed(written, "COMPLETED"),
              std::vector<std::string>{"COMPLETED:20240330T170000Z"});
    EXPECT_EQ(linesNamed(written, "PERCENT-COMPLETE"),
              std::vector<std::string>{"PERCENT-COMPLETE:100"});
    // LAST-MODIFIED is refreshed to now even in a rewrite.
    EXPECT_EQ(linesNamed(written, "LAST-MODIFIED"),
              std::vector<std::string>{"LAST-MODIFIED:20240330T091500Z"});
    EXPECT_EQ(TaskCodec::read(written).task, task);
}

TEST_F(ForeignItem, ChangedDueIsWrittenInUtcAndReopeningUndoesCompletion) {
    CalTask task = TaskCodec::read(original).task;
    // This first write marks the task done. The second write below starts from that output, not
    // from the fixture.
    task.setCompletedDate(utcTime(2024, 3, 30, 17, 0));
    const std::string done = TaskCodec::write(original, task, now);
    task.dueDate = utcTime(2024, 4, 2, 16, 0);
    task.setCompletedDate(std::nullopt);
    const std::string reopened = TaskCodec::write(done, task, now);

    // A moved due loses its TZID form and is written as UTC.
    EXPECT_EQ(linesNamed(reopened, "DUE"), std::vector<std::string>{"DUE:20240402T160000Z"});
    // Reopening a completed task gives NEEDS-ACTION and drops COMPLETED and PERCENT-COMPLETE,
    // unlike an open task, whose own status is kept.
    EXPECT_EQ(linesNamed(reopened, "STATUS"), std::vector<std::string>{"STATUS:NEEDS-ACTION"});
    EXPECT_TRUE(linesNamed(reopened, "COMPLETED").empty());
    EXPECT_TRUE(linesNamed(reopened, "PERCENT-COMPLETE").empty());
    // Another program's zone stays for the properties that still use it.
    const auto starts = linesNamed(reopened, "DTSTART");
    // The fixture's DTSTART still refers to the Berlin zone, so that zone definition must remain
    // in the file.
    EXPECT_NE(std::find(starts.begin(), starts.end(), "DTSTART;TZID=Europe/Berlin:20240329T090000"),
              starts.end());
    EXPECT_NE(reopened.find("BEGIN:VTIMEZONE"), std::string::npos);
    EXPECT_EQ(foreignLines(reopened), foreignLines(original));
    EXPECT_EQ(TaskCodec::read(reopened).task, task);
}

TEST_F(ForeignItem, AnOpenTaskKeepsItsOwnOpenStatus) {
    CalTask task = TaskCodec::read(original).task;
    task.title = "Renamed";
    const std::string written = TaskCodec::write(original, task, now);
    // Only the title changed, so the foreign IN-PROCESS status and its 40 percent stay.
    EXPECT_EQ(linesNamed(written, "STATUS"), std::vector<std::string>{"STATUS:IN-PROCESS"});
    EXPECT_EQ(linesNamed(written, "PERCENT-COMPLETE"),
              std::vector<std::string>{"PERCENT-COMPLETE:40"});
    EXPECT_EQ(linesNamed(written, "SUMMARY"), std::vector<std::string>{"SUMMARY:Renamed"});
}

TEST(TaskCodec, RecurringItemIsReadAndRewrittenThroughItsMaster) {
    const std::string original = readText(CALENDAR_FIXTURES "/recurring-task.ics");
    const TaskItem item = TaskCodec::read(original);
    ASSERT_EQ(item.kind, TaskItem::Kind::Task);
    EXPECT_EQ(item.task.title, "Water the plants");
    // The task is taken from the master component, whose due is 09:00 UTC.
    EXPECT_EQ(item.task.dueDate, utcTime(2024, 3, 3, 9, 0));

    CalTask task = item.task;
    task.title = "Water the plants and the garden";
    const std::string written = TaskCodec::write(original, task, now);
    // The overridden instance keeps its own SUMMARY. Only the master's line takes the new title.
    EXPECT_EQ(linesNamed(written, "SUMMARY"),
              (std::vector<std::string>{"SUMMARY:Water the plants (moved this once)",
                                        "SUMMARY:Water the plants and the garden"}));
    // The fixture uses LF line ends, and a rewrite keeps that style.
    EXPECT_EQ(written.find("\r\n"), std::string::npos) << "LF file got CRLF lines";
    EXPECT_EQ(TaskCodec::read(written).task, task);
}

TEST(TaskCodec, RepeatRuleIsReadAsOneSpellingAndItsLineKeptUntilTheRuleChanges) {
    const std::string original = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:x\r\nBEGIN:VTODO\r\n"
                                 "UID:w\r\nSUMMARY:Water\r\nDUE:20270104T090000Z\r\n"
                                 "RRULE:INTERVAL=1;BYDAY=MO;FREQ=WEEKLY\r\n"
                                 "END:VTODO\r\nEND:VCALENDAR\r\n";
    const CalTask read = TaskCodec::read(original).task;
    // Reading normalises the rule, so the stored spelling with INTERVAL=1 first compares equal to
    // recurrence of the shorter, reordered form.
    EXPECT_EQ(read.rrule, TaskCodec::recurrence("FREQ=WEEKLY;BYDAY=MO"));
    EXPECT_FALSE(read.rrule.empty());
    struct Case {
        const char* what;
        std::string rrule; // given to the writer
        std::vector<std::string> lines;
    };
    // An unchanged rule keeps the original line as written. A different rule is written in its
    // given spelling. An empty rule removes the line.
    const Case cases[] = {
        {"the same rule: the line as it was",
         read.rrule,
         {"RRULE:INTERVAL=1;BYDAY=MO;FREQ=WEEKLY"}},
        {"another rule replaces it",
         TaskCodec::recurrence("FREQ=DAILY;COUNT=3"),
         {"RRULE:FREQ=DAILY;COUNT=3"}},
        {"no rule removes it", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CalTask task = read;
        task.rrule = c.rrule;
        const std::string written = TaskCodec::write(original, task, now);
        EXPECT_EQ(linesNamed(written, "RRULE"), c.lines);
        // Reading back yields exactly the rule given to the writer, including the empty string
        // when the line was removed.
        EXPECT_EQ(TaskCodec::read(written).task.rrule, c.rrule);
    }
    CalTask fresh = makeTask("Water", utcTime(2027, 1, 4, 9, 0), std::nullopt);
    fresh.rrule = TaskCodec::recurrence("FREQ=WEEKLY;INTERVAL=2");
    EXPECT_EQ(linesNamed(TaskCodec::write("", fresh, now), "RRULE"),
              (std::vector<std::string>{"RRULE:FREQ=WEEKLY;INTERVAL=2"}));
    // recurrence returns an empty string for text that is not a rule, and for empty input.
    EXPECT_EQ(TaskCodec::recurrence("every monday"), "") << "not a rule";
    EXPECT_EQ(TaskCodec::recurrence(""), "");
}

// The store keeps what a write reads back as its picture of the file, so it
// must be exactly what reading the file gives: a difference would rewrite the
// task at every start.
TEST(TaskCodec, AWriteKnowsWhatItsTextReadsBackAs) {
    LocalZone berlin;
    const std::string foreign = readText(CALENDAR_FIXTURES "/foreign-task.ics");
    const std::string recurring = readText(CALENDAR_FIXTURES "/recurring-task.ics");
    const std::string cancelled =
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:x\r\nBEGIN:VTODO\r\nUID:c\r\nSUMMARY:Old\r\n"
        "STATUS:CANCELLED\r\nPRIORITY:12\r\nDTSTART:20240401T080000Z\r\nDURATION:PT2H\r\n"
        "END:VTODO\r\nEND:VCALENDAR\r\n";
    const std::string completed = "BEGIN:VCALENDAR\nVERSION:2.0\nPRODID:x\nBEGIN:VTODO\nUID:d\n"
                                  "SUMMARY:Done\nSTATUS:COMPLETED\nPERCENT-COMPLETE:100\n"
                                  "COMPLETED:20240301T100000Z\nEND:VTODO\nEND:VCALENDAR\n";
    struct Case {
        const char* what;
        std::string base;
        std::function<void(CalTask&)> change;
    };
    // Seventy ASCII bytes are followed by multibyte characters, so folds land among UTF-8
    // sequences, and the round trip must hold wherever a fold falls.
    const std::string longTitle = std::string(70, 'x') + "äöü€😀 and on " + std::string(80, 'y');
    const Case cases[] = {
        {"a new task", "", [](CalTask&) {}},
        {"a title with non-ASCII text folded inside its characters", "",
         [&](CalTask& t) { t.title = longTitle; }},
        {"a title with what iCalendar escapes", "",
         [](CalTask& t) { t.title = R"(Milk, eggs; flour \ sugar "now")"; }},
        {"a title with a line break, a tab and a carriage return", "",
         [](CalTask& t) { t.title = "two\nlines\tand\r a return"; }},
        {"a title that is not UTF-8", "", [](CalTask& t) { t.title = "caf\xe9 \xff"; }},
        {"an empty title", "", [](CalTask& t) { t.title.clear(); }},
        {"a due day given by an instant after midnight", "",
         [](CalTask& t) {
             // 13:00 UTC is not a local midnight, so the returned task must reflect whatever day
             // the writer settles on.
             t.dueDate = utcTime(2024, 3, 31, 13, 0);
             t.dueIsDate = true;
         }},
        {"a due day on the night clocks go forward", "",
         [](CalTask& t) {
             t.dueDate = utcTime(2024, 3, 30, 23, 0);
             t.dueIsDate = true;
         }},
        {"a due before 1970", "", [](CalTask& t) { t.dueDate = utcTime(1969, 7, 20, 20, 17); }},
        {"a day flag without a due", "", [](CalTask& t) { t.dueIsDate = true; }},
        {"completed without a date", "", [](CalTask& t) { t.completed = true; }},
        {"completed with a date", "",
         [](CalTask& t) { t.setCompletedDate(utcTime(2024, 3, 1, 8, 0)); }},
        {"priorities in and out of range", "", [](CalTask& t) { t.priority = 12; }},
        {"a negative priority", "", [](CalTask& t) { t.priority = -3; }},
        {"categories with empty ones and what must be escaped", "",
         [](CalTask& t) { t.categories = {"", "home", "a,b", "semi;colon", "back\\slash", ""}; }},
        {"a category with a line break", "", [](CalTask& t) { t.categories = {"two\nlines"}; }},
        {"a description of several lines", "",
         [](CalTask& t) { t.description = "Line one\nLine two, with; marks\n\nThree"; }},
        {"a repeat rule in another spelling", "",
         [](CalTask& t) { t.rrule = "INTERVAL=2;FREQ=WEEKLY;BYDAY=MO,WE"; }},
        {"a repeat rule libical cannot read", "", [](CalTask& t) { t.rrule = "FREQ=SOMETIMES"; }},
        {"another program's task, its title changed", foreign,
         [](CalTask& t) { t.title = "Steuererklärung erledigt"; }},
        {"another program's task, nothing changed", foreign, [](CalTask&) {}},
        {"another program's task completed and its due moved", foreign,
         [](CalTask& t) {
             t.completed = true;
             t.dueDate = utcTime(2024, 4, 2, 0, 0);
         }},
        {"a recurring task's master, reopened", recurring,
         [](CalTask& t) { t.setCompletedDate(std::nullopt); }},
        {"a cancelled task with a duration, its due taken away", cancelled,
         [](CalTask& t) { t.dueDate.reset(); }},
        {"a cancelled task with a duration, left as it is", cancelled, [](CalTask&) {}},
        {"a completed task reopened, with LF line ends", completed,
         [](CalTask& t) { t.setCompletedDate(std::nullopt); }},
        {"a completed task kept completed without its date", completed,
         [](CalTask& t) { t.completedDate.reset(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cases with no base start from a fresh task. Otherwise the task is what reading the base
        // gives.
        CalTask task = c.base.empty() ? makeTask("Call Bob", std::nullopt, std::nullopt)
                                      : TaskCodec::read(c.base).task;
        // The read copy below is given the same calendarUid before comparing, so this field is
        // left out of what the text must reproduce.
        task.calendarUid = "work";
        c.change(task);
        const TaskCodec::Written written = TaskCodec::writeItem(c.base, task, now);
        // writeItem must produce the same text as write, given the same base, task and now.
        EXPECT_EQ(written.text, TaskCodec::write(c.base, task, now));
        const TaskItem item = TaskCodec::read(written.text);
        ASSERT_EQ(item.kind, TaskItem::Kind::Task);
        CalTask read = item.task;
        read.calendarUid = "work";
        // The task writeItem reports must equal the task read back from its own text, field for
        // field.
        EXPECT_EQ(written.task, read);
    }
}

} // namespace
} // namespace corvane

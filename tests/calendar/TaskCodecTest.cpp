#include "platform/calendar/TaskCodec.h"

#include "CalendarTestSupport.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace corvane {
namespace {

using testing::LocalZone;
using testing::readText;
using testing::utcTime;

const std::time_t now = utcTime(2024, 3, 30, 9, 15);

// The logical lines of an iCalendar text, unfolded, without line ends.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty() && (line[0] == ' ' || line[0] == '\t') && !out.empty())
            out.back() += line.substr(1);
        else
            out.push_back(line);
        start = end + 1;
    }
    return out;
}

std::vector<std::string> linesNamed(const std::string& text, const std::string& name) {
    std::vector<std::string> out;
    for (const std::string& line : lines(text))
        if (line.rfind(name + ":", 0) == 0 || line.rfind(name + ";", 0) == 0)
            out.push_back(line);
    return out;
}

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
        const std::string text = TaskCodec::write("", task, now);
        const TaskItem item = TaskCodec::read(text);
        ASSERT_EQ(item.kind, TaskItem::Kind::Task) << text;
        EXPECT_EQ(item.task, task) << text;
        EXPECT_EQ(text.find("TZID"), std::string::npos) << text;
        EXPECT_EQ(text.find("VTIMEZONE"), std::string::npos) << text;
        for (const char* name : {"DUE", "COMPLETED", "DTSTAMP", "LAST-MODIFIED", "CREATED"})
            for (const std::string& line : linesNamed(text, name))
                EXPECT_EQ(line.back(), 'Z') << line;
        EXPECT_EQ(linesNamed(text, "DTSTAMP"),
                  std::vector<std::string>{"DTSTAMP:20240330T091500Z"});
        EXPECT_EQ(linesNamed(text, "LAST-MODIFIED").size(), 1u);
        EXPECT_EQ(linesNamed(text, "STATUS"),
                  std::vector<std::string>{task.completedDate ? "STATUS:COMPLETED"
                                                              : "STATUS:NEEDS-ACTION"});
        for (const std::string& line : lines(text))
            EXPECT_LE(line.size(), 75u * 4) << "unfolded line far too long";
    }
}

TEST(TaskCodec, CompletedWithoutDateIsWrittenWithOne) {
    CalTask task = makeTask("Done somehow", std::nullopt, std::nullopt);
    task.completed = true;
    const TaskItem item = TaskCodec::read(TaskCodec::write("", task, now));
    EXPECT_TRUE(item.task.isCompleted());
    EXPECT_EQ(item.task.completedDate, now);
}

TEST(TaskCodec, ReadsDueOfEveryFormAsAnInstant) {
    LocalZone berlin;
    const std::string fixedZone = "BEGIN:VTIMEZONE\r\nTZID:Fixed+0500\r\nBEGIN:STANDARD\r\n"
                                  "DTSTART:19700101T000000\r\nTZOFFSETFROM:+0500\r\n"
                                  "TZOFFSETTO:+0500\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n";
    struct Case {
        const char* what;
        std::string lines;
        std::string zones;
        std::optional<std::time_t> due;
    };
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
         utcTime(2024, 3, 30, 23, 0)},
        {"DATE: local midnight, summer", "DUE;VALUE=DATE:20241027\r\n", "",
         utcTime(2024, 10, 26, 22, 0)},
        {"DTSTART and DURATION", "DTSTART:20240331T080000Z\r\nDURATION:PT2H\r\n", "",
         utcTime(2024, 3, 31, 10, 0)},
        {"unreadable value", "DUE:soon\r\n", "", std::nullopt},
        {"none", "", "", std::nullopt},
    };
    for (const Case& c : cases) {
        const std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n" + c.zones +
                                 "BEGIN:VTODO\r\nUID:u1\r\nSUMMARY:t\r\n" + c.lines +
                                 "END:VTODO\r\nEND:VCALENDAR\r\n";
        const TaskItem item = TaskCodec::read(text);
        ASSERT_EQ(item.kind, TaskItem::Kind::Task) << c.what;
        EXPECT_EQ(item.task.dueDate, c.due) << c.what;
    }
}

TEST(TaskCodec, ReadsCompletionFromStatusOrDate) {
    struct Case {
        const char* lines;
        bool completed;
        std::optional<std::time_t> date;
    };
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
        EXPECT_EQ(item.problem.empty(), c.kind == Kind::Task) << c.what;
    }
}

class ForeignItem : public ::testing::Test {
  protected:
    LocalZone berlin;
    const std::string original = readText(CALENDAR_FIXTURES "/foreign-task.ics");
    // The lines a rewrite may change.
    const std::vector<std::string> ours = {"SUMMARY", "DUE",          "DURATION",
                                           "STATUS",  "COMPLETED",    "PERCENT-COMPLETE",
                                           "DTSTAMP", "LAST-MODIFIED"};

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
    EXPECT_EQ(item.task.dueDate, utcTime(2024, 3, 31, 10, 0));
    EXPECT_FALSE(item.task.isCompleted());
}

TEST_F(ForeignItem, RewriteKeepsEveryLineItDoesNotSet) {
    CalTask task = TaskCodec::read(original).task;
    task.title = "Steuererklärung abgeben @büro @2024";
    task.setCompletedDate(utcTime(2024, 3, 30, 17, 0));
    const std::string written = TaskCodec::write(original, task, now);

    // Byte for byte: the CRLF line ends and the folded DESCRIPTION survive.
    EXPECT_NE(written.find("Kopie\r\n  an die Steuerberaterin"), std::string::npos);
    EXPECT_NE(written.find("X-OTHER-CLIENT-FLAG;X-SOURCE=sync;MODE=strict:keep me\r\n"),
              std::string::npos);
    EXPECT_NE(written.find("FOO-BAR-UNKNOWN:an IANA-style"), std::string::npos);
    EXPECT_EQ(written.find("X-LIC-ERROR"), std::string::npos);
    EXPECT_EQ(foreignLines(written), foreignLines(original));
    // The due instant did not change, so its TZID form stays.
    EXPECT_EQ(linesNamed(written, "DUE"),
              std::vector<std::string>{"DUE;TZID=Europe/Berlin:20240331T120000"});
    EXPECT_EQ(linesNamed(written, "STATUS"), std::vector<std::string>{"STATUS:COMPLETED"});
    EXPECT_EQ(linesNamed(written, "COMPLETED"),
              std::vector<std::string>{"COMPLETED:20240330T170000Z"});
    EXPECT_EQ(linesNamed(written, "PERCENT-COMPLETE"),
              std::vector<std::string>{"PERCENT-COMPLETE:100"});
    EXPECT_EQ(linesNamed(written, "LAST-MODIFIED"),
              std::vector<std::string>{"LAST-MODIFIED:20240330T091500Z"});
    EXPECT_EQ(TaskCodec::read(written).task, task);
}

TEST_F(ForeignItem, ChangedDueIsWrittenInUtcAndReopeningUndoesCompletion) {
    CalTask task = TaskCodec::read(original).task;
    task.setCompletedDate(utcTime(2024, 3, 30, 17, 0));
    const std::string done = TaskCodec::write(original, task, now);
    task.dueDate = utcTime(2024, 4, 2, 16, 0);
    task.setCompletedDate(std::nullopt);
    const std::string reopened = TaskCodec::write(done, task, now);

    EXPECT_EQ(linesNamed(reopened, "DUE"), std::vector<std::string>{"DUE:20240402T160000Z"});
    EXPECT_EQ(linesNamed(reopened, "STATUS"), std::vector<std::string>{"STATUS:NEEDS-ACTION"});
    EXPECT_TRUE(linesNamed(reopened, "COMPLETED").empty());
    EXPECT_TRUE(linesNamed(reopened, "PERCENT-COMPLETE").empty());
    // Another program's zone stays for the properties that still use it.
    const auto starts = linesNamed(reopened, "DTSTART");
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
    EXPECT_EQ(item.task.dueDate, utcTime(2024, 3, 3, 9, 0));

    CalTask task = item.task;
    task.title = "Water the plants and the garden";
    const std::string written = TaskCodec::write(original, task, now);
    EXPECT_EQ(linesNamed(written, "SUMMARY"),
              (std::vector<std::string>{"SUMMARY:Water the plants (moved this once)",
                                        "SUMMARY:Water the plants and the garden"}));
    EXPECT_EQ(written.find("\r\n"), std::string::npos) << "LF file got CRLF lines";
    EXPECT_EQ(TaskCodec::read(written).task, task);
}

} // namespace
} // namespace corvane

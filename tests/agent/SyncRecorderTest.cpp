/*
 * Tests three things about sync records. First, how each kind of failed service reply becomes one
 * plain sentence. Second, how a SyncRecorder collects, during a cycle, each step's first problem,
 * the upload and task counts and the held deletions, and writes them to a plist file only when the
 * cycle ends. Third, how SyncState reads that file back and turns an outcome into a summary line,
 * a report and held-deletion text. The recorder gets the time and the held deletions from
 * callbacks, so each test sets them directly.
 */
#include "corvaneHelper/SyncRecorder.h"

#include "service/RtmReply.h"
#include "tests/support/ChildProcess.h"

#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>

namespace corvane {
namespace {

const char* const failure98 =
    R"({"rsp":{"stat":"fail","err":{"code":"98","msg":"Login failed / Invalid auth token"}}})";
const char* const failure101 =
    R"({"rsp":{"stat":"fail","err":{"code":"101","msg":"Invalid frob"}}})";

// Both transport failures, with or without an HTTP status, read the same. A body that is not the
// expected JSON gets its own sentence. Error code 98 gets a fixed wording, while code 101 falls
// back to the service's own message. An ok reply has no problem, which is the empty string.
TEST(SyncRecorder, APlainWordForEachWayAReplyFails) {
    struct Case {
        RtmReply reply;
        const char* problem;
    } cases[] = {
        {RtmReply::transportFailure("Couldn't connect to server"), "the service did not answer"},
        {RtmReply::transportFailure("the service is unavailable (HTTP 503)", 503),
         "the service did not answer"},
        {RtmReply::fromBody(200, "<html>Log in to the hotel Wi-Fi</html>"),
         "the service's answer could not be read"},
        {RtmReply::fromBody(200, failure98), "Remember The Milk refused the authorization"},
        {RtmReply::fromBody(200, failure101), "Remember The Milk refused: Invalid frob"},
        {RtmReply::fromBody(200, R"({"rsp":{"stat":"ok"}})"), ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SyncRecorder::problem(c.reply), c.problem);
}

TEST(SyncRecorder, RecordsEachStepsFirstProblemAndTheCountsAndWritesThemAtTheEnd) {
    testing::TemporaryFolder folder;
    const std::string path = folder.path() + "/last-sync.plist";
    std::int64_t clock = 1000;
    // The recorder takes the file path, a clock callback and a callback that supplies the
    // currently held deletions.
    SyncRecorder recorder(
        path, [&] { return clock; },
        [] {
            return std::vector<SyncOutcome::HeldDeletions>{{"100", "Inbox", 3}};
        });
    // Outside a cycle (a token check) nothing is counted.
    recorder.observe("rtm.tasks.add", RtmReply::fromBody(200, R"({"rsp":{"stat":"ok"}})"));
    // The clock value at this call, 1000, becomes the outcome's start time.
    recorder.cycleStarted();
    recorder.stepStarted("upload");
    recorder.observe("rtm.timelines.create", RtmReply::fromBody(200, R"({"rsp":{"stat":"ok"}})"));
    recorder.observe("rtm.tasks.add", RtmReply::fromBody(200, R"({"rsp":{"stat":"ok"}})"));
    recorder.observe("rtm.tasks.complete", RtmReply::fromBody(200, R"({"rsp":{"stat":"ok"}})"));
    recorder.stepStarted("lists");
    // The lists step keeps only its first problem: the timeout is recorded, and the refusal that
    // follows is not, as the expected outcome shows.
    recorder.observe("rtm.lists.getList", RtmReply::transportFailure("timed out"));
    recorder.observe("rtm.lists.getList", RtmReply::fromBody(200, failure98));
    recorder.stepStarted("tasks");
    // The expected 3 counts series a and b, then c, whose taskseries is a single object rather
    // than an array. List 3, which has no taskseries, adds nothing.
    recorder.observe("rtm.tasks.getList",
                     RtmReply::fromBody(200, R"({"rsp":{"stat":"ok","tasks":{"list":[
                         {"id":"1","taskseries":[{"id":"a"},{"id":"b"}]},
                         {"id":"2","taskseries":{"id":"c"}},
                         {"id":"3"}]}}})"));
    // Nothing is written to the file while the cycle is still running.
    EXPECT_FALSE(SyncState::read(path));
    clock = 1042;
    recorder.cycleEnded();

    // The 2 counts the add and complete inside the upload step. It leaves out timelines.create and
    // the add observed before cycleStarted. The held deletions come from the callback at the
    // cycle's end.
    const SyncOutcome expected{
        1000, 1042, {{"upload", ""}, {"lists", "the service did not answer"}, {"tasks", ""}},
        2,    3,    {{"100", "Inbox", 3}}};
    EXPECT_EQ(recorder.outcome(), expected);
    EXPECT_EQ(SyncState::read(path), expected);
    // firstError returns the first non-empty problem in step order.
    EXPECT_EQ(expected.firstError(), "the service did not answer");
}

TEST(SyncState, TheSummaryNamesTheTimeAndTheFirstProblem) {
    ::setenv("TZ", "Europe/Berlin", 1);
    ::tzset();
    // 2026-12-13 11:03:00 UTC is 12:03 in Berlin.
    const std::int64_t ended = 1797159780;
    SyncOutcome good{ended - 5, ended, {{"upload", ""}, {"lists", ""}}, 0, 12, {}};
    SyncOutcome failed{ended - 5, ended, {{"upload", ""}, {"lists", "the service did not answer"}},
                       0,         0,     {}};
    // One minute after the end, still the same day, the summary gives only the time of day. A day
    // later it also names the month and day.
    EXPECT_EQ(SyncState::summary(good, ended + 60), "Last synced 12:03");
    EXPECT_EQ(SyncState::summary(failed, ended + 60),
              "Last sync failed at 12:03: the service did not answer");
    EXPECT_EQ(SyncState::summary(good, ended + 86400), "Last synced Dec 13 12:03");
    const std::string report = SyncState::report(failed, ended + 60);
    // The report pads step names into a column and writes ok for a step with no problem.
    EXPECT_NE(report.find("lists     the service did not answer"), std::string::npos) << report;
    EXPECT_NE(report.find("upload    ok"), std::string::npos) << report;
    ::unsetenv("TZ");
    ::tzset();
}

// The holds change between cycles: confirmed, or the tasks restored.
TEST(SyncRecorder, HeldDeletionsThatChangeBetweenCyclesAreRewrittenAlone) {
    testing::TemporaryFolder folder;
    const std::string path = folder.path() + "/last-sync.plist";
    std::vector<SyncOutcome::HeldDeletions> held{{"100", "Inbox", 3}, {"101", "Work", 12}};
    SyncRecorder recorder(
        path, [] { return std::int64_t(1000); }, [&] { return held; });
    // Before any cycle has ended there is no outcome to attach the holds to, so nothing is
    // written.
    recorder.heldDeletionsChanged();
    EXPECT_FALSE(SyncState::read(path)) << "no outcome of a cycle to go with them";

    recorder.cycleStarted();
    recorder.stepStarted("upload");
    recorder.cycleEnded();
    SyncOutcome expected = recorder.outcome();
    EXPECT_EQ(SyncState::read(path), expected);
    ASSERT_EQ(expected.heldDeletions.size(), 2u);

    held = {{"101", "Work", 12}};
    recorder.cycleStarted();
    recorder.stepStarted("upload");
    // During a cycle the change is not written at once. The file still holds the previous outcome
    // until cycleEnded writes the new one.
    recorder.heldDeletionsChanged(); // the cycle records them at its end
    EXPECT_EQ(SyncState::read(path), expected);
    recorder.cycleEnded();
    expected.heldDeletions = held;
    EXPECT_EQ(SyncState::read(path), expected);

    held.clear();
    // Outside a cycle, once an outcome exists, only its held deletions are replaced in the file
    // and the rest is kept.
    recorder.heldDeletionsChanged();
    expected.heldDeletions.clear();
    EXPECT_EQ(SyncState::read(path), expected) << "the rest of the outcome kept";
}

TEST(SyncState, HeldDeletionsAreOneLineAList) {
    SyncOutcome outcome{10, 20, {{"upload", ""}}, 0, 3, {{"100", "Inbox", 3}, {"101", "Work", 1}}};
    const std::string text = SyncState::heldDeletionsText(outcome);
    // There is one line per hold, and a count of 1 takes the singular word. The lines are joined
    // by a newline with none after the last.
    EXPECT_EQ(text, "3 deletions in \"Inbox\" held: confirm or restore the tasks\n"
                    "1 deletion in \"Work\" held: confirm or restore the tasks");
    const std::string report = SyncState::report(outcome, 30);
    // The report follows the held lines with a hint line naming the confirm option.
    EXPECT_NE(report.find(text + "\n  to confirm them: corvaneHelper --confirm-deletions\n"),
              std::string::npos)
        << report;
    outcome.heldDeletions.clear();
    EXPECT_EQ(SyncState::heldDeletionsText(outcome), "");
    // With no holds, the report mentions nothing held.
    EXPECT_EQ(SyncState::report(outcome, 30).find("held"), std::string::npos);
}

TEST(SyncState, AFileOfAnotherShapeIsNoOutcome) {
    testing::TemporaryFolder folder;
    const std::string path = folder.path() + "/last-sync.plist";
    // A missing file reads as no outcome.
    EXPECT_FALSE(SyncState::read(path));
    // Unparsable text and a plist whose root is an array both read as no outcome.
    for (const char* text : {"garbage", "<plist version=\"1.0\"><array/></plist>"}) {
        FILE* file = std::fopen(path.c_str(), "w");
        std::fputs(text, file);
        std::fclose(file);
        EXPECT_FALSE(SyncState::read(path)) << text;
    }
}

} // namespace
} // namespace corvane

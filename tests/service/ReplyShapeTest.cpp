#include "service/ReplyShape.h"

#include <gtest/gtest.h>
#include <string>

namespace corvane {
namespace {

std::string tasksReply(const std::string& tasks) {
    return R"({"rsp":{"stat":"ok","tasks":)" + tasks + "}}";
}

const std::string goodSeries =
    R"({"id":"20","name":"Milk","modified":"2026-01-01T00:00:00Z","tags":[],)"
    R"("task":{"id":"30","due":"","completed":""}})";

TEST(ReplyShape, TaskListsOfTheServiceShapesAreTakenAndAllElseRefused) {
    struct Case {
        const char* what;
        long status;
        std::string body;
        bool sound;
    };
    const Case cases[] = {
        {"one list, one series", 200,
         tasksReply(R"({"list":{"id":"1","taskseries":)" + goodSeries + "}}"), true},
        {"lists and series as arrays, a repeating series with two tasks", 200,
         tasksReply(R"({"rev":"x","list":[{"id":"1","taskseries":[)" + goodSeries +
                    R"(,{"id":"21","name":"Bread","modified":"","tags":{"tag":["a","b"]},)"
                    R"("task":[{"id":"31"},{"id":"32","completed":"2026-01-02T00:00:00Z"}]}]},)"
                    R"({"id":"2"}]})"),
         true},
        {"one tag folded into a string", 200,
         tasksReply(R"({"list":{"id":"1","taskseries":{"id":"20","name":"M","modified":"",)"
                    R"("tags":{"tag":"home"},"task":{"id":"30"}}}})"),
         true},
        {"no lists at all: an empty tasks", 200, tasksReply("[]"), true},
        {"no lists at all: tasks without list", 200, tasksReply(R"({"rev":"x"})"), true},
        {"list null", 200, tasksReply(R"({"list":null})"), false},
        {"list an empty string", 200, tasksReply(R"({"list":""})"), false},
        {"stat fail", 200,
         R"({"rsp":{"stat":"fail","err":{"code":"98","msg":"Login failed / Invalid auth token"}}})",
         false},
        {"no stat", 200, R"({"rsp":{"tasks":[]}})", false},
        {"HTTP 500 with a JSON body", 500, tasksReply("[]"), false},
        {"HTTP 404", 404, tasksReply("[]"), false},
        {"an HTML page", 200, "<html><body>Sign in</body></html>", false},
        {"ids as numbers", 200,
         tasksReply(R"({"list":{"id":1,"taskseries":{"id":20,"name":"M","modified":"",)"
                    R"("task":{"id":30}}}})"),
         false},
        {"a task id as a number", 200,
         tasksReply(R"({"list":{"id":"1","taskseries":{"id":"20","name":"M","modified":"",)"
                    R"("task":{"id":30}}}})"),
         false},
        {"a series without a task", 200,
         tasksReply(R"({"list":{"id":"1","taskseries":{"id":"20","name":"M","modified":""}}})"),
         false},
        {"a series with an empty task array", 200,
         tasksReply(R"({"list":{"id":"1","taskseries":{"id":"20","name":"M","task":[]}}})"), false},
        {"a series without a name", 200,
         tasksReply(R"({"list":{"id":"1","taskseries":{"id":"20","task":{"id":"30"}}}})"), false},
        {"a list without an id", 200, tasksReply(R"({"list":{"taskseries":[]}})"), false},
        {"a list array holding a string", 200, tasksReply(R"({"list":[{"id":"1"},"x"]})"), false},
        {"tags of another shape", 200,
         tasksReply(R"({"list":{"id":"1","taskseries":{"id":"20","name":"M","tags":"home",)"
                    R"("task":{"id":"30"}}}})"),
         false},
        {"no tasks at all", 200, R"({"rsp":{"stat":"ok"}})", false},
    };
    for (const Case& c : cases) {
        const std::string problem =
            ReplyShape::taskListProblem(RtmReply::fromBody(c.status, c.body));
        EXPECT_EQ(problem.empty(), c.sound) << c.what << ": " << problem << "\n" << c.body;
    }
    EXPECT_FALSE(ReplyShape::taskListProblem(RtmReply::transportFailure("time-out")).empty());
}

TEST(ReplyShape, ListReplies) {
    struct Case {
        long status;
        std::string body;
        bool sound;
    };
    const Case cases[] = {
        {200, R"({"rsp":{"stat":"ok","lists":{"list":{"id":"1","name":"Inbox"}}}})", true},
        {200,
         R"({"rsp":{"stat":"ok","lists":{"list":[{"id":"1","name":"Inbox"},)"
         R"({"id":"2","name":"Work","smart":"1"}]}}})",
         true},
        {200, R"({"rsp":{"stat":"ok","lists":{"list":null}}})", false},
        {200, R"({"rsp":{"stat":"ok","lists":[]}})", false},
        {200, R"({"rsp":{"stat":"ok","lists":{"list":{"id":1,"name":"Inbox"}}}})", false},
        {200,
         R"({"rsp":{"stat":"fail","err":{"code":"105","msg":"Service currently unavailable"}}})",
         false},
        {502, R"({"rsp":{"stat":"ok","lists":{"list":{"id":"1","name":"Inbox"}}}})", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReplyShape::listsProblem(RtmReply::fromBody(c.status, c.body)).empty(), c.sound)
            << c.body;
}

} // namespace
} // namespace corvane

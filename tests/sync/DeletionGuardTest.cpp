/*
 * Checks DeletionGuard's rule for when pending deletions count as a mass deletion, and its hold,
 * confirm and drop steps on a real program database in a temporary folder. The fixture marks all
 * four counted Inbox tasks and one of three Work tasks for deletion, so only Inbox should be held.
 */
#include "corvaneHelper/DeletionGuard.h"

#include "database/ProgramDatabase.h"
#include "tests/support/ChildProcess.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(DeletionGuard, TripsOnAWholeListOrOnManyOfIt) {
    struct Case {
        int deletions, tasks;
        bool trips;
    };
    // By the table, a list trips when every one of at least two tasks goes, or when ten or more go
    // and they are at least a quarter. So 10 of 40 trips and 10 of 41 does not, while 30 of 100
    // trips and 30 of 121 does not.
    const Case cases[] = {
        {1, 1, false},  // the only task of a list, deleted by hand
        {2, 2, true},   // every task of a list
        {5, 5, true},   //
        {3, 4, false},  // most, but few
        {9, 20, false}, // not many
        {10, 40, true}, // ten and a quarter
        {10, 41, false}, {30, 100, true}, {30, 121, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DeletionGuard::trips({"1", "L", c.deletions, c.tasks}), c.trips)
            << c.deletions << " of " << c.tasks;
}

Value record(const char* status, const char* seriesId = "s") {
    return Dict{{"task_name", "t"}, {"task_status", status}, {"taskseries_id", seriesId}};
}

class DeletionGuardDatabase : public ::testing::Test {
  protected:
    void SetUp() override {
        Dict inbox;
        for (int i = 0; i < 4; ++i) {
            // Appended: "t" + a temporary is a false -Wrestrict of GCC 12 at -O3.
            std::string key("t");
            key += std::to_string(i);
            inbox.set(std::move(key), record("DELETE"));
        }
        inbox.set("new", record("DELETE", "")); // never at the service: not counted
        Dict work{{"w1", record("DELETE")}, {"w2", record("OK")}, {"w3", record("OK")}};
        // WhenMissing::Create lets the update write the whole root into a database file that does
        // not exist yet.
        database.update(
            [&](Value& root) {
                root = Dict{{"lists", Dict{{"100", Dict{{"list_name", "Inbox"}, {"tasks", inbox}}},
                                           {"101", Dict{{"list_name", "Work"}, {"tasks", work}}}}}};
                return true;
            },
            WhenMissing::Create);
    }
    // The root that was read is kept in root_, so the returned reference stays valid until the
    // next call.
    const Value& task(const char* list, const char* key) {
        root_ = database.read();
        return *root_->get("lists")->get(list)->get("tasks")->get(key);
    }

    testing::TemporaryFolder folder;
    ProgramDatabase database{folder.path() + "/Corvane.plist"};
    std::shared_ptr<const Value> root_;
};

TEST_F(DeletionGuardDatabase, HeldUntilConfirmed) {
    EXPECT_TRUE(DeletionGuard::waiting(*database.read()).empty()) << "none held yet";
    // Only list 100 is returned, and it is reported with 4 deletions.
    EXPECT_EQ(DeletionGuard::holdMassDeletions(database), std::set<std::string>{"100"});
    EXPECT_EQ(DeletionGuard::waiting(*database.read()),
              (std::vector<SyncOutcome::HeldDeletions>{{"100", "Inbox", 4}}));
    EXPECT_NE(task("100", "t0").get(DeletionGuard::heldKey), nullptr);
    EXPECT_EQ(task("101", "w1").get(DeletionGuard::heldKey), nullptr) << "one of three goes";
    EXPECT_FALSE(DeletionGuard::maySend(task("100", "t0"), "100", {"100"}));
    EXPECT_TRUE(DeletionGuard::maySend(task("101", "w1"), "101", {"100"}));

    // confirmAll returns the number of deletions it released: the four held ones.
    EXPECT_EQ(DeletionGuard::confirmAll(database), 4);
    EXPECT_TRUE(DeletionGuard::waiting(*database.read()).empty()) << "confirmed";
    // Confirmed deletions are not held again on the next pass.
    EXPECT_TRUE(DeletionGuard::holdMassDeletions(database).empty());
    EXPECT_TRUE(DeletionGuard::maySend(task("100", "t0"), "100", {"100"}));
    EXPECT_EQ(DeletionGuard::confirmAll(database), 0) << "nothing more to confirm";
}

TEST_F(DeletionGuardDatabase, DroppedWhenTheTasksComeBack) {
    DeletionGuard::holdMassDeletions(database);
    // back is a copy, so dropHeldDeletion changes it and not the database.
    Value back = task("100", "t1");
    ASSERT_TRUE(DeletionGuard::dropHeldDeletion(*back.dict()));
    EXPECT_EQ(back.get("task_status")->stringOr(""), "OK");
    EXPECT_EQ(back.get(DeletionGuard::heldKey), nullptr);

    Value completed = task("100", "t2");
    completed.dict()->set("task_date_of_completion", "COMPLETED");
    ASSERT_TRUE(DeletionGuard::dropHeldDeletion(*completed.dict()));
    EXPECT_EQ(completed.get("task_status")->stringOr(""), "UPDATE") << "the completion still goes";

    // w1 was never held, so nothing is dropped and its DELETE status stays.
    Value notHeld = task("101", "w1");
    EXPECT_FALSE(DeletionGuard::dropHeldDeletion(*notHeld.dict()));
    EXPECT_EQ(notHeld.get("task_status")->stringOr(""), "DELETE");
}

} // namespace
} // namespace corvane

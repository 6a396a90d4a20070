/*
 * Tests the key-path helpers, which take a path as a list of keys and step one key per nested
 * dictionary: valueAtPath, setValueAtPath, removeValueAtPath and mutableValueAtPath. sampleRoot
 * has a list key containing a dot, a task key shaped like a calendar UID, and a top-level key that
 * spells the dotted path out, so any splitting of keys on dots would land on the wrong value.
 */
#include "database/ProgramDatabase.h"
#include "tests/database/ValuePrinter.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

// A calendar UID as todoman writes it, and a top-level key that a dotted
// path would be confused with.
const char* const uid = "abc123@myhost.example";

Value sampleRoot() {
    return Dict{
        {"lists", Dict{{"12.5", Dict{{"sync_list", "YES"},
                                     {"tasks", Dict{{uid, Dict{{"task_status", "OK"}}}}}}}}},
        {"lists.12.5", "decoy"}};
}

TEST(KeyPath, KeysWithDotsAreSingleSteps) {
    const Value root = sampleRoot();
    // Five keys reach the leaf; the UID with its @ and dots is a single step.
    const Value* status = valueAtPath(root, {"lists", "12.5", "tasks", uid, "task_status"});
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(*status, Value("OK"));
    EXPECT_EQ(*valueAtPath(root, {"lists.12.5"}), Value("decoy"));
    // Splitting "12.5" into two steps finds nothing.
    EXPECT_EQ(valueAtPath(root, {"lists", "12", "5"}), nullptr);
    // A step into a string yields null rather than going further.
    EXPECT_EQ(valueAtPath(root, {"lists", "12.5", "sync_list", "more"}), nullptr);
    // An empty path returns the root itself.
    EXPECT_EQ(*valueAtPath(root, {}), root);
}

// A set succeeds only when every step but the last is an existing dictionary; the last key may be
// new. A failed set must leave the tree equal to a fresh sampleRoot.
TEST(KeyPath, SetChangesOnlyWhereEveryStepBeforeTheLastExists) {
    const struct {
        const char* name;
        std::initializer_list<std::string_view> path;
        bool set;
    } cases[] = {
        {"replace a leaf", {"lists", "12.5", "tasks", uid, "task_status"}, true},
        {"add a key", {"lists", "12.5", "tasks", uid, "task_uid"}, true},
        {"add a task", {"lists", "12.5", "tasks", "new.task"}, true},
        {"missing list", {"lists", "99", "tasks", uid, "task_status"}, false},
        {"through a string", {"lists", "12.5", "sync_list", "x"}, false},
        {"empty path", {}, false},
    };
    for (const auto& c : cases) {
        Value root = sampleRoot();
        // Among the cases, an empty path is refused, so the root is never replaced by a set.
        EXPECT_EQ(setValueAtPath(root, c.path, "UPDATE"), c.set) << c.name;
        if (c.set) {
            ASSERT_NE(valueAtPath(root, c.path), nullptr) << c.name;
            EXPECT_EQ(*valueAtPath(root, c.path), Value("UPDATE")) << c.name;
        } else {
            EXPECT_EQ(root, sampleRoot()) << c.name << ": nothing may change";
        }
    }
}

TEST(KeyPath, RemoveAndChangeInPlace) {
    Value root = sampleRoot();
    // A missing task and a missing list both return false and leave the tree untouched.
    EXPECT_FALSE(removeValueAtPath(root, {"lists", "12.5", "tasks", "other"}));
    EXPECT_FALSE(removeValueAtPath(root, {"lists", "7", "tasks"}));
    EXPECT_EQ(root, sampleRoot());
    EXPECT_TRUE(removeValueAtPath(root, {"lists", "12.5", "tasks", uid}));
    // Removing the only task leaves an empty tasks dictionary in place; the decoy top-level key is
    // untouched.
    EXPECT_EQ(*valueAtPath(root, {"lists", "12.5", "tasks"}), Value(Dict{}));
    EXPECT_EQ(*valueAtPath(root, {"lists.12.5"}), Value("decoy"));

    // The pointer refers into root, so a change made through it shows on the next lookup.
    Value* list = mutableValueAtPath(root, {"lists", "12.5"});
    ASSERT_NE(list, nullptr);
    list->dict()->set("list_uid", "CAL-1");
    EXPECT_EQ(*valueAtPath(root, {"lists", "12.5", "list_uid"}), Value("CAL-1"));
    EXPECT_EQ(mutableValueAtPath(root, {"lists", "nope"}), nullptr);
}

} // namespace
} // namespace corvane

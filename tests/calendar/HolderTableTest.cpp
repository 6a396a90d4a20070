#include "platform/calendar/HolderTable.h"

#include "platform/calendar/VdirView.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <random>

namespace corvane {
namespace {

// The table against a plain map through many inserts, replacements and
// removals: enough UIDs that probe runs collide and wrap around the end of
// the slots, which is where removal has to move the right slots up.
TEST(HolderTable, AgreesWithAMapThroughInsertsReplacementsAndRemovals) {
    std::map<std::string, TaskFile> files; // the entries: their nodes stay put
    std::map<std::string, const HolderTable::Entry*> expected;
    HolderTable table;
    std::mt19937 random(20240330);
    const auto uidOf = [](int n) { return "uid-" + std::to_string(n); };
    for (int step = 0; step < 20000; ++step) {
        const std::string uid = uidOf(static_cast<int>(random() % 3000));
        const std::string fileName = uid + (random() % 2 ? "-a.ics" : "-b.ics");
        if (random() % 3 != 0) {
            TaskFile& file = files[fileName];
            file.holdsTask = true;
            file.task.uid = uid;
            const auto* entry = &*files.find(fileName);
            table.set(entry);
            expected[uid] = entry;
        } else if (expected.erase(uid) != 0) {
            table.erase(uid);
        }
        if (step % 997 == 0 || step == 19999) {
            ASSERT_EQ(table.size(), expected.size()) << "step " << step;
            for (int n = 0; n < 3000; ++n) {
                const auto it = expected.find(uidOf(n));
                ASSERT_EQ(table.find(uidOf(n)), it == expected.end() ? nullptr : it->second)
                    << uidOf(n) << " at step " << step;
            }
            std::vector<std::string_view> uids = table.uids();
            std::sort(uids.begin(), uids.end());
            std::vector<std::string_view> keys;
            for (const auto& [key, entry] : expected)
                keys.push_back(key);
            ASSERT_EQ(uids, keys) << "step " << step;
        }
    }
}

} // namespace
} // namespace corvane

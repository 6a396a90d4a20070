#include "UploadRecords.h"

#include "database/ProgramDatabase.h"

#include <utility>

namespace corvane {

UploadRecords::~UploadRecords() {
    flush();
}

void UploadRecords::record(Change change) {
    const auto now = std::chrono::steady_clock::now();
    if (!oldest_)
        oldest_ = now;
    pending_.push_back(std::move(change));
    if (now - *oldest_ >= maxWait)
        flush();
}

bool UploadRecords::writeNow(const Change& change) {
    bool took = false;
    const std::vector<Change> waiting = std::exchange(pending_, {});
    oldest_.reset();
    const bool written = database_.update([&](Value& root) {
        bool changed = false;
        for (const Change& each : waiting)
            changed = each(root) || changed;
        took = change(root);
        return took || changed;
    });
    return written && took;
}

void UploadRecords::flush() {
    if (pending_.empty())
        return;
    // An outcome the write loses (the lock not had, the disk full) leaves
    // its record pending: the request goes again at the next sync.
    database_.applyChanges(std::exchange(pending_, {}),
                           [](Value& root, const Change& change) { return change(root); });
    oldest_.reset();
}

} // namespace corvane

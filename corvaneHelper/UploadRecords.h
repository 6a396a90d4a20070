#pragma once

#include "platform/Value.h"

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

namespace corvane {

class ProgramDatabase;

// What the service answered to one upload walk's requests, written to the
// database a batch at a time: each write rewrites the whole file, so one
// per answer made the cost of an edit grow with the account.
//
// Only outcomes of requests that may go again are held back (setName,
// setTags, setDueDate, complete, uncomplete and delete: the service takes
// each of them once however often it is sent), so an outcome a crash loses
// only makes the next sync send its request again. An add may not go twice:
// its "add_sent" mark goes to disk through writeNow, with what waits, before
// it is sent.
class UploadRecords {
  public:
    // Applies one outcome to a freshly read root; re-checks what it changes
    // there and returns whether it changed anything.
    using Change = std::function<bool(Value& root)>;

    // What waits longer than this goes with the next outcome: a crash makes
    // the agent send again at most this much work.
    static constexpr std::chrono::seconds maxWait{2};

    explicit UploadRecords(ProgramDatabase& database) : database_(database) {}
    UploadRecords(const UploadRecords&) = delete;
    UploadRecords& operator=(const UploadRecords&) = delete;
    ~UploadRecords(); // writes what still waits

    void record(Change change);
    // What waits and change, in one locked write. Whether change took: false
    // when it changed nothing or the file was not written.
    bool writeNow(const Change& change);
    void flush();

  private:
    ProgramDatabase& database_;
    std::vector<Change> pending_;
    std::optional<std::chrono::steady_clock::time_point> oldest_;
};

} // namespace corvane

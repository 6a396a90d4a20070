#pragma once

// How the agent's last sync cycle went, kept in a small property list beside
// the program's other state ($XDG_STATE_HOME/corvane/last-sync.plist): the
// agent writes it at the end of every cycle, the settings panel and
// `corvane --status` read it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

struct SyncOutcome {
    struct Step {
        std::string name;  // "upload", "lists", "tasks", "calendars", "export"
        std::string error; // in plain words; empty when the step went well
        bool operator==(const Step&) const = default;
    };

    std::int64_t started = 0; // seconds since the epoch
    std::int64_t ended = 0;
    std::vector<Step> steps;
    int tasksSent = 0;     // changes from the calendar the service accepted
    int tasksReceived = 0; // task series in the service's task list

    // Deletions at the service the agent holds, per list, until the user
    // confirms them or the tasks come back in the calendar.
    struct HeldDeletions {
        std::string listId;
        std::string listName;
        int count = 0;
        bool operator==(const HeldDeletions&) const = default;
    };
    std::vector<HeldDeletions> heldDeletions;

    // The first step's error; empty when every step went well.
    std::string firstError() const;
    bool operator==(const SyncOutcome&) const = default;
};

class SyncState {
  public:
    // Written atomically (0600): a reader sees the old outcome or the new one.
    // False, logged, on failure.
    static bool write(const std::string& path, const SyncOutcome& outcome);
    // nullopt when there is none yet, or it cannot be read (logged).
    static std::optional<SyncOutcome> read(const std::string& path);

    // One line for the panel: "Last synced 12:03", "Last sync failed at
    // 12:03: the service did not answer". Times are local; a day other than
    // today's is named ("Dec 12 12:03").
    static std::string summary(const SyncOutcome& outcome, std::int64_t now);
    // Several lines for a terminal: the times, each step, the counts, the
    // held deletions.
    static std::string report(const SyncOutcome& outcome, std::int64_t now);
    // One line a list: "3 deletions in "Inbox" held: confirm or restore the
    // tasks"; empty when none are held.
    static std::string heldDeletionsText(const SyncOutcome& outcome);
    // Puts held in the recorded outcome, keeping the rest: the holds change
    // between cycles (confirmed, tasks restored). Nothing is written before
    // the first cycle has recorded an outcome. False, logged, on failure.
    static bool writeHeldDeletions(const std::string& path,
                                   std::vector<SyncOutcome::HeldDeletions> held);
};

} // namespace corvane

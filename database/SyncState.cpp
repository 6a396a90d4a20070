/*
 * Records one sync cycle's outcome as a property list on disk, reads it back and renders it as
 * text. write turns a SyncOutcome into a dictionary of times, steps, counts and held deletions and
 * replaces the file atomically. read parses the same keys back and tolerates missing or malformed
 * ones. writeHeldDeletions is a read-modify-write over those two, so it only works once a cycle
 * has written an outcome. summary, report and heldDeletionsText format an outcome for display,
 * with times given relative to a caller-supplied now.
 */
#include "SyncState.h"

#include "DatabaseFile.h"
#include "platform/AtomicFile.h"
#include "platform/Log.h"
#include "platform/PropertyList.h"

#include <algorithm>
#include <ctime>
#include <limits>

namespace corvane {

namespace {

// The date is dropped when the time falls on the same local calendar day as now. Days are compared
// by year and day of year, so 23:59 and 00:01 of the next day count as different days even though
// they are two minutes apart.
std::string localTime(std::int64_t when, std::int64_t now) {
    const std::time_t at = static_cast<std::time_t>(when);
    const std::time_t today = static_cast<std::time_t>(now);
    std::tm atParts{}, todayParts{};
    localtime_r(&at, &atParts);
    localtime_r(&today, &todayParts);
    const bool sameDay =
        atParts.tm_year == todayParts.tm_year && atParts.tm_yday == todayParts.tm_yday;
    char text[64];
    std::strftime(text, sizeof text, sameDay ? "%H:%M" : "%b %d %H:%M", &atParts);
    return text;
}

// Gives 0 when the key is absent or its value does not convert, so an old or damaged file yields
// zero counts rather than a failure.
std::int64_t integer(const Value& dict, std::string_view key) {
    const Value* value = dict.get(key);
    std::int64_t out = 0;
    return value != nullptr && value->toInteger(out) ? out : 0;
}

// An absent key reads as "".
std::string text(const Value& dict, std::string_view key) {
    const Value* value = dict.get(key);
    return std::string(value != nullptr ? value->stringOr("") : "");
}

} // namespace

// Steps are scanned in recorded order, so the error shown is the earliest failing step's even when
// later steps failed too.
std::string SyncOutcome::firstError() const {
    for (const Step& step : steps)
        if (!step.error.empty())
            return step.error;
    return {};
}

bool SyncState::write(const std::string& path, const SyncOutcome& outcome) {
    Array steps;
    for (const SyncOutcome::Step& step : outcome.steps)
        steps.push_back(Dict{{"name", step.name}, {"error", step.error}});
    Array held;
    for (const SyncOutcome::HeldDeletions& list : outcome.heldDeletions)
        held.push_back(
            Dict{{"list_id", list.listId}, {"list_name", list.listName}, {"count", list.count}});
    // These keys must match the ones read looks up; renaming one on only one side makes that field
    // read back as zero or empty.
    const Value root = Dict{{"started", outcome.started},
                            {"ended", outcome.ended},
                            {"steps", std::move(steps)},
                            {"tasks_sent", outcome.tasksSent},
                            {"tasks_received", outcome.tasksReceived},
                            {"held_deletions", std::move(held)}};
    const PropertyList::Serialized text = PropertyList::serialize(root);
    if (!text.ok()) {
        Log::line("cannot record how the sync went: " + text.error);
        return false;
    }
    // For a bare file name, find_last_of gives npos and the folder becomes "."; npos + 1 then
    // wraps to 0, so the file name passed below is the whole path.
    const auto slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
    // A lost outcome on a power cut costs nothing: the next cycle writes one.
    const AtomicFile::Result written =
        AtomicFile::write(folder, path.substr(slash + 1), text.text, Durability::Fast);
    if (!written.ok())
        Log::line("cannot record how the sync went: " +
                  (written.error ? written.error->message() : path));
    return written.ok();
}

std::optional<SyncOutcome> SyncState::read(const std::string& path) {
    DatabaseFile::Contents contents = DatabaseFile::read(path);
    // A missing file is the normal state before the first cycle, so nothing is logged; an
    // unreadable file is logged.
    if (contents.state == DatabaseFile::State::Missing)
        return std::nullopt;
    if (contents.state == DatabaseFile::State::Unreadable) {
        Log::line("cannot read how the last sync went: " + contents.error);
        return std::nullopt;
    }
    const PropertyList::Parsed parsed = PropertyList::parse(std::move(contents.bytes));
    // A valid property list whose root is not a dictionary is rejected like a parse failure. The
    // log adds the parser's message only when parsing itself failed.
    if (!parsed.ok() || !parsed.value.isDict()) {
        Log::line("cannot read how the last sync went: " + path + " is not a property list " +
                  "of the expected shape" + (parsed.ok() ? "" : ": " + parsed.error));
        return std::nullopt;
    }
    const Value& root = parsed.value;
    SyncOutcome outcome;
    outcome.started = integer(root, "started");
    outcome.ended = integer(root, "ended");
    outcome.tasksSent = static_cast<int>(integer(root, "tasks_sent"));
    outcome.tasksReceived = static_cast<int>(integer(root, "tasks_received"));
    if (const Value* steps = root.get("steps"); steps != nullptr && steps->isArray())
        for (const Value& step : *steps->array())
            outcome.steps.push_back({text(step, "name"), text(step, "error")});
    if (const Value* held = root.get("held_deletions"); held != nullptr && held->isArray())
        for (const Value& list : *held->array()) {
            // Entries that are not dictionaries, or that hold no positive count, are dropped. A
            // count beyond int's range is clamped to its maximum rather than wrapped.
            const std::int64_t count = integer(list, "count");
            if (!list.isDict() || count <= 0)
                continue;
            outcome.heldDeletions.push_back(
                {text(list, "list_id"), text(list, "list_name"),
                 static_cast<int>(std::min<std::int64_t>(count, std::numeric_limits<int>::max()))});
        }
    return outcome;
}

bool SyncState::writeHeldDeletions(const std::string& path,
                                   std::vector<SyncOutcome::HeldDeletions> held) {
    // Reading first keeps the last cycle's times, steps and counts. When there is no outcome, or
    // it cannot be read, nothing is written and false is returned.
    std::optional<SyncOutcome> outcome = read(path);
    if (!outcome)
        return false;
    // An unchanged list returns true without rewriting the file.
    if (outcome->heldDeletions == held)
        return true;
    outcome->heldDeletions = std::move(held);
    return write(path, *outcome);
}

std::string SyncState::heldDeletionsText(const SyncOutcome& outcome) {
    std::string text;
    // Appended piece by piece: a literal prepended to a temporary string makes
    // GCC 12 report a false -Wrestrict at -O3.
    for (const SyncOutcome::HeldDeletions& list : outcome.heldDeletions) {
        // Lists are joined by newlines with none after the last, so two held lists give exactly
        // two lines. A count of exactly 1 takes the singular word.
        if (!text.empty())
            text += '\n';
        text += std::to_string(list.count);
        text += list.count == 1 ? " deletion" : " deletions";
        text += " in \"";
        text += list.listName;
        text += "\" held: confirm or restore the tasks";
    }
    return text;
}

std::string SyncState::summary(const SyncOutcome& outcome, std::int64_t now) {
    const std::string error = outcome.firstError();
    if (error.empty())
        return "Last synced " + localTime(outcome.ended, now);
    return "Last sync failed at " + localTime(outcome.ended, now) + ": " + error;
}

std::string SyncState::report(const SyncOutcome& outcome, std::int64_t now) {
    std::string text = summary(outcome, now) + "\n";
    text += "  started   " + localTime(outcome.started, now) + "\n";
    text += "  ended     " + localTime(outcome.ended, now) + "\n";
    // Step names are padded to ten columns so the results line up: "tasks" gets five spaces,
    // "calendars" one, and a name of ten or more characters still gets a single space.
    for (const SyncOutcome::Step& step : outcome.steps)
        text += "  " + step.name +
                std::string(step.name.size() < 10 ? 10 - step.name.size() : 1, ' ') +
                (step.error.empty() ? "ok" : step.error) + "\n";
    text += "  tasks sent to Remember The Milk: " + std::to_string(outcome.tasksSent) + "\n";
    text +=
        "  tasks received from Remember The Milk: " + std::to_string(outcome.tasksReceived) + "\n";
    if (const std::string held = heldDeletionsText(outcome); !held.empty())
        text += held + "\n  to confirm them: corvaneHelper --confirm-deletions\n";
    return text;
}

} // namespace corvane

#pragma once

// A list record: a dictionary under "lists", keyed by the service's list id.

#include "DatabaseKeys.h"
#include "DatabaseWalk.h"
#include "platform/Value.h"

#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// A read-only view of one record; it lives as long as the record.
class ListRecord {
  public:
    explicit ListRecord(const Value& record) : record_(record) {}

    // The list's name at the service, and the title of its calendar; null
    // when the record has no name (then it gets no calendar).
    const std::string* name() const;
    // Only an explicit "NO" leaves a list out.
    bool isSynced() const;
    std::string_view calendarUid() const; // "" while it has no calendar
    bool hasCalendarUid() const { return record_.get(key::listUid) != nullptr; }
    const Dict* tasks() const;
    // The list's name when corvane last titled the calendar; null when never.
    const Value* calendarTitledAfter() const { return record_.get(key::calendarTitledAfter); }
    // Calendar tasks of removed records, still to be removed from the calendar.
    std::vector<std::string_view> goneTaskUids() const;
    const Value& value() const { return record_; }

    // A list found at the service for the first time: synced, no tasks yet.
    static Value make(std::string name);
    static void setSynced(Dict& record, bool synced);
    // Notes the calendar task of a record removed because its series is
    // gone, and forgets those the export has removed.
    static void noteGoneTask(Dict& record, const std::string& taskUid);
    static bool forgetGoneTasks(Dict& record, const std::vector<std::string>& taskUids);

  private:
    const Value& record_;
};

} // namespace corvane

#include "TaskStatus.h"

#include <array>

namespace corvane {

namespace {

using enum TaskStatus;
using enum TaskEvent;
using enum StatusAction;

struct Row {
    TaskEvent event;
    StatusChange ok, add, update, del, other;
};

constexpr StatusChange keep{Keep, Other};
constexpr StatusChange remove{Remove, Other};
constexpr StatusChange toOk{Set, Ok};
constexpr StatusChange toUpdate{Set, Update};
constexpr StatusChange toDelete{Set, Delete};
constexpr StatusChange refresh{Refresh, Add};
constexpr StatusChange replace{Replace, Delete};

// One row per event, one column per stored status.
// clang-format off
constexpr std::array table{
    //  event                     "OK"      "ADD"     "UPDATE"  "DELETE"  other
    Row{CalendarDeleted,          toDelete, toDelete, toDelete, toDelete, toDelete},
    // An edit reaches the service as the deletion of the old task and the
    // addition of a new one; the old half of an earlier edit stays to go.
    Row{CalendarEdited,           replace,  refresh,  replace,  keep,     replace},
    Row{CalendarCompleted,        toUpdate, refresh,  toUpdate, keep,     toUpdate},
    Row{ServiceMadeTask,          keep,     toOk,     keep,     keep,     keep},
    // Completed in the calendar before the add: the completion goes up next.
    Row{ServiceMadeCompletedTask, keep,     toUpdate, keep,     keep,     keep},
    Row{ServiceCompletedTask,     keep,     keep,     toOk,     keep,     keep},
    Row{ServiceDeletedTask,       remove,   remove,   remove,   remove,   remove},
    Row{DeletionNeverSent,        keep,     keep,     keep,     remove,   keep},
    // A change made in the calendar and not yet uploaded is kept for the
    // upload rather than overwritten by the download.
    Row{ServiceModifiedRecently,  toOk,     keep,     keep,     keep,     toOk},
    Row{ServiceDiffers,           toOk,     keep,     keep,     keep,     keep},
    // Adds never uploaded: the service cannot know them.
    Row{ServiceLacksTask,         remove,   keep,     remove,   remove,   remove},
};
// clang-format on

} // namespace

std::string_view statusText(TaskStatus status) {
    switch (status) {
    case Ok:
        return "OK";
    case Add:
        return "ADD";
    case Update:
        return "UPDATE";
    case Delete:
        return "DELETE";
    case Other:
        break;
    }
    return "";
}

TaskStatus statusFromText(std::string_view text) {
    for (const TaskStatus status : {Ok, Add, Update, Delete})
        if (text == statusText(status))
            return status;
    return Other;
}

bool isPending(TaskStatus status) {
    return status == Add || status == Update || status == Delete;
}

StatusChange statusChange(TaskStatus stored, TaskEvent event) {
    for (const Row& row : table) {
        if (row.event != event)
            continue;
        switch (stored) {
        case Ok:
            return row.ok;
        case Add:
            return row.add;
        case Update:
            return row.update;
        case Delete:
            return row.del;
        case Other:
            return row.other;
        }
    }
    return keep;
}

} // namespace corvane

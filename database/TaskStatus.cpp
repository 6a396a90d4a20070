#include "TaskStatus.h"

#include <array>

namespace corvane {

namespace {

using enum TaskStatus;
using enum TaskEvent;
using enum StatusAction;

struct Row {
    TaskEvent event;
    StatusChange ok, add, update, del, edit, other;
};

constexpr StatusChange keep{Keep, Other};
constexpr StatusChange remove{Remove, Other};
constexpr StatusChange toOk{Set, Ok};
constexpr StatusChange toUpdate{Set, Update};
constexpr StatusChange toDelete{Set, Delete};
constexpr StatusChange toEdit{Set, Edit};
constexpr StatusChange refresh{Refresh, Add};

// One row per event, one column per stored status.
// clang-format off
constexpr std::array table{
    //  event                    "OK"      "ADD"     "UPDATE"  "DELETE"  "EDIT"    other
    Row{CalendarDeleted,         toDelete, toDelete, toDelete, toDelete, toDelete, toDelete},
    // An edit changes the task at the service in place, so its series,
    // notes and history stay; a completion waiting to go joins the edit.
    Row{CalendarEdited,          toEdit,   refresh,  toEdit,   keep,     toEdit,   toEdit},
    Row{ServiceMadeTask,         keep,     toOk,     keep,     keep,     keep,     keep},
    Row{ServiceMadeTaskToFinish, keep,     toEdit,   keep,     keep,     keep,     keep},
    Row{ServiceCompletedTask,    keep,     keep,     toOk,     keep,     keep,     keep},
    Row{ServiceTookEdits,        keep,     keep,     keep,     keep,     toOk,     keep},
    Row{ServiceDeletedTask,      remove,   remove,   remove,   remove,   remove,   remove},
    Row{DeletionNeverSent,       keep,     keep,     keep,     remove,   keep,     keep},
    // A change made in the calendar and not yet uploaded is kept for the
    // upload rather than overwritten by the download.
    Row{ServiceModifiedRecently, toOk,     keep,     keep,     keep,     keep,     toOk},
    Row{ServiceDiffers,          toOk,     keep,     keep,     keep,     keep,     keep},
    // Adds never uploaded: the service cannot know them.
    Row{ServiceLacksTask,        remove,   keep,     remove,   remove,   remove,   remove},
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
    case Edit:
        return "EDIT";
    case Other:
        break;
    }
    return "";
}

TaskStatus statusFromText(std::string_view text) {
    for (const TaskStatus status : {Ok, Add, Update, Delete, Edit})
        if (text == statusText(status))
            return status;
    return Other;
}

bool isPending(TaskStatus status) {
    return status == Add || status == Update || status == Delete || status == Edit;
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
        case Edit:
            return row.edit;
        case Other:
            return row.other;
        }
    }
    return keep;
}

} // namespace corvane

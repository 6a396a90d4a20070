#include "AddTasksToiCal.h"

namespace corvane {

void AddTasksToiCal::createTasksIniCal() {
    static_cast<void>(context_); // behaviour arrives with its own change
}

void AddTasksToiCal::removeTasksFromiCalWhenDeleted() {
    static_cast<void>(context_); // behaviour arrives with its own change
}

} // namespace corvane

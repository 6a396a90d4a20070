#include "GetTasks.h"

namespace corvane {

void GetTasks::getAllTasks() {
    static_cast<void>(context_); // behaviour arrives with its own change
}

} // namespace corvane

#include "GetLists.h"

namespace corvane {

void GetLists::getAllLists() {
    static_cast<void>(context_); // behaviour arrives with its own change
}

} // namespace corvane

#include "CheckLocalDBForChanges.h"

namespace corvane {

void CheckLocalDBForChanges::checkLocalDBForChanges() {
    static_cast<void>(context_); // behaviour arrives with its own change
}

} // namespace corvane

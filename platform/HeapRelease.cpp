#include "HeapRelease.h"

#include <malloc.h>

namespace corvane {

namespace {

// Above every record and calendar file, below the database's text.
constexpr int bigBlockBytes = 256 * 1024;

} // namespace

void HeapRelease::keepBigBlocksApart() {
    // A fixed threshold also stops glibc from raising it as blocks are freed.
    ::mallopt(M_MMAP_THRESHOLD, bigBlockBytes);
    ::mallopt(M_TRIM_THRESHOLD, bigBlockBytes);
}

void HeapRelease::afterCycle() {
    ::malloc_trim(0);
}

} // namespace corvane

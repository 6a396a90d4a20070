#include "QVJsonDocument.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <sys/mman.h>

namespace corvane {

namespace {

constexpr std::size_t firstBlockSize = 16 * 1024;
// The size of a huge page on x86-64 and most arm64 kernels.
constexpr std::size_t hugeBlockSize = 2 * 1024 * 1024;

} // namespace

void QVJsonDocument::BlockFree::operator()(std::byte* block) const {
    std::free(block);
}

// Blocks double up to two megabytes: a small reply stays small, and a large
// one takes a few allocations. Those of two megabytes are aligned to it and
// asked to be huge pages, so that filling one costs the kernel one page
// fault instead of five hundred.
void QVJsonDocument::addBlock(std::size_t atLeast) {
    const std::size_t usual =
        blocks_.empty() ? firstBlockSize : std::min(storageSize_, hugeBlockSize);
    std::size_t size = std::max(atLeast, usual);
    const bool huge = size >= hugeBlockSize;
    if (huge)
        size = (size + hugeBlockSize - 1) / hugeBlockSize * hugeBlockSize;
    // Not zeroed: the reader writes every byte it hands out.
    Block block(static_cast<std::byte*>(huge ? std::aligned_alloc(hugeBlockSize, size)
                                             : std::malloc(size)));
    if (!block)
        throw std::bad_alloc();
#if defined(MADV_HUGEPAGE)
    // Only advice: where huge pages are off, ordinary pages serve.
    if (huge)
        madvise(block.get(), size, MADV_HUGEPAGE);
#endif
    next_ = block.get();
    limit_ = next_ + size;
    blocks_.push_back(std::move(block));
    storageSize_ += size;
}

} // namespace corvane

#pragma once

#include "QVJsonNode.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace corvane {

// A read JSON text: its root value and the storage that every node of it
// lives in. The reader copies what it keeps (strings, numbers, child lists)
// into a few large blocks, so that reading a reply of tens of thousands of
// tasks costs a few allocations instead of one per value, and freeing it is
// as cheap. Moving a document keeps its nodes where they are.
class QVJsonDocument {
  public:
    QVJsonDocument() = default;

    const QVJsonNode& root() const { return root_; }
    // The whole document as the system's value type.
    Value toValue() const { return root_.toValue(); }

    // Bytes held in storage blocks (for measurements).
    std::size_t storageSize() const { return storageSize_; }

    // For the reader: room for bytes, aligned for any node or number.
    void* allocate(std::size_t bytes) {
        bytes = (bytes + alignment - 1) & ~(alignment - 1);
        if (bytes > static_cast<std::size_t>(limit_ - next_))
            addBlock(bytes);
        std::byte* room = next_;
        next_ += bytes;
        return room;
    }
    void setRoot(const QVJsonNode& root) { root_ = root; }

  private:
    static constexpr std::size_t alignment = 8;

    struct BlockFree {
        void operator()(std::byte* block) const;
    };
    using Block = std::unique_ptr<std::byte, BlockFree>;

    void addBlock(std::size_t atLeast);

    QVJsonNode root_;
    std::vector<Block> blocks_;
    std::byte* next_ = nullptr;
    std::byte* limit_ = nullptr;
    std::size_t storageSize_ = 0;
};

} // namespace corvane

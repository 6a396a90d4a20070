#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane {

struct TaskFile;

// Task UID → the file entry that holds it, for the tens of thousands of
// lookups of an export: one flat array of (hash, entry) slots, probed in
// order, so that a lookup reads one slot and the entry it found rather than a
// list node, and a UID costs no node nor string of its own. The key is the
// UID inside the entry (entry->second.task.uid); an entry must stay where it
// is, with its UID unchanged, while the table holds it.
class HolderTable {
  public:
    using Entry = std::pair<const std::string, TaskFile>;

    const Entry* find(std::string_view uid) const;
    // Holds `entry` under its task's UID, in place of any entry held for it.
    void set(const Entry* entry);
    void erase(std::string_view uid);
    std::size_t size() const { return size_; }
    // Every UID held, in no particular order.
    std::vector<std::string_view> uids() const;

  private:
    struct Slot {
        std::uint64_t hash = 0;
        const Entry* entry = nullptr; // nullptr: free
    };
    static std::uint64_t hashOf(std::string_view uid);
    // The slot holding uid, or else the free slot where it would go.
    std::size_t slotOf(std::string_view uid, std::uint64_t hash) const;
    void grow();

    std::vector<Slot> slots_; // a power of two long, at most 3/4 full
    std::size_t size_ = 0;
};

} // namespace corvane

#include "HolderTable.h"

#include "VdirView.h"

#include <algorithm>
#include <functional>

namespace corvane {

namespace {

std::string_view uidOf(const HolderTable::Entry* entry) {
    return entry->second.task.uid;
}

} // namespace

std::uint64_t HolderTable::hashOf(std::string_view uid) {
    return std::hash<std::string_view>()(uid);
}

std::size_t HolderTable::slotOf(std::string_view uid, std::uint64_t hash) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const Slot& slot = slots_[i];
        if (slot.entry == nullptr || (slot.hash == hash && uidOf(slot.entry) == uid))
            return i;
    }
}

const HolderTable::Entry* HolderTable::find(std::string_view uid) const {
    if (size_ == 0)
        return nullptr;
    return slots_[slotOf(uid, hashOf(uid))].entry;
}

void HolderTable::set(const Entry* entry) {
    if ((size_ + 1) * 4 > slots_.size() * 3)
        grow();
    const std::uint64_t hash = hashOf(uidOf(entry));
    Slot& slot = slots_[slotOf(uidOf(entry), hash)];
    if (slot.entry == nullptr)
        ++size_;
    slot = Slot{hash, entry};
}

// Backward-shift deletion: the slots after the freed one that could sit in
// it move up, so that probing never stops early at a gap and no marker for
// deleted slots is needed.
void HolderTable::erase(std::string_view uid) {
    if (size_ == 0)
        return;
    const std::size_t mask = slots_.size() - 1;
    std::size_t gap = slotOf(uid, hashOf(uid));
    if (slots_[gap].entry == nullptr)
        return;
    slots_[gap] = Slot();
    --size_;
    for (std::size_t i = (gap + 1) & mask; slots_[i].entry != nullptr; i = (i + 1) & mask) {
        const std::size_t home = slots_[i].hash & mask;
        // Stays when its home lies cyclically after the gap, up to i itself.
        const bool stays = gap < i ? home > gap && home <= i : home > gap || home <= i;
        if (!stays) {
            slots_[gap] = slots_[i];
            slots_[i] = Slot();
            gap = i;
        }
    }
}

std::vector<std::string_view> HolderTable::uids() const {
    std::vector<std::string_view> out;
    out.reserve(size_);
    for (const Slot& slot : slots_)
        if (slot.entry != nullptr)
            out.push_back(uidOf(slot.entry));
    return out;
}

void HolderTable::grow() {
    const std::size_t capacity = std::max<std::size_t>(16, slots_.size() * 2);
    const std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(capacity));
    for (const Slot& slot : old)
        if (slot.entry != nullptr)
            slots_[slotOf(uidOf(slot.entry), slot.hash)] = slot;
}

} // namespace corvane

// Case-folded node names, their hashes and the key table a folder finds its children by.
#include "engine/iso_node.h"

#include "platform/text.h"

#include <string>
#include <vector>

namespace quarn {

// Lowercases ASCII letters in a copy. At the first byte of 0x80 or above, the partly folded copy
// is dropped and FoldCase of the whole original name is returned instead. Example: "ReadMe.TXT"
// becomes "readme.txt".
std::string FoldName(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        if (static_cast<uint8_t>(c) >= 0x80) return FoldCase(name);
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    }
    return out;
}

// Hashes the same folded form that FoldName makes, without building the string. On a non-ASCII
// byte the running hash h is dropped and the hash starts again from kStart over FoldCase of the
// whole name.
uint64_t FoldedNameHash(std::string_view name) {
    uint64_t h = nodekey::kStart;
    for (char c : name) {
        if (static_cast<uint8_t>(c) >= 0x80) return nodekey::Finish(nodekey::Bytes(nodekey::kStart, FoldCase(name)));
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
        h = nodekey::Step(h, static_cast<uint8_t>(c));
    }
    return nodekey::Finish(h);
}

// ---- NodeKeyTable ---------------------------------------------------------------------------

size_t NodeKeyTable::Probe(uint64_t hash) const {
    // The mask requires a power-of-two slot count, which Grow keeps (16, 32, 64, ...).
    const size_t mask = slots_.size() - 1;
    // Linear probing from the hash's low bits. The result is the slot holding this hash or the
    // first empty slot after it, and the 70% fill limit in Add leaves an empty slot to end on.
    size_t i = static_cast<size_t>(hash) & mask;
    while (slots_[i].hash != 0 && slots_[i].hash != hash) i = (i + 1) & mask;
    return i;
}

const NodeKeyTable::Slot* NodeKeyTable::Find(uint64_t hash) const {
    // Also keeps Probe away from a table whose slot vector is still empty.
    if (size_ == 0) return nullptr;
    const Slot& s = slots_[Probe(hash)];
    return s.hash == hash ? &s : nullptr;
}

void NodeKeyTable::Grow() {
    std::vector<Slot> old = std::move(slots_);
    // The first growth gives 16 slots and each later one doubles the count.
    slots_.assign(old.empty() ? 16 : old.size() * 2, Slot{});
    for (const Slot& s : old)
        if (s.hash != 0) slots_[Probe(s.hash)] = s;
}

void NodeKeyTable::Add(uint64_t hash, QuarnISONodeObject* node) {
    // Example: with 16 slots and 11 entries, (11+1)*10 = 120 > 112, so the 12th entry grows the
    // table to 32. An empty table always grows here first.
    if ((size_ + 1) * 10 > slots_.size() * 7) Grow();  // at most 70% full
    Slot& s = slots_[Probe(hash)];
    // Children whose folded names share a hash share one slot. count tracks how many there are,
    // and first keeps the one with the lowest Order.
    if (s.hash == hash) {
        ++s.count;
        if (s.first == nullptr || node->Order() < s.first->Order()) s.first = node;
        return;
    }
    s = Slot{hash, node, 1};
    ++size_;
}

NodeKeyTable::Slot* NodeKeyTable::Remove(uint64_t hash, const QuarnISONodeObject* node) {
    if (size_ == 0) return nullptr;
    size_t i = Probe(hash);
    Slot& s = slots_[i];
    if (s.hash != hash) return nullptr;
    // While other holders remain, the slot is returned only if the leaving node was its recorded
    // first, so the caller can choose a new first.
    if (--s.count > 0) return s.first == node ? &s : nullptr;
    // Delete by shifting later entries of the run back (linear probing keeps no tombstones).
    const size_t mask = slots_.size() - 1;
    // Closes the gap: an entry at j whose home lies cyclically in (i, j] stays. Any other entry
    // moves into the hole at i, and j becomes the hole. Example with mask 15 and hole at 3: the
    // entry at 5 with home 4 stays, and one with home 2 moves to 3.
    for (size_t j = (i + 1) & mask; slots_[j].hash != 0; j = (j + 1) & mask) {
        const size_t home = static_cast<size_t>(slots_[j].hash) & mask;
        const bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
        if (stays) continue;
        slots_[i] = slots_[j];
        i = j;
    }
    slots_[i] = Slot{};
    --size_;
    return nullptr;
}

void NodeKeyTable::Clear() {
    // Frees the slot storage, so the next Add starts again at 16 slots.
    slots_ = std::vector<Slot>();
    size_ = 0;
}

}  // namespace quarn

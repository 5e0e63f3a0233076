/*
 * Nodes of a disk image's directory tree. The base QuarnDIObject answers path, child lookup and
 * time queries, and fails every edit with status 1. QuarnFATDIObject loads and builds FAT
 * directory entries, and renames, deletes and adds nodes from the local disk. A FAT node holds a
 * run of slots in its parent's slot map, from longNameFirstSlot to shortSlot. It also holds a
 * short alias whose digit is kept as a bit in a shared mask, and a cluster chain in the control's
 * memory manager. Each successful edit sets control->modified.
 */
#include "diskimage/di_object.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "diskimage/fat_control.h"
#include "diskimage/fat_layout.h"
#include "diskimage/fat_names.h"
#include "platform/fs.h"
#include "platform/text.h"

namespace quarn {

// ---- QuarnDIObject ----------------------------------------------------------------------

QuarnDIObject::~QuarnDIObject() = default;

Status QuarnDIObject::LoadEntry(const uint8_t*, const std::string&) { return kFailed; }
Status QuarnDIObject::AddFromDisk(const std::string&) { return kFailed; }
Status QuarnDIObject::DeleteNode() { return kFailed; }
Status QuarnDIObject::SetName(const std::string&) { return kFailed; }
Status QuarnDIObject::SaveNode(QuarnDIOuputControl&) { return kFailed; }
Status QuarnDIObject::ExtractNode(const std::string&, bool, const DIExtractCallback&) { return kFailed; }
Status QuarnDIObject::NodeCommand(int, const std::string*, QuarnDIObject*, QuarnDIObject**) { return kFailed; }
void QuarnDIObject::DeleteChildren() {}
void QuarnDIObject::BuildEntries(std::vector<DirEntryBytes>& list, bool) const { list.clear(); }

QuarnDIObject* QuarnDIObject::FindChild(const std::string& childName) const {
    // Names are compared without case, so "Readme.txt" finds "README.TXT". The first match in
    // child order wins.
    for (const auto& child : children)
        if (EqualsNoCase(child->name, childName)) return child.get();
    return nullptr;
}

std::string QuarnDIObject::NodePath(bool longNames) const {
    // The root gives "\". Any other node collects its ancestors up to, but not including, the
    // root, then joins their names from the top down.
    if (parent == nullptr) return "\\";
    std::vector<const QuarnDIObject*> chain;
    for (const QuarnDIObject* n = this; n->parent != nullptr; n = n->parent) chain.push_back(n);
    std::string out;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        const QuarnDIObject* n = *it;
        out += "\\";
        // Without longNames, the short alias is used where one exists, and the long name
        // otherwise.
        out += longNames || n->shortName.empty() ? n->name : n->shortName;
    }
    return out;
}

int64_t QuarnDIObject::UnixTime() const {
    // Clamped on a copy so a raw FAT time with month 0, day 0 or hour 31 still converts, while the
    // stored fields stay as read. For example, month 0 converts as month 1.
    CalendarTime t = time;
    t.month = std::clamp(t.month, 1, 12);
    t.day = std::clamp(t.day, 1, 31);
    t.hour = std::clamp(t.hour, 0, 23);
    t.minute = std::clamp(t.minute, 0, 59);
    t.second = std::clamp(t.second, 0, 59);
    return FromCalendar(t);
}

void QuarnDIObject::SetTimeFromUnix(int64_t seconds) {
    time = ToCalendar(seconds);
    UpdateDateText();
}

void QuarnDIObject::UpdateDateText() {
    char buf[64];
    // Year, month, day, hour and minute are zero-padded to two digits; seconds are left out.
    std::snprintf(buf, sizeof buf, "%d-%02d-%02d %02d:%02d", time.year, time.month, time.day, time.hour, time.minute);
    dateText = buf;
}

// ---- QuarnFATDIObject -------------------------------------------------------------------

Status QuarnFATDIObject::LoadEntry(const uint8_t* entry, const std::string& longName) {
    std::memcpy(rawEntry.data(), entry, fat::kEntryBytes);
    shortName = UnpackShortName(entry);
    // Without a long name, the node is named by its short alias.
    name = longName.empty() ? shortName : longName;
    uint8_t attr = entry[fat::kEntAttr];
    flags = 0;
    if (attr & fat::kAttrHidden) flags |= kDIHidden;
    if (attr & fat::kAttrFolder) flags |= kDIFolder;
    if (attr & fat::kAttrReadOnly) flags |= kDIReadOnly;
    if (attr & fat::kAttrSystem) flags |= kDISystem;
    extension = IsFolder() ? std::string() : NameExtension(name);
    firstCluster = bytes::GetLe16(entry + fat::kEntCluster);
    // Folders report size 0 whatever the entry holds.
    size = IsFolder() ? 0 : bytes::GetLe32(entry + fat::kEntSize);
    uint16_t d = bytes::GetLe16(entry + fat::kEntWriteDate);
    uint16_t t = bytes::GetLe16(entry + fat::kEntWriteTime);
    // The date packs years since 1980 in bits 15–9, the month in bits 8–5 and the day in bits 4–0.
    // The time packs hours in 15–11, minutes in 10–5 and two-second units in 4–0. For example,
    // time 0x7A2F reads as 15:17:30.
    time.year = (d >> 9) + 1980;
    time.month = (d >> 5) & 15;
    time.day = d & 31;
    time.hour = t >> 11;
    time.minute = (t >> 5) & 63;
    time.second = (t & 31) * 2;
    // Units 30 and 31 would give 60 or 62 seconds; both become 0.
    if (time.second >= 60) time.second = 0;
    time.hundredths = 0;
    UpdateDateText();
    return kOk;
}

DirEntryBytes QuarnFATDIObject::ShortEntry() const {
    DirEntryBytes e{};
    PackShortName(shortName.empty() ? name : shortName, e.data());
    uint8_t attr = 0;
    if (flags & kDIHidden) attr |= fat::kAttrHidden;
    attr |= IsFolder() ? fat::kAttrFolder : fat::kAttrArchive;
    if (flags & kDIReadOnly) attr |= fat::kAttrReadOnly;
    if (flags & kDISystem) attr |= fat::kAttrSystem;
    e[fat::kEntAttr] = attr;
    // A name kept only in the short entry keeps its lower-case parts through the case flags.
    if (longNameFirstSlot < 0) e[fat::kEntCaseFlags] = ShortNameCaseFlags(shortName.empty() ? name : shortName);
    // Years outside 1980–2107 do not fit the 7-bit year field, so all date and time fields stay
    // zero.
    if (time.year >= 1980 && time.year <= 2107) {
        // Seconds are stored in two-second units, so 59 s is written as 29 and reads back as 58.
        uint32_t t = (static_cast<uint32_t>(time.hour) << 11) | (static_cast<uint32_t>(time.minute) << 5) |
                     static_cast<uint32_t>(time.second / 2);
        uint32_t d = (static_cast<uint32_t>(time.year - 1980) << 9) | (static_cast<uint32_t>(time.month) << 5) |
                     static_cast<uint32_t>(time.day);
        bytes::PutLe16(&e[fat::kEntCreateTime], t);
        bytes::PutLe16(&e[fat::kEntCreateDate], d);
        bytes::PutLe16(&e[fat::kEntAccessDate], d);
        bytes::PutLe16(&e[fat::kEntWriteTime], t);
        bytes::PutLe16(&e[fat::kEntWriteDate], d);
    }
    bytes::PutLe16(&e[fat::kEntCluster], firstCluster & 0xFFFF);
    bytes::PutLe32(&e[fat::kEntSize], IsFolder() ? 0 : static_cast<uint32_t>(size));
    return e;
}

void QuarnFATDIObject::BuildEntries(std::vector<DirEntryBytes>& list, bool withLongName) const {
    list.clear();
    DirEntryBytes shortEntry = ShortEntry();
    // Long name parts come before the short entry and carry the checksum of its packed name. The
    // short entry must therefore be built first.
    if (withLongName && longNameFirstSlot >= 0) {
        std::vector<DirEntryBytes> parts = BuildLongNameParts(name, LongNameChecksum(shortEntry.data()));
        list.insert(list.end(), parts.begin(), parts.end());
    }
    list.push_back(shortEntry);
}

void QuarnFATDIObject::ReleaseAliasDigit() {
    // The alias digit is the last character before the dot, or the last character when there is no
    // dot. For example, "LONGFI~3.TXT" clears bit 3 of the shared mask.
    if (!aliasMask || shortName.empty()) return;
    size_t dot = shortName.find('.');
    char c = dot == std::string::npos ? shortName.back() : (dot > 0 ? shortName[dot - 1] : 0);
    if (c >= '0' && c <= '9') *aliasMask = static_cast<uint16_t>(*aliasMask & ~(1u << (c - '0')));
}

Status QuarnFATDIObject::DeleteNode() {
    if (parent == nullptr) return kFailed;
    if (firstCluster != 0) {
        // The chain is freed only for a valid cluster with a memory manager present; firstCluster
        // is zeroed either way.
        if (control->IsValidCluster(firstCluster) && control->memMgr()) control->memMgr()->FreeChain(firstCluster);
        firstCluster = 0;
    }
    control->modified = true;
    // Destroys this node when it is one of the parent's children.
    parent->RemoveChild(this, true);
    // Returns without touching members, because RemoveChild may have destroyed this node.
    return kOk;
}

Status QuarnFATDIObject::SetName(const std::string& newName) {
    // Empty names and names starting with '.', including "." and "..", are refused.
    if (newName.empty() || newName[0] == '.') return kFailed;
    std::string limited = LimitNodeName(newName);
    if (limited.empty()) return kFailed;
    if (parent != nullptr) {
        QuarnDIObject* same = parent->FindChild(limited);
        // A match with this node itself, such as a case-only rename, is allowed.
        if (same != nullptr && same != this) return kFailed;   // two entries of one name
        const int32_t oldFirst = longNameFirstSlot, oldShort = shortSlot;
        const std::string oldShortName = shortName;
        const std::shared_ptr<uint16_t> oldMask = aliasMask;
        // The old slots are released first so the new name may reuse them. If no run is found,
        // they are marked taken again below.
        parent->ReleaseSlots(*this);
        const bool needsLong = NeedsLongName(limited);
        // The slot count is one short entry plus the long name parts. For example, a name needing
        // 2 parts takes 3 slots, with the short entry last at p + 2.
        const int32_t n = 1 + (needsLong ? LongNameParts(limited) : 0);
        int32_t p = parent->FindFreeSlots(n);
        if (p < 0) {
            longNameFirstSlot = oldFirst;
            shortSlot = oldShort;
            if (oldShort >= 0)
                for (int32_t s = oldFirst >= 0 ? oldFirst : oldShort; s <= oldShort; ++s)
                    if (s >= 0 && static_cast<size_t>(s) < parent->slotMap.size()) parent->slotMap[s] = 1;
            return kDINoSpace;
        }
        longNameFirstSlot = needsLong ? p : -1;
        shortSlot = p + n - 1;
        std::shared_ptr<uint16_t> mask;
        // A name that needs no long entry is its own alias. Otherwise the parent picks an alias
        // and may set the new mask.
        shortName = needsLong ? parent->MakeShortName(limited, mask, this) : limited;
        // The old alias digit is free again once the new alias is chosen.
        if (oldMask && !oldShortName.empty()) {
            size_t dot = oldShortName.find('.');
            char c = dot == std::string::npos ? oldShortName.back() : (dot > 0 ? oldShortName[dot - 1] : 0);
            if (c >= '0' && c <= '9') *oldMask = static_cast<uint16_t>(*oldMask & ~(1u << (c - '0')));
        }
        aliasMask = mask;
    }
    name = limited;
    if (!IsFolder()) extension = NameExtension(name);
    if (parent != nullptr) ++parent->namesVersion;
    control->modified = true;
    return kOk;
}

Status QuarnFATDIObject::AddFromDiskCommon(const std::string& localPath, bool& isFolder) {
    FileInfo info;
    if (!GetFileInfo(localPath, info) || info.isSpecial) return kDIFileNotFound;  // a pipe or device: never read
    isFolder = info.isDirectory;
    // Files of 4 GiB (0x100000000 bytes) or more do not fit the 32-bit size field.
    if (!isFolder && info.size >= 0x100000000ull) return kDIFileTooLarge;
    std::string trimmed = localPath;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    flags = kDINew;
    name = LimitNodeName(BaseName(trimmed));
    // A name that LimitNodeName empties, and the names "." and "..", are refused.
    if (name.empty() || name == "." || name == "..") return kFailed;
    sourcePath = localPath;
    if (isFolder) {
        flags |= kDIFolder;
        size = 0;
        firstCluster = 0;
    } else {
        size = info.size;
        // Clusters for the whole size are reserved at once. A negative result means the image has
        // no room.
        int64_t c = control->memMgr()->AllocateForSize(size);
        if (c < 0) return kDINoSpace;
        firstCluster = static_cast<uint32_t>(c);
    }
    SetTimeFromUnix(info.mtime);
    // The raw entry is zeroed, so it keeps nothing from an entry read earlier.
    rawEntry.fill(0);
    extension = isFolder ? std::string() : NameExtension(name);
    control->modified = true;
    return kOk;
}

}  // namespace quarn

// What a listing shows of the entries of a CD image: type, size, date, extent and the names of
// both directory trees (the one the image was opened with, and the other one read on demand).
#include "imagetree/iso_tree_adapter.h"

#include "engine/iso_records.h"
#include "engine/rock_ridge_posix.h"
#include "platform/text.h"

#include <algorithm>
#include <cstring>

namespace quarn::tree {

namespace {

EntryFacts::Type TypeOfMode(uint32_t mode, bool folder) {
    switch (mode & rr::kTypeMask) {
        case rr::kTypeFolder: return EntryFacts::Type::kFolder;
        case rr::kTypeLink: return EntryFacts::Type::kLink;
        case rr::kTypeFifo: return EntryFacts::Type::kFifo;
        case rr::kTypeChar: return EntryFacts::Type::kCharDevice;
        case rr::kTypeBlock: return EntryFacts::Type::kBlockDevice;
        case rr::kTypeSocket: return EntryFacts::Type::kSocket;
        default: return folder ? EntryFacts::Type::kFolder : EntryFacts::Type::kFile;
    }
}

// The name a folder of the other tree is looked up by when no name matches exactly: upper
// case, every character but letters and digits as '_' (how ISO 9660 names are made of long
// names).
std::string LooseKey(const std::string& name) {
    std::string key = UpperCase(name);
    for (char& c : key)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) c = '_';
    return key;
}

std::string WithoutVersion(std::string name) {
    const size_t semicolon = name.find(';');
    if (semicolon != std::string::npos) name.resize(semicolon);
    if (name.size() > 1 && name.back() == '.') name.pop_back();
    return name;
}

}  // namespace

const IsoTreeAdapter::OtherEntry* IsoTreeAdapter::OtherFolder::FindFolder(const std::string& name) const {
    auto found = folders.find(name);
    if (found == folders.end()) found = folders.find(LooseKey(name));
    return found == folders.end() ? nullptr : &found->second;
}

bool IsoTreeAdapter::LoadedTreeIsJoliet() const {
    return control_->jolietPresent == 1 && control_->rockRidgePresent != 1;
}

// The folder of the other tree that matches `folder`: the root from the other volume
// descriptor, any other folder from its parent's entry of the same name.
IsoTreeAdapter::OtherFolder* IsoTreeAdapter::OtherSide(const QuarnISONodeTree* folder) {
    auto found = otherFolders_.find(folder);
    if (found != otherFolders_.end()) return found->second.get();
    auto side = std::make_unique<OtherFolder>();
    bool located = false;
    uint32_t extent = 0, length = 0;
    if (folder == control_->root.get()) {
        const uint32_t sector = LoadedTreeIsJoliet() ? control_->primarySector : control_->supplementarySector;
        std::vector<uint8_t> descriptor(2048);
        if (sector != 0 && (LoadedTreeIsJoliet() || control_->jolietPresent == 1) &&
            control_->ReadSectorsInto(sector, 1, descriptor.data()) == kOk) {
            ByteCursor root(descriptor.data() + 156, 34);
            extent = root.Both32(dr::kExtent);
            length = root.Both32(dr::kDataLength);
            located = true;
        }
    } else if (folder->Parent() != nullptr) {
        OtherFolder* parent = OtherSide(folder->Parent());
        if (parent != nullptr) {
            if (const OtherEntry* match = parent->FindFolder(folder->name)) {
                extent = match->extent;
                length = match->length;
                located = true;
            }
        }
    }
    // A directory larger than any real one (or past a damaged record) is not read.
    if (located && length != 0 && length <= (64u << 20)) ReadOtherFolder(extent, length, *side);
    // A listing walks depth first: only the folders on the way to this one are asked again,
    // so the others are let go (a large image would otherwise keep every name twice).
    std::vector<const QuarnISONodeTree*> onTheWay;
    for (const QuarnISONodeTree* f = folder->Parent(); f != nullptr; f = f->Parent()) onTheWay.push_back(f);
    std::erase_if(otherFolders_, [&](const auto& cached) {
        return std::find(onTheWay.begin(), onTheWay.end(), cached.first) == onTheWay.end();
    });
    OtherFolder* result = side.get();
    otherFolders_.emplace(folder, std::move(side));
    return result;
}

void IsoTreeAdapter::ReadOtherFolder(uint32_t extent, uint32_t length, OtherFolder& side) {
    const uint32_t sectors = (length + 2047) / 2048;
    std::vector<uint8_t> bytes(size_t{sectors} * 2048);
    if (control_->ReadSectorsInto(extent, sectors, bytes.data()) != kOk) return;
    const bool joliet = !LoadedTreeIsJoliet();
    size_t pos = 0;
    while (pos < length) {
        const size_t recLen = bytes[pos];
        if (recLen == 0) {  // the rest of this sector is padding
            pos = (pos / 2048 + 1) * 2048;
            continue;
        }
        if (recLen < dr::kMinLength || pos % 2048 + recLen > 2048) break;
        ByteCursor rec(bytes.data() + pos, recLen);
        const size_t nameLen = rec.U8(dr::kNameLength);
        pos += recLen;
        if (!rec.Has(dr::kName, nameLen)) continue;
        const uint8_t* id = rec.data() + dr::kName;
        if (nameLen == 1 && (id[0] == 0 || id[0] == 1)) continue;  // "." and ".."
        std::string name = joliet ? Ucs2BeToUtf8(id, nameLen) : std::string(reinterpret_cast<const char*>(id), nameLen);
        const uint32_t recExtent = rec.Both32(dr::kExtent);
        const uint32_t recLength = rec.Both32(dr::kDataLength);
        if (rec.U8(dr::kFlags) & dr::kFlagDirectory) {
            // Folders are found by their name in the loaded tree.
            const OtherEntry where{recExtent, recLength, name};
            side.folders.emplace(LooseKey(name), where);
            side.folders.emplace(std::move(name), where);
        } else if (recLength != 0) {
            side.filesByExtent.emplace(recExtent, std::move(name));
        } else {
            side.emptyFiles.emplace(LooseKey(WithoutVersion(name)), std::move(name));
        }
    }
}

void IsoTreeAdapter::Describe(TreeEntry* entry, bool allNames, EntryFacts& out) {
    const QuarnISONodeObject* node = ToNode(entry);
    out = EntryFacts{};
    const bool folder = node->IsFolder();
    out.size = node->dataLength;
    out.year = 1900 + node->recordingDate[0];
    out.month = node->recordingDate[1];
    out.day = node->recordingDate[2];
    out.hour = node->recordingDate[3];
    out.minute = node->recordingDate[4];
    out.second = node->recordingDate[5];
    out.hasZone = true;
    out.zoneMinutes = node->gmtOffset * 15;
    out.hidden = (node->flags & dr::kFlagHidden) != 0;

    PosixAttributes attrs;
    if (node->rockRidgeSource && !node->rawRecord.empty()) {
        QuarnISOControl* control = control_.get();
        const SectorReader read = [control](uint32_t sector, uint8_t* buffer) {
            return control->ReadSectorsInto(sector, 1, buffer);
        };
        if (ReadPosixAttributes(node->rawRecord.data(), node->rawRecord.size(), read, attrs) != kOk)
            attrs = PosixAttributes{};
    } else if (node->posixMode != 0) {
        attrs.hasMode = true;
        attrs.mode = node->posixMode;
    }
    out.type = folder ? EntryFacts::Type::kFolder
                      : (attrs.hasMode ? TypeOfMode(attrs.mode, false) : EntryFacts::Type::kFile);
    if (attrs.hasLink && !folder) out.type = EntryFacts::Type::kLink;
    out.hasMode = attrs.hasMode;
    out.mode = attrs.mode;
    out.hasLink = attrs.hasLink;
    out.linkTarget = std::move(attrs.linkTarget);
    if (!allNames) return;

    out.hasExtent = node->extent != 0 || node->dataLength != 0;
    out.extent = node->extent;
    if (!node->rawRecord.empty()) {
        ByteCursor rec(node->rawRecord.data(), node->rawRecord.size());
        const size_t nameLen = rec.U8(dr::kNameLength);
        if (rec.Has(dr::kName, nameLen)) {
            const uint8_t* id = rec.data() + dr::kName;
            if (LoadedTreeIsJoliet())
                out.jolietName = Ucs2BeToUtf8(id, nameLen);
            else
                out.isoName.assign(reinterpret_cast<const char*>(id), nameLen);
        }
        if (control_->rockRidgePresent == 1 && node->rockRidgeSource) out.rockRidgeName = node->name;
    }
    // The other tree's name, when the image has one and the entry is found in it.
    if (node->IsLocal() || node->Parent() == nullptr) return;
    OtherFolder* side = OtherSide(node->Parent());
    if (side == nullptr) return;
    std::string* otherName = LoadedTreeIsJoliet() ? &out.isoName : &out.jolietName;
    if (folder) {
        if (const OtherEntry* match = side->FindFolder(node->name)) *otherName = match->name;
    } else if (node->dataLength != 0) {
        auto found = side->filesByExtent.find(node->extent);
        if (found != side->filesByExtent.end()) *otherName = found->second;
    } else {
        auto found = side->emptyFiles.find(LooseKey(WithoutVersion(node->name)));
        if (found != side->emptyFiles.end()) *otherName = found->second;
    }
}

}  // namespace quarn::tree

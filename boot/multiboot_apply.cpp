// Applying a boot menu to a CD image: the item images, the menu script, the boot menu program
// and the CD loader as the El Torito boot image.
#include "boot/multiboot.h"

#include "engine/iso_control.h"
#include "engine/iso_node.h"
#include "platform/fs.h"
#include "platform/local_file.h"
#include "platform/text.h"
#include "resources/payloads.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

namespace quarn {

namespace {

constexpr uint32_t kLoaderLoadSegment = 0x07C0;
constexpr uint32_t kLoaderSectorCount = 4;

// A fresh folder inside the work directory for the local files of one application, so that a
// later application never rewrites a file an earlier one handed to the image.
std::string FreshWorkFolder() {
    static std::atomic<unsigned> counter{0};
    const std::string work = QuarnISOControl::WorkDirectory();
    for (int attempt = 0; attempt < 1000; ++attempt) {
        std::string candidate = JoinPath(work, "mboot_" + std::to_string(counter++));
        if (PathExists(candidate)) continue;
        if (MakeDirectory(candidate, 0700)) return candidate;
    }
    return std::string();
}

bool WriteBytes(const std::string& path, const void* data, size_t length) {
    return WriteWholeFile(path, std::string(static_cast<const char*>(data), length));
}

// Removes every child of `folder` named `name` (compared without regard to case) except `keep`.
void RemoveNamed(QuarnISONodeTree& folder, const std::string& name, const std::vector<QuarnISONodeObject*>& keep = {}) {
    for (;;) {
        QuarnISONodeObject* old = nullptr;
        for (const auto& child : folder.children) {
            if (EqualsNoCase(child->name, name) && std::find(keep.begin(), keep.end(), child.get()) == keep.end()) {
                old = child.get();
                break;
            }
        }
        if (old == nullptr || folder.RemoveChild(old) != kOk) return;
    }
}

// Replaces the root entry `name` by the local file `path`.
Status ReplaceRootFile(QuarnISONodeTree& root, const std::string& name, const std::string& path) {
    RemoveNamed(root, name);
    QuarnISONodeObject* node = nullptr;
    Status s = root.AddPath(path, &node);
    if (s != kOk) return s;
    return node != nullptr && node->name != name ? node->Rename(name) : kOk;
}

// Adds the image of `item` to `folder`; `node` receives the new entry.
Status AddItemImage(const QuarnMultiBootImage& menu, const QUARN_BOOT_ITEM& item, QuarnISOControl& control,
                    QuarnISONodeTree& folder, const std::string& work, const std::string& name,
                    QuarnISONodeObject** node) {
    auto addBytes = [&](const std::string& bytes) -> Status {
        const std::string path = JoinPath(work, name);
        if (!WriteWholeFile(path, bytes)) return kMbiCannotCreate;
        return folder.AddPath(path, node);
    };
    if (item.imageIndex != -1) {
        std::string bytes;
        if (Status s = menu.ReadMbiImage(item.imageIndex, bytes); s != kOk) return s;
        return addBytes(bytes);
    }
    if (item.source == 1) {
        FileInfo info;
        if (item.imagePath.empty() || !GetFileInfo(item.imagePath, info) || info.isDirectory) return kCannotOpen;
        return folder.AddPath(item.imagePath, node);
    }
    if (item.imageNode != nullptr) {
        const QuarnISONodeObject& source = *item.imageNode;
        if (source.IsFolder()) return kCannotOpen;
        if (source.control == &control) return folder.CopyNode(source, node);
        // A file of another image: its bytes go through a local file.
        std::string bytes(source.dataLength, '\0');
        if (Status s = ReadNodeData(&source, bytes.data(), 0, source.dataLength); s != kOk) return s;
        return addBytes(bytes);
    }
    return kCannotOpen;
}

}  // namespace

Status ApplyMultiBoot(QuarnMultiBootImage& menu, QuarnISOControl& control) {
    QuarnISONodeTree* root = control.root.get();
    if (root == nullptr) return kNoImage;
    const std::span<const uint8_t> menuProgram = FindPayload(kPayloadBootMenu);
    const std::span<const uint8_t> loader = FindPayload(kPayloadCdLoader);
    if (menuProgram.empty() || loader.empty()) return kFailed;
    const std::string work = FreshWorkFolder();
    if (work.empty()) return kMbiCannotCreate;

    // 1. The item images, as \mboot\<n>.bin with n the item's position in the menu.
    const bool anyImage = std::any_of(menu.items.begin(), menu.items.end(),
                                      [](const auto& item) { return item->kind == kBootItemImage; });
    QuarnISONodeTree* folder = root;
    QuarnISONodeTree* createdFolder = nullptr;
    if (anyImage) {
        const std::string folderName = "mboot";
        QuarnISONodeObject* existing = root->FindChild(folderName);
        if (existing != nullptr) {
            if (existing->IsFolder()) folder = static_cast<QuarnISONodeTree*>(existing);
        } else if (root->CreateFolder(&folderName, &createdFolder) == kOk && createdFolder != nullptr) {
            folder = createdFolder;
        } else {
            createdFolder = nullptr;
        }
    }
    // New entries are made first and the old ones removed only afterwards: an item's image may
    // well be one of the entries being replaced.
    std::vector<QuarnISONodeObject*> added;
    std::vector<std::string> names;
    auto rollback = [&](Status s) {
        for (QuarnISONodeObject* node : added) folder->RemoveChild(node);
        if (createdFolder != nullptr && createdFolder->children.empty()) root->RemoveChild(createdFolder);
        return s;
    };
    for (size_t n = 0; n < menu.items.size(); ++n) {
        const QUARN_BOOT_ITEM& item = *menu.items[n];
        if (item.kind != kBootItemImage) continue;
        const std::string name = std::to_string(n) + ".bin";
        QuarnISONodeObject* node = nullptr;
        Status s = AddItemImage(menu, item, control, *folder, work, name, &node);
        if (s == kOk && node == nullptr) s = kFailed;
        if (s != kOk) return rollback(s);
        added.push_back(node);
        names.push_back(name);
    }
    for (size_t i = 0; i < added.size(); ++i) {
        if (added[i]->name == names[i]) continue;
        if (Status s = added[i]->Rename(names[i]); s != kOk) return rollback(s);
    }
    for (const std::string& name : names) RemoveNamed(*folder, name, added);

    // 2. The script of the boot menu program.
    const std::string script = menu.BuildScript();
    const std::string scriptPath = JoinPath(work, "mboot.mbt");
    if (!WriteWholeFile(scriptPath, script)) return kMbiCannotCreate;
    if (Status s = ReplaceRootFile(*root, "mboot.mbt", scriptPath); s != kOk) return s;

    // 3. The boot menu program.
    const std::string menuPath = JoinPath(work, "mboot.bin");
    if (!WriteBytes(menuPath, menuProgram.data(), menuProgram.size())) return kMbiCannotCreate;
    if (Status s = ReplaceRootFile(*root, "mboot.bin", menuPath); s != kOk) return s;

    // 4. The CD loader as the no-emulation boot image.
    const std::string loaderPath = JoinPath(work, "loader.bin");
    if (!WriteBytes(loaderPath, loader.data(), loader.size())) return kMbiCannotCreate;
    if (Status s = control.SetBootImage(loaderPath, 0, kLoaderLoadSegment, kLoaderSectorCount); s != kOk) return s;
    control.SetModified(true);
    return kOk;
}

}  // namespace quarn

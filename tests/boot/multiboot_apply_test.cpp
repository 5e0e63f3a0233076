// Applying a boot menu to a CD image: the entries it makes in the tree, the boot image it sets,
// and what independent readers see in the saved image.
#include "boot/multiboot.h"
#include "engine/iso_control.h"
#include "engine/iso_node.h"
#include "platform/fs.h"
#include "resources/payloads.h"
#include "support/iso_readers.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace quarn;
using namespace quarn::test;

namespace {

// Builds an item from only its kind, hot key and description, leaving every other field at its
// default, so each caller sets just the image source it tests.
QUARN_BOOT_ITEM Item(int32_t kind, uint16_t key, const std::string& description) {
    QUARN_BOOT_ITEM item;
    item.kind = kind;
    item.hotKey = key;
    item.description = description;
    return item;
}

// Sets source to 1 together with imagePath, the form these tests use for an image read from a path
// on disk; the cases with a missing file or a folder path show the path is only opened when the
// menu is applied.
QUARN_BOOT_ITEM LocalImage(uint16_t key, const std::string& path) {
    QUARN_BOOT_ITEM item = Item(kBootItemImage, key, "local " + path);
    item.source = 1;
    item.imagePath = path;
    return item;
}

// Leaves source unset and points the item at a node of the tree instead; node is dereferenced for
// the description, so it must not be null.
QUARN_BOOT_ITEM NodeImage(uint16_t key, QuarnISONodeObject* node) {
    QUARN_BOOT_ITEM item = Item(kBootItemImage, key, "node " + node->name);
    item.imageNode = node;
    return item;
}

// Copies a byte span into a string so payloads can be compared with EXPECT_EQ against node data
// and file contents.
std::string Bytes(std::span<const uint8_t> span) { return std::string(span.begin(), span.end()); }

// Reads the whole data of a node of the tree.
std::string NodeData(const QuarnISONodeObject* node) {
    // The buffer is sized to dataLength and read from offset 0 in one call; a failed read is
    // reported with the node's name, but the test goes on with whatever the buffer holds.
    std::string data(node->dataLength, '\0');
    EXPECT_EQ(ReadNodeData(node, data.data(), 0, node->dataLength), kOk) << node->name;
    return data;
}

// Counts only direct children whose name matches exactly, which is how a second apply is shown to
// have replaced entries rather than added duplicates.
size_t CountNamed(const QuarnISONodeTree* folder, const std::string& name) {
    return std::count_if(folder->children.begin(), folder->children.end(),
                         [&](const auto& child) { return child->name == name; });
}

// Yields nullptr both for a missing node and for a node that is not a folder, so one ASSERT_NE
// rejects both cases.
QuarnISONodeTree* Folder(QuarnISONodeObject* node) {
    return node != nullptr && node->IsFolder() ? static_cast<QuarnISONodeTree*>(node) : nullptr;
}

TEST(MultiBootApply, EntriesBootImageAndWhatReadersSee) {
    TempDir t;
    WritePatternFile(t / "one.img", 1474560, 1);
    WritePatternFile(t / "two.img", 5000, 2);
    WritePatternFile(t / "three.img", 7000, 3);
    // Image two comes from a stored file.
    {
        // Saving and reloading makes item 0 refer to an image stored inside stored.mbi rather than
        // to two.img itself.
        QuarnMultiBootImage stored;
        stored.NewMenu();
        stored.AddItem(LocalImage('B', t / "two.img"));
        ASSERT_EQ(stored.SaveMbi(t / "stored.mbi"), kOk);
    }
    QuarnMultiBootImage menu;
    ASSERT_EQ(menu.LoadMbi(t / "stored.mbi"), kOk);

    QuarnISOControl control;
    ASSERT_EQ(control.NewImage(), kOk);
    QuarnISONodeObject* three = nullptr;
    ASSERT_EQ(control.root->AddPath(t / "three.img", &three), kOk);
    // Items: 0 from the file, 1 reboot, 2 local file, 3 drive, 4 node of the image.
    menu.AddItem(Item(kBootItemReboot, 'R', "Reboot"));
    // AddItem returns the item it added, so the default can point at it directly.
    menu.defaultItem = menu.AddItem(LocalImage('A', t / "one.img"));
    menu.AddItem(Item(kBootItemDrive, 'H', "Disk"))->drive = 0x80;
    menu.AddItem(NodeImage('N', three));
    // Clearing the flag first is what lets the check after the apply show that ApplyMultiBoot
    // itself marks the image modified.
    control.SetModified(false);
    ASSERT_EQ(ApplyMultiBoot(menu, control), kOk);
    EXPECT_EQ(control.modified, 1);

    QuarnISONodeTree* root = control.root.get();
    QuarnISONodeTree* mboot = Folder(root->FindChild("mboot"));
    ASSERT_NE(mboot, nullptr);
    // Entries are named by item index plus ".bin", and only image items get one: items 0, 2 and 4
    // give three files, while the reboot and drive items give none.
    ASSERT_EQ(mboot->children.size(), 3u);
    const std::pair<const char*, std::string> expected[] = {
        {"0.bin", ReadFile(t / "two.img")}, {"2.bin", ReadFile(t / "one.img")}, {"4.bin", ReadFile(t / "three.img")}};
    for (const auto& [name, data] : expected) {
        QuarnISONodeObject* node = mboot->FindChild(name);
        ASSERT_NE(node, nullptr) << name;
        EXPECT_EQ(node->name, name);
        EXPECT_EQ(NodeData(node), data) << name;
    }
    QuarnISONodeObject* script = root->FindChild("mboot.mbt");
    QuarnISONodeObject* program = root->FindChild("mboot.bin");
    ASSERT_NE(script, nullptr);
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(NodeData(script), menu.BuildScript());
    EXPECT_EQ(NodeData(program), Bytes(FindPayload(kPayloadBootMenu)));
    // Item 4 copies the data of three.img into mboot, and the original entry is still checked
    // here.
    EXPECT_NE(root->FindChild("three.img"), nullptr) << "the node item's source stays";

    // Media type 0 is what the reader later reports as "No Emulation Boot"; 4 sectors of 512 bytes
    // make the 2048 bytes compared with the loader at the end.
    EXPECT_EQ(control.bootMediaType, 0u);
    EXPECT_EQ(control.bootLoadSegment, 0x7C0u);
    EXPECT_EQ(control.bootSectorCount, 4u);
    // The boot image is kept as a file on disk holding the CD loader payload, not the boot menu
    // program stored as mboot.bin.
    EXPECT_EQ(ReadFile(control.bootFilePath), Bytes(FindPayload(kPayloadCdLoader)));

    // Saved, the image shows the files to isoinfo and 7z, and the boot entry to isoinfo.
    ASSERT_EQ(control.SaveImageAs(t / "multi.iso", nullptr, nullptr), kOk);
    // isoinfo lists ISO 9660 names, so the paths are checked in upper case.
    ReaderResult files = IsoinfoFind(t / "multi.iso", "");
    ASSERT_TRUE(files.ok) << files.output;
    for (const char* path : {"/MBOOT", "/MBOOT/0.BIN", "/MBOOT/2.BIN", "/MBOOT/4.BIN", "/MBOOT.BIN", "/MBOOT.MBT"})
        EXPECT_NE(std::find(files.paths.begin(), files.paths.end(), path), files.paths.end()) << path << "\n" << files.output;
    ReaderResult extracted = Extract7z(t / "multi.iso", t / "out");
    ASSERT_TRUE(extracted.ok) << extracted.output;
    // Keys are upper-cased so the lookups below do not depend on the case 7z gives to extracted
    // names.
    auto tree = UpperCaseKeys(ReadTree(t / "out"));
    EXPECT_EQ(tree["/MBOOT/2.BIN"], ReadFile(t / "one.img"));
    EXPECT_EQ(tree["/MBOOT/0.BIN"], ReadFile(t / "two.img"));
    EXPECT_EQ(tree["/MBOOT.MBT"], menu.BuildScript());
    const std::string describe = IsoinfoDescriptor(t / "multi.iso");
    EXPECT_NE(describe.find("No Emulation Boot"), std::string::npos) << describe;
    // The trailing newline keeps "Load segment 7C0" from matching a longer value, and likewise
    // "Nsect 4" from matching "Nsect 40".
    EXPECT_NE(describe.find("Load segment 7C0\n"), std::string::npos) << describe;
    EXPECT_NE(describe.find("Nsect 4\n"), std::string::npos) << describe;
    // "Bootoff HEX DECIMAL": the sector where isoinfo finds the boot image holds the loader.
    size_t at = describe.find("Bootoff ");
    ASSERT_NE(at, std::string::npos) << describe;
    // at + 8 skips "Bootoff " onto the hex field, find locates the space after it, and stoul
    // parses the decimal field: "Bootoff 1A 26" gives sector 26.
    unsigned long sector = std::stoul(describe.substr(describe.find(' ', at + 8) + 1));
    const std::string iso = ReadFile(t / "multi.iso");
    // Makes sure a whole 2048-byte sector lies inside the image before substr reads it: sector 26
    // needs at least 27 * 2048 = 55296 bytes.
    ASSERT_LE((sector + 1) * 2048, iso.size());
    // Equality here also requires the loader payload to be exactly 2048 bytes long.
    EXPECT_EQ(iso.substr(sector * 2048, 2048), Bytes(FindPayload(kPayloadCdLoader)));
}

TEST(MultiBootApply, ApplyingAgainReplacesEntriesEvenWhenTheyAreTheSources) {
    TempDir t;
    WritePatternFile(t / "a.img", 3000, 1);
    WritePatternFile(t / "b.img", 4000, 2);
    QuarnISOControl control;
    ASSERT_EQ(control.NewImage(), kOk);
    QuarnMultiBootImage menu;
    menu.NewMenu();
    menu.AddItem(LocalImage('A', t / "a.img"));
    menu.AddItem(LocalImage('B', t / "b.img"));
    // The first apply makes mboot/0.bin from a.img and mboot/1.bin from b.img.
    ASSERT_EQ(ApplyMultiBoot(menu, control), kOk);

    // Swap: item 0 takes \mboot\1.bin and item 1 takes \mboot\0.bin, the entries being replaced.
    QuarnISONodeTree* mboot = Folder(control.root->FindChild("mboot"));
    ASSERT_NE(mboot, nullptr);
    QuarnMultiBootImage swapped;
    swapped.NewMenu();
    swapped.AddItem(NodeImage('A', mboot->FindChild("1.bin")));
    swapped.AddItem(NodeImage('B', mboot->FindChild("0.bin")));
    // Each new source is itself one of the entries being replaced, so the apply must take their
    // data before it overwrites them.
    ASSERT_EQ(ApplyMultiBoot(swapped, control), kOk);
    // Pointer equality shows the existing mboot folder is reused rather than removed and made
    // again.
    ASSERT_EQ(mboot, Folder(control.root->FindChild("mboot")));
    ASSERT_EQ(mboot->children.size(), 2u);
    EXPECT_EQ(CountNamed(mboot, "0.bin"), 1u);
    EXPECT_EQ(CountNamed(mboot, "1.bin"), 1u);
    EXPECT_EQ(NodeData(mboot->FindChild("0.bin")), ReadFile(t / "b.img"));
    EXPECT_EQ(NodeData(mboot->FindChild("1.bin")), ReadFile(t / "a.img"));
    // The script and the program in the root are replaced too, each still appearing once.
    EXPECT_EQ(CountNamed(control.root.get(), "mboot.mbt"), 1u);
    EXPECT_EQ(CountNamed(control.root.get(), "mboot.bin"), 1u);
    EXPECT_EQ(NodeData(control.root->FindChild("mboot.mbt")), swapped.BuildScript());

    // The saved image still holds both images, swapped.
    ASSERT_EQ(control.SaveImageAs(t / "swapped.iso", nullptr, nullptr), kOk);
    ReaderResult extracted = Extract7z(t / "swapped.iso", t / "out");
    ASSERT_TRUE(extracted.ok) << extracted.output;
    auto tree = UpperCaseKeys(ReadTree(t / "out"));
    EXPECT_EQ(tree["/MBOOT/0.BIN"], ReadFile(t / "b.img"));
    EXPECT_EQ(tree["/MBOOT/1.BIN"], ReadFile(t / "a.img"));
}

TEST(MultiBootApply, ImagesOfAnOpenedImageAndAFileNamedMboot) {
    TempDir t;
    // An image made by xorriso whose root holds a file "mboot" and a boot image file.
    ASSERT_TRUE(MakeDirectory(t / "src"));
    WriteFile(t / "src/mboot", "a file, not a folder");
    WritePatternFile(t / "src/disk.img", 9000, 5);
    // The image comes from an outside tool, so disk.img is read from the opened image's sectors
    // rather than from a local file.
    RunResult made = quarn::test::Run({"xorriso", "-as", "mkisofs", "-quiet", "-o", t / "src.iso", t / "src"});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    QuarnISOControl control;
    ASSERT_EQ(control.OpenImage(t / "src.iso"), kOk);
    QuarnISONodeObject* disk = control.root->FindChild("disk.img");
    ASSERT_NE(disk, nullptr);
    QuarnMultiBootImage menu;
    menu.NewMenu();
    menu.AddItem(NodeImage('D', disk));
    ASSERT_EQ(ApplyMultiBoot(menu, control), kOk);
    // "mboot" cannot be the folder: the image goes to the root.
    QuarnISONodeObject* file = control.root->FindChild("mboot");
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(file->IsFolder());
    QuarnISONodeObject* image = control.root->FindChild("0.bin");
    ASSERT_NE(image, nullptr);
    EXPECT_FALSE(image->IsLocal()) << "copied from the image's own sectors";
    EXPECT_EQ(NodeData(image), ReadFile(t / "src/disk.img"));

    ASSERT_EQ(control.SaveImageAs(t / "out.iso", nullptr, nullptr), kOk);
    ReaderResult extracted = Extract7z(t / "out.iso", t / "out");
    ASSERT_TRUE(extracted.ok) << extracted.output;
    auto tree = UpperCaseKeys(ReadTree(t / "out"));
    EXPECT_EQ(tree["/0.BIN"], ReadFile(t / "src/disk.img"));
    // The source entry remains beside its copy, and the file named "mboot" keeps its contents.
    EXPECT_EQ(tree["/DISK.IMG"], ReadFile(t / "src/disk.img"));
    EXPECT_EQ(tree["/MBOOT"], "a file, not a folder");
}

TEST(MultiBootApply, FailuresTakeBackWhatWasAdded) {
    TempDir t;
    WritePatternFile(t / "a.img", 3000, 1);
    QuarnISOControl control;
    ASSERT_EQ(control.NewImage(), kOk);
    // The root's child count and the next free sector are taken before any apply, so each failing
    // case can be checked for leaving nothing behind.
    const size_t before = control.root->children.size();
    const uint32_t sectorsBefore = control.nextFreeSector;

    QUARN_BOOT_ITEM noSource = Item(kBootItemImage, 'X', "no source");
    struct Case { const char* what; QUARN_BOOT_ITEM item; Status status; };
    // Each case follows a good item, so a failure must also undo the entry already made for item
    // 0.
    const Case cases[] = {
        {"no source", noSource, kCannotOpen},
        {"missing local file", LocalImage('M', t / "missing.img"), kCannotOpen},
        {"local folder", LocalImage('F', t.path()), kCannotOpen},
    };
    for (const auto& c : cases) {
        QuarnMultiBootImage menu;
        menu.NewMenu();
        menu.AddItem(LocalImage('A', t / "a.img"));
        menu.AddItem(c.item);
        EXPECT_EQ(ApplyMultiBoot(menu, control), c.status) << c.what;
        EXPECT_EQ(control.root->children.size(), before) << c.what << ": no mboot folder, no entries";
        // An unchanged sector counter shows space taken for the good item is given back as well.
        EXPECT_EQ(control.nextFreeSector, sectorsBefore) << c.what;
        EXPECT_FALSE(control.HasBootImage()) << c.what;
    }
    // A stored image that vanished from its file.
    {
        QuarnMultiBootImage stored;
        stored.NewMenu();
        stored.AddItem(LocalImage('A', t / "a.img"));
        ASSERT_EQ(stored.SaveMbi(t / "m.mbi"), kOk);
        QuarnMultiBootImage menu;
        ASSERT_EQ(menu.LoadMbi(t / "m.mbi"), kOk);
        std::string bytes = ReadFile(t / "m.mbi");
        // The menu was loaded before the file was cut by 10 bytes, so it still refers to image 0
        // in the file and only finds the damage when the apply reads it.
        WriteFile(t / "m.mbi", bytes.substr(0, bytes.size() - 10));
        EXPECT_EQ(ApplyMultiBoot(menu, control), kMbiBadFile);
        EXPECT_EQ(control.root->children.size(), before);
    }
    // Without an image there is nothing to apply to.
    QuarnISOControl empty;
    QuarnMultiBootImage menu;
    menu.NewMenu();
    EXPECT_EQ(ApplyMultiBoot(menu, empty), kNoImage);
}

}  // namespace

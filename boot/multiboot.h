// Multi-boot menus: a boot menu of title lines, optional help lines and boot items, stored as a
// multi-boot image file (".mbi", the item images inside), written as the script "mboot.mbt"
// of the boot menu program, and applied to a CD image ("mboot" folder with the item images,
// "mboot.mbt", "mboot.bin" and the CD loader as the no-emulation boot image).
//
// Multi-boot image file, all numbers little-endian:
//   0  32  "QuarnISO Mulit-Boot Image", zero-terminated, zero-padded
//   32  4  version 262495 (0x0004015F); readers refuse larger values
//   36  4  file offset of the title lines      40  4  file offset of the help lines
//   44  4  file offset of the items            48  4  file offset of the image table
//   52  4  wait flag (0 or 1)                  56  4  seconds
// Line sections: count, then per line its length and its bytes (no terminator).
// Items: count, then per item: record length (16 + description length; ignored when reading),
//   default flag (1), drive (1), image index (4, -1 = none), kind (4), hot key (2),
//   description length (4), description bytes.
// Image table: count, count file offsets (4 each), then each image as length (4) and bytes.
//   Images are numbered in item order over the image items, at most 20971520 bytes each.
#pragma once
#include "engine/status.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quarn {

class QuarnISOControl;
class QuarnISONodeObject;

// Kinds of boot items.
enum : int32_t {
    kBootItemImage = 0,   // boot a disk image stored on the CD
    kBootItemDrive = 1,   // boot a BIOS drive
    kBootItemReboot = 3,  // warm reboot
};

// Statuses of the multi-boot builder that the engine table has no text for ("Unknown Error").
enum : Status {
    kMbiCannotCreate = 21,  // the output file (or a work file) cannot be created or written
    kMbiBadFile = 34,       // not a multi-boot image file, a newer version, or a short read
    kMbiNoSuchImage = 35,   // an image index not below the image count of the file
};

inline constexpr char kMbiSignature[] = "QuarnISO Mulit-Boot Image";
inline constexpr uint32_t kMbiVersion = 262495;
inline constexpr uint32_t kMbiHeaderSize = 60;

// Byte offsets of the header fields and of an item's fixed part (little-endian numbers).
namespace mbi {
inline constexpr size_t kSignature = 0;      // 32 bytes
inline constexpr size_t kSignatureSize = 32;
inline constexpr size_t kVersion = 32;
inline constexpr size_t kTitlesAt = 36;
inline constexpr size_t kHelpAt = 40;
inline constexpr size_t kItemsAt = 44;
inline constexpr size_t kImagesAt = 48;
inline constexpr size_t kWait = 52;
inline constexpr size_t kSeconds = 56;
static_assert(kSignature + kSignatureSize == kVersion && kVersion + 4 == kTitlesAt && kTitlesAt + 4 == kHelpAt &&
                  kHelpAt + 4 == kItemsAt && kItemsAt + 4 == kImagesAt && kImagesAt + 4 == kWait &&
                  kWait + 4 == kSeconds && kSeconds + 4 == kMbiHeaderSize,
              "the .mbi header is 60 bytes of contiguous fields");

inline constexpr size_t kItemRecordLength = 0;  // 4
inline constexpr size_t kItemDefault = 4;       // 1
inline constexpr size_t kItemDrive = 5;         // 1
inline constexpr size_t kItemImage = 6;         // 4, -1 = none
inline constexpr size_t kItemKind = 10;         // 4
inline constexpr size_t kItemHotKey = 14;       // 2
inline constexpr size_t kItemTextLength = 16;   // 4, then the description bytes
inline constexpr size_t kItemFixedSize = 20;
static_assert(kItemRecordLength + 4 == kItemDefault && kItemDefault + 1 == kItemDrive && kItemDrive + 1 == kItemImage &&
                  kItemImage + 4 == kItemKind && kItemKind + 4 == kItemHotKey && kItemHotKey + 2 == kItemTextLength &&
                  kItemTextLength + 4 == kItemFixedSize,
              "an item's fixed part is 20 bytes");
static_assert(sizeof kMbiSignature <= kSignatureSize, "the signature and its terminator fit");
}  // namespace mbi
inline constexpr uint32_t kMbiMaxImageBytes = 20971520;  // 20 MiB
inline constexpr size_t kMbiMaxDescription = 1023;       // LoadMbi keeps at most this many bytes

// One entry of a boot menu.
struct QUARN_BOOT_ITEM {
    int32_t kind = kBootItemImage;
    // Key of the item: its virtual key code, plus 0x2000 with Shift or 0x8000 with Alt.
    uint16_t hotKey = 0;
    std::string description;                 // menu text
    std::string imagePath;                   // local boot image file (kind 0, source 1)
    int32_t source = 0;                      // 1 = the image comes from imagePath
    int32_t imageIndex = -1;                 // image number inside the loaded ".mbi"; -1 = none
    uint8_t drive = 0;                       // kind 1: 0 A:, 1 B:, 0x80.. hard disks
    QuarnISONodeObject* imageNode = nullptr; // a file of the open CD image used as the image
};

class QuarnMultiBootImage {
public:
    QuarnMultiBootImage();
    QuarnMultiBootImage(const QuarnMultiBootImage&) = delete;
    QuarnMultiBootImage& operator=(const QuarnMultiBootImage&) = delete;

    // ResetMenu, then the three default title lines; has content := 1.
    void NewMenu();
    // Empties path, lines and items; no default item; wait on, 20 seconds; flags 0.
    void ResetMenu();

    // Writes the menu with its images to `path`. The file is written beside the target first
    // and renamed over it only when complete, so a failure leaves no new file behind and an
    // existing file as it was. Statuses: 0; 21 cannot create or write; 9 an image item has no
    // source or it cannot be opened; 14 an image larger than 20 MiB; 34/35 an image of the
    // loaded file cannot be read; a failed read of an image node gives its status.
    Status SaveMbi(const std::string& path);
    // Loads a multi-boot image file (ResetMenu first; on any failure the menu stays empty).
    // Statuses: 0; 9 cannot open; 34 not a multi-boot image file, a newer version, a short
    // read or a section outside the file; 35 an item names an image the table does not hold.
    Status LoadMbi(const std::string& path);
    // Reads image number `index` of the file loaded last: 9 cannot open, 34 damaged file,
    // 35 index not below the image count.
    Status ReadMbiImage(int32_t index, std::string& bytes) const;

    // The full text of "mboot.mbt": CR LF lines and a final zero byte (counted in size()).
    std::string BuildScript() const;
    // The menu screen as the user will see it, one line per screen line ending "\n".
    std::string BuildPreview() const;
    // The script name of a key code, or none.
    static std::optional<std::string> KeyName(uint16_t code);

    // Appends a copy of `item`; returns the new item.
    QUARN_BOOT_ITEM* AddItem(const QUARN_BOOT_ITEM& item);
    // Help lines as the script shows them: none unless help is on.
    bool HasHelp() const { return helpOn != 0 && !helpLines.empty(); }

    // ---- fields ------------------------------------------------------------------------------
    int32_t reserved = 0;
    std::string filePath;                    // ".mbi" file loaded last; empty for a new menu
    uint8_t helpOn = 0;                      // 1 when there are help lines
    uint8_t hasContent = 0;                  // 1 after NewMenu or a successful LoadMbi
    std::vector<std::string> titleLines;
    std::vector<std::string> helpLines;
    std::vector<std::unique_ptr<QUARN_BOOT_ITEM>> items;  // menu order
    QUARN_BOOT_ITEM* defaultItem = nullptr;  // one of items, or none
    uint8_t wait = 1;                        // 1 = the menu waits `seconds` for a key
    int32_t seconds = 20;
};

// Applies `menu` to the image of `control`: the item images as "\mboot\<n>.bin" (n the item's
// 0-based position in the menu; the root when "mboot" cannot be a folder), "mboot.mbt" and
// "mboot.bin" in the root, and the CD loader as the no-emulation boot image (load segment
// 07C0h, 4 sectors). Files the image takes from the local disk are written to a fresh folder
// inside the control's work directory. Returns the first failure; when an item image cannot
// be added, the entries added so far by this call are taken out again.
Status ApplyMultiBoot(QuarnMultiBootImage& menu, QuarnISOControl& control);

}  // namespace quarn

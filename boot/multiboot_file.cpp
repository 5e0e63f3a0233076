// Multi-boot image files (".mbi"): storing a menu with its images and loading it back.
// Every number and length read from a file is checked against the file's size before it is
// used, so a damaged file ends in a status and never in a large allocation.
#include "boot/multiboot.h"

#include "engine/iso_node.h"
#include "platform/byte_order.h"
#include "platform/file_replace.h"
#include "platform/fs.h"
#include "platform/local_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace quarn {

namespace {

// Appends a little-endian number.
void PutU32(std::string& out, uint32_t v) {
    // Encodes through a small buffer so the output is little-endian whatever the host's byte
    // order; for example 0x00000102 appends the bytes 02 01 00 00.
    uint8_t b[4];
    bytes::PutLe32(b, v);
    out.append(reinterpret_cast<const char*>(b), sizeof b);
}
// Two-byte counterpart of PutU32, used for an item's hot key.
void PutU16(std::string& out, uint16_t v) {
    uint8_t b[2];
    bytes::PutLe16(b, v);
    out.append(reinterpret_cast<const char*>(b), sizeof b);
}

// Bounds-checked reads of a multi-boot image file.
class MbiReader {
public:
    // The size is taken once here, and every later bounds check compares against this stored
    // value; a negative size from the file layer becomes kCannotOpen.
    Status Open(const std::string& path) {
        if (!file_.Open(path, "rb")) return kCannotOpen;
        size_ = file_.Size();
        return size_ < 0 ? kCannotOpen : kOk;
    }
    int64_t Size() const { return size_; }
    // Reads `length` bytes at `offset`; false when they are not all inside the file.
    bool Read(uint64_t offset, void* buffer, uint64_t length) const {
        // Once offset is known to be at most the size, length is compared with size minus offset
        // rather than offset plus length with size, so the sum cannot wrap; with size 100 and
        // offset 90, a huge length fails instead of passing.
        if (offset > static_cast<uint64_t>(size_) || length > static_cast<uint64_t>(size_) - offset) return false;
        // A zero-length read succeeds without touching the file, even at offset == size.
        if (length == 0) return true;
        // A short read counts as a failure, so a partly filled buffer is never reported as valid.
        return file_.ReadAt(buffer, static_cast<int64_t>(length), static_cast<int64_t>(offset)) ==
               static_cast<int64_t>(length);
    }
    // Reads a little-endian 32-bit field; v is left unchanged when the four bytes are not all
    // inside the file.
    bool U32(uint64_t offset, uint32_t& v) const {
        uint8_t b[4];
        if (!Read(offset, b, 4)) return false;
        v = bytes::GetLe32(b);
        return true;
    }
    // Bytes left from `offset` to the end of the file (0 past the end).
    uint64_t Left(uint64_t offset) const {
        // Callers use this to cap a count or length before they allocate anything for it.
        return offset >= static_cast<uint64_t>(size_) ? 0 : static_cast<uint64_t>(size_) - offset;
    }

private:
    LocalFile file_;
    // -1 until Open has read a size.
    int64_t size_ = -1;
};

// The section offsets are positions in the file as stored in the header; they are only checked
// when their section is read.
struct MbiHeader {
    uint32_t version = 0;
    uint32_t titleOffset = 0, helpOffset = 0, itemsOffset = 0, imagesOffset = 0;
    uint32_t wait = 0;
    int32_t seconds = 0;
};

// Checks the signature and accepts any version up to kMbiVersion, reading every accepted version
// with the same layout.
Status ReadHeader(const MbiReader& r, MbiHeader& h) {
    uint8_t raw[kMbiHeaderSize];
    if (!r.Read(0, raw, sizeof raw)) return kMbiBadFile;
    if (std::memcmp(raw, kMbiSignature, sizeof kMbiSignature) != 0) return kMbiBadFile;
    h.version = bytes::GetLe32(raw + mbi::kVersion);
    if (h.version > kMbiVersion) return kMbiBadFile;
    h.titleOffset = bytes::GetLe32(raw + mbi::kTitlesAt);
    h.helpOffset = bytes::GetLe32(raw + mbi::kHelpAt);
    h.itemsOffset = bytes::GetLe32(raw + mbi::kItemsAt);
    h.imagesOffset = bytes::GetLe32(raw + mbi::kImagesAt);
    h.wait = bytes::GetLe32(raw + mbi::kWait);
    // Stored as unsigned and reinterpreted, so 0xFFFFFFFF comes back as -1.
    h.seconds = static_cast<int32_t>(bytes::GetLe32(raw + mbi::kSeconds));
    return kOk;
}

// A section is a count followed by that many length-prefixed strings; results are appended to
// `lines`, which is not cleared here.
Status ReadLines(const MbiReader& r, uint64_t offset, std::vector<std::string>& lines) {
    uint32_t count;
    if (!r.U32(offset, count)) return kMbiBadFile;
    offset += 4;
    // With 40 bytes left, a count of 11 is refused because 11 lines need at least 44 bytes; this
    // stops reserve from allocating for a bogus count such as 0xFFFFFFFF.
    if (count > r.Left(offset) / 4) return kMbiBadFile;  // every line takes at least its length
    lines.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t length;
        if (!r.U32(offset, length)) return kMbiBadFile;
        offset += 4;
        // Checked before the string is allocated, so a damaged length cannot cause a large
        // allocation.
        if (length > r.Left(offset)) return kMbiBadFile;
        std::string text(length, '\0');
        if (!r.Read(offset, text.data(), length)) return kMbiBadFile;
        offset += length;
        lines.push_back(std::move(text));
    }
    return kOk;
}

// Offset and length of image `index`, checked against the file.
Status LocateImage(const MbiReader& r, uint32_t tableOffset, int64_t index, uint64_t& offset, uint32_t& length) {
    // The table is a count followed by that many 32-bit offsets, each pointing at a 32-bit length
    // and then the image bytes.
    uint32_t count;
    if (!r.U32(tableOffset, count)) return kMbiBadFile;
    // A negative or too-large index gives kMbiNoSuchImage, which keeps it apart from a damaged
    // file (kMbiBadFile).
    if (index < 0 || index >= count) return kMbiNoSuchImage;
    uint32_t at;
    // The arithmetic is 64-bit, so a large table offset plus 4 × index cannot wrap.
    if (!r.U32(uint64_t(tableOffset) + 4 + 4 * uint64_t(index), at)) return kMbiBadFile;
    if (!r.U32(at, length)) return kMbiBadFile;
    // For an image at 1000 with a length of 50 in a 1040-byte file, only 36 bytes follow the
    // length field, so the file is refused.
    if (length > kMbiMaxImageBytes || length > r.Left(uint64_t(at) + 4)) return kMbiBadFile;
    // The returned offset points past the length field, at the first data byte.
    offset = uint64_t(at) + 4;
    return kOk;
}

// Reads the bytes of an item's image from its source.
Status ItemImage(const QuarnMultiBootImage& menu, const QUARN_BOOT_ITEM& item, std::string& bytes) {
    // A stored image of the loaded file takes precedence over a path or a node.
    if (item.imageIndex != -1) return menu.ReadMbiImage(item.imageIndex, bytes);
    if (item.source == 1) {
        LocalFile f;
        if (item.imagePath.empty() || !f.Open(item.imagePath, "rb")) return kCannotOpen;
        int64_t size = f.Size();
        if (size < 0) return kCannotOpen;
        // The limit is checked before allocating, so an oversized source fails without reading it.
        if (size > static_cast<int64_t>(kMbiMaxImageBytes)) return kFileTooLarge;
        bytes.assign(static_cast<size_t>(size), '\0');
        // An empty file is accepted and gives an empty image.
        if (size > 0 && f.ReadAt(bytes.data(), size, 0) != size) return kCannotOpen;
        return kOk;
    }
    if (item.imageNode != nullptr) {
        const QuarnISONodeObject* node = item.imageNode;
        if (node->IsFolder()) return kCannotOpen;
        // The same cap as for local files, applied before the buffer is sized.
        if (node->dataLength > kMbiMaxImageBytes) return kFileTooLarge;
        bytes.assign(node->dataLength, '\0');
        return ReadNodeData(node, bytes.data(), 0, node->dataLength);
    }
    return kCannotOpen;
}

}  // namespace

// Reopens filePath and parses its header on every call, so it reads whatever file is currently at
// that path; `bytes` is empty after any failure.
Status QuarnMultiBootImage::ReadMbiImage(int32_t index, std::string& bytes) const {
    bytes.clear();
    MbiReader r;
    if (Status s = r.Open(filePath); s != kOk) return s;
    MbiHeader h;
    if (Status s = ReadHeader(r, h); s != kOk) return s;
    uint64_t offset;
    uint32_t length;
    if (Status s = LocateImage(r, h.imagesOffset, index, offset, length); s != kOk) return s;
    bytes.assign(length, '\0');
    if (!r.Read(offset, bytes.data(), length)) {
        bytes.clear();
        return kMbiBadFile;
    }
    return kOk;
}

Status QuarnMultiBootImage::LoadMbi(const std::string& path) {
    // Resetting first gives ReadLines empty vectors to append to; `fail` resets again so that a
    // failed load never leaves a partly built menu.
    ResetMenu();
    auto fail = [this](Status s) {
        ResetMenu();
        return s;
    };
    MbiReader r;
    if (Status s = r.Open(path); s != kOk) return s;
    MbiHeader h;
    if (Status s = ReadHeader(r, h); s != kOk) return fail(s);
    if (Status s = ReadLines(r, h.titleOffset, titleLines); s != kOk) return fail(s);
    if (Status s = ReadLines(r, h.helpOffset, helpLines); s != kOk) return fail(s);

    uint64_t at = h.itemsOffset;
    uint32_t count;
    if (!r.U32(at, count)) return fail(kMbiBadFile);
    at += 4;
    constexpr uint64_t kItemFixed = mbi::kItemFixedSize;  // record length up to the description length
    // Each record needs at least kItemFixed bytes, so a count that cannot fit in the rest of the
    // file is refused before the loop.
    if (count > r.Left(at) / kItemFixed) return fail(kMbiBadFile);
    uint32_t imageCount = 0;
    bool imageCountRead = false;
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t fixed[kItemFixed];
        if (!r.Read(at, fixed, sizeof fixed)) return fail(kMbiBadFile);
        at += kItemFixed;
        auto item = std::make_unique<QUARN_BOOT_ITEM>();
        // Only the exact value 1 marks a default.
        const bool isDefault = fixed[mbi::kItemDefault] == 1;
        item->drive = fixed[mbi::kItemDrive];
        const int32_t index = static_cast<int32_t>(bytes::GetLe32(fixed + mbi::kItemImage));
        item->kind = static_cast<int32_t>(bytes::GetLe32(fixed + mbi::kItemKind));
        item->hotKey = bytes::GetLe16(fixed + mbi::kItemHotKey);
        const uint32_t descLength = bytes::GetLe32(fixed + mbi::kItemTextLength);
        // An unknown kind rejects the whole file instead of skipping the record.
        if (item->kind != kBootItemImage && item->kind != kBootItemDrive && item->kind != kBootItemReboot)
            return fail(kMbiBadFile);
        // Only the first kMbiMaxDescription bytes are kept, but `at` advances by the full stored
        // length, so the next record is still found.
        if (descLength > r.Left(at)) return fail(kMbiBadFile);
        item->description.assign(std::min<size_t>(descLength, kMbiMaxDescription), '\0');
        if (!r.Read(at, item->description.data(), item->description.size())) return fail(kMbiBadFile);
        at += descLength;
        // An index of -1 means the record has no stored image; the index of non-image kinds is
        // ignored.
        if (item->kind == kBootItemImage && index != -1) {
            // The image table count is read once, on the first item that refers to an image.
            if (!imageCountRead) {
                if (!r.U32(h.imagesOffset, imageCount)) return fail(kMbiBadFile);
                imageCountRead = true;
            }
            if (index < 0 || static_cast<uint32_t>(index) >= imageCount) return fail(kMbiNoSuchImage);
            uint64_t offset;
            uint32_t length;
            // The image is only located to validate it; the offset and length are thrown away, and
            // ReadMbiImage locates the image again later.
            if (Status s = LocateImage(r, h.imagesOffset, index, offset, length); s != kOk) return fail(s);
            item->imageIndex = index;
        }
        // defaultItem holds what AddItem returns, and only the first record marked as default is
        // kept.
        QUARN_BOOT_ITEM* added = AddItem(*item);
        if (isDefault && defaultItem == nullptr) defaultItem = added;
    }
    // wait is normalised to 0 or 1, and help counts as on exactly when the file had help lines.
    wait = h.wait != 0 ? 1 : 0;
    seconds = h.seconds;
    helpOn = helpLines.empty() ? 0 : 1;
    // Set only after a full success, so ReadMbiImage never reads from a file that failed to load.
    filePath = path;
    hasContent = 1;
    return kOk;
}

Status QuarnMultiBootImage::SaveMbi(const std::string& path) {
    // Saving over the file loaded last renumbers the images of its items (below).
    std::error_code ec;
    // Checked before writing; when `path` does not exist yet, ec is set and it counts as a
    // different file.
    const bool replacesLoaded = !filePath.empty() && std::filesystem::equivalent(filePath, path, ec) && !ec;
    // Output goes to a temporary file that replaces `path` only on Commit, so ItemImage can still
    // read stored images from the loaded file while the new one is written.
    FileReplace target(path);
    if (!target.Open()) return kMbiCannotCreate;
    LocalFile& out = target.file();
    Status status = kOk;
    // After the first failed write, later writes are skipped and `status` keeps that first error.
    auto write = [&](const std::string& bytes) {
        if (status == kOk && out.Write(bytes.data(), static_cast<int64_t>(bytes.size())) != static_cast<int64_t>(bytes.size()))
            status = kMbiCannotCreate;
    };

    // The header is first written with zero section offsets and patched in place at the end, once
    // every position is known.
    std::string header(kMbiHeaderSize, '\0');
    std::memcpy(header.data(), kMbiSignature, sizeof kMbiSignature);
    auto setU32 = [&](size_t at, uint32_t v) { bytes::PutLe32(reinterpret_cast<uint8_t*>(header.data()) + at, v); };
    setU32(mbi::kVersion, kMbiVersion);
    setU32(mbi::kWait, wait != 0 ? 1 : 0);
    setU32(mbi::kSeconds, static_cast<uint32_t>(seconds));
    write(header);
    uint64_t position = kMbiHeaderSize;

    // `position` tracks the file offset by adding up block sizes instead of asking the file.
    auto writeLines = [&](const std::vector<std::string>& lines) {
        std::string block;
        PutU32(block, static_cast<uint32_t>(lines.size()));
        for (const auto& text : lines) {
            PutU32(block, static_cast<uint32_t>(text.size()));
            block += text;
        }
        write(block);
        position += block.size();
    };
    const uint64_t titleOffset = position;
    writeLines(titleLines);
    const uint64_t helpOffset = position;
    static const std::vector<std::string> kNoLines;
    writeLines(HasHelp() ? helpLines : kNoLines);

    const uint64_t itemsOffset = position;
    std::string block;
    PutU32(block, static_cast<uint32_t>(items.size()));
    std::vector<const QUARN_BOOT_ITEM*> imageItems;
    for (const auto& item : items) {
        const bool hasImage = item->kind == kBootItemImage;
        // Image numbers are consecutive among image items whatever their source; items [image,
        // drive, image] get 0, -1 and 1.
        const int32_t number = hasImage ? static_cast<int32_t>(imageItems.size()) : -1;
        if (hasImage) imageItems.push_back(item.get());
        // 16 counts the fields after this one: flag 1, drive 1, number 4, kind 4, hot key 2 and
        // description length 4.
        PutU32(block, static_cast<uint32_t>(16 + item->description.size()));
        block.push_back(item.get() == defaultItem ? 1 : 0);
        block.push_back(static_cast<char>(item->drive));
        PutU32(block, static_cast<uint32_t>(number));
        PutU32(block, static_cast<uint32_t>(item->kind));
        PutU16(block, item->hotKey);
        PutU32(block, static_cast<uint32_t>(item->description.size()));
        block += item->description;
    }
    write(block);
    position += block.size();

    // The table is written as a count followed by zeroed offset slots, which are filled in by
    // WriteAt after the images are written.
    const uint64_t imagesOffset = position;
    std::string table;
    PutU32(table, static_cast<uint32_t>(imageItems.size()));
    table.append(4 * imageItems.size(), '\0');
    write(table);
    position += table.size();
    std::string offsets;
    for (const QUARN_BOOT_ITEM* item : imageItems) {
        if (status != kOk) break;
        std::string bytes;
        if (Status s = ItemImage(*this, *item, bytes); s != kOk) {
            status = s;
            break;
        }
        if (bytes.size() > kMbiMaxImageBytes) {
            status = kFileTooLarge;
            break;
        }
        // The recorded offset is that of the length prefix, which is where LocateImage expects to
        // read the length.
        PutU32(offsets, static_cast<uint32_t>(position));
        std::string length;
        PutU32(length, static_cast<uint32_t>(bytes.size()));
        write(length);
        write(bytes);
        position += 4 + bytes.size();
    }
    // Every offset must fit the 32-bit fields of the format.
    if (status == kOk && position > 0xFFFFFFFFull) status = kMbiCannotCreate;
    // Writing at imagesOffset + 4 skips the count and fills the placeholder slots; Sync runs
    // before Commit so the data is on disk before the file replaces the old one.
    if (status == kOk) {
        setU32(mbi::kTitlesAt, static_cast<uint32_t>(titleOffset));
        setU32(mbi::kHelpAt, static_cast<uint32_t>(helpOffset));
        setU32(mbi::kItemsAt, static_cast<uint32_t>(itemsOffset));
        setU32(mbi::kImagesAt, static_cast<uint32_t>(imagesOffset));
        if (out.WriteAt(header.data(), kMbiHeaderSize, 0) != kMbiHeaderSize ||
            (!offsets.empty() && out.WriteAt(offsets.data(), static_cast<int64_t>(offsets.size()),
                                             static_cast<int64_t>(imagesOffset + 4)) != static_cast<int64_t>(offsets.size())) ||
            !out.Sync())
            status = kMbiCannotCreate;
    }
    // Commit runs only when everything has succeeded; otherwise the existing file at `path` is
    // left untouched.
    if (status == kOk && !target.Commit()) status = kMbiCannotCreate;
    if (status != kOk) return status;  // the temporary file goes with `target`
    // When the file loaded last was just replaced, its images now carry the new numbers.
    if (replacesLoaded) {
        // Mirrors the numbering of the save loop: every image item advances the number, but only
        // items with a stored image take it; for [path image, stored image] the stored one becomes
        // 1.
        int32_t number = 0;
        for (const auto& item : items) {
            if (item->kind != kBootItemImage) continue;
            if (item->imageIndex != -1) item->imageIndex = number;
            ++number;
        }
    }
    return kOk;
}

}  // namespace quarn

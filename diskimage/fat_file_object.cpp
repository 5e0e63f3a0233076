// Files of a FAT image: adding from disk, writing new data while saving, extraction.
#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "diskimage/di_object.h"
#include "diskimage/fat_control.h"
#include "diskimage/fat_local.h"
#include "platform/fs.h"
#include "platform/local_file.h"
#include "platform/text.h"

namespace quarn {

std::string FatLocalName(const std::string& entryName) {
    if (entryName.empty() || entryName == ".") return "_";
    if (entryName == "..") return "__";
    std::string out = entryName;
    for (char& ch : out)
        if (ch == '/' || ch == '\0') ch = '_';
    return out;
}

Status QuarnFATFileObject::AddFromDisk(const std::string& localPath) {
    bool isFolder = false;
    Status s = AddFromDiskCommon(localPath, isFolder);
    if (s != kOk) return s;
    return isFolder ? kFailed : kOk;
}

Status QuarnFATFileObject::SaveNode(QuarnDIOuputControl& output) {
    output.ReportNode(reinterpret_cast<uintptr_t>(this));
    if (!IsNew()) return kOk;
    QuarnFATControl& c = *control;
    QuarnFATMemMgr& mgr = *c.memMgr();
    LocalFile source;
    if (!source.Open(sourcePath, "rb")) {
        // Nothing to write: the entry becomes an empty file so that it matches its chain.
        if (c.IsValidCluster(firstCluster)) mgr.FreeChain(firstCluster);
        firstCluster = 0;
        size = 0;
        return kFailed;
    }
    const int64_t sourceSize = std::min<int64_t>(std::max<int64_t>(source.Size(), 0), 0xFFFFFFFFll);
    std::vector<uint8_t> buffer(c.clusterSize);
    Status result = kOk;
    uint64_t written = 0;
    uint32_t cur = c.IsValidCluster(firstCluster) ? firstCluster : 0;
    uint32_t last = 0;
    for (uint32_t steps = 0; written < static_cast<uint64_t>(sourceSize); ++steps) {
        if (steps > c.clusterCount) {
            result = kFailed;   // a chain that runs in a circle
            break;
        }
        int64_t want = std::min<int64_t>(c.clusterSize, sourceSize - static_cast<int64_t>(written));
        int64_t got = source.Read(buffer.data(), want);
        // A short read ends the data only when the source really became shorter; with the
        // source as long as before, reading it failed, and the image would keep a cut file.
        if (got < want && source.Size() > static_cast<int64_t>(written) + got) {
            result = kFailed;
            break;
        }
        if (got <= 0) break;   // the source became shorter
        if (cur == 0) {
            // The chain ended before the data (the file grew since it was added).
            uint64_t remaining = static_cast<uint64_t>(sourceSize) - written;
            int64_t added = last != 0 ? mgr.ExtendChain(firstCluster, remaining) : mgr.AllocateForSize(remaining);
            if (added <= 0) {
                result = kDINoSpace;
                break;
            }
            if (last == 0) firstCluster = static_cast<uint32_t>(added);
            cur = static_cast<uint32_t>(added);
        }
        if (output.WriteAt(buffer.data(), c.ClusterPosition(cur), static_cast<uint32_t>(got)) != kOk) {
            result = kFailed;
            break;
        }
        output.ReportBytes(static_cast<uint64_t>(got));
        written += static_cast<uint64_t>(got);
        last = cur;
        uint32_t next = c.GetFatEntry(cur);
        cur = (c.IsChainEnd(next) || !c.IsValidCluster(next)) ? 0 : next;
    }
    if (last != 0) {
        // End the chain at the last cluster written; clusters the data no longer needs are freed.
        uint32_t rest = c.GetFatEntry(last);
        c.SetFatEntry(last, mgr.EndMarker());
        if (!c.IsChainEnd(rest) && c.IsValidCluster(rest)) mgr.FreeChain(rest);
    } else if (firstCluster != 0) {
        if (c.IsValidCluster(firstCluster)) mgr.FreeChain(firstCluster);
        firstCluster = 0;
    }
    size = written;
    return result;
}

Status QuarnFATFileObject::ExtractNode(const std::string& folder, bool overwrite, const DIExtractCallback& callback) {
    if (callback) callback(*this, 0);
    QuarnFATControl& c = *control;
    std::string localName = FatLocalName(name);
    if (localName != name && c.renameNotice) c.renameNotice(*this, localName);
    std::string target = JoinPath(folder, localName);
    std::error_code ec;
    auto st = std::filesystem::symlink_status(target, ec);
    if (!ec && std::filesystem::exists(st)) {
        if (std::filesystem::is_symlink(st) || std::filesystem::is_directory(st)) return kFailed;
        if (!overwrite) return kOk;   // kept as it is
    } else if (!ec && std::filesystem::is_symlink(st)) {
        return kFailed;   // a dangling link
    }

    if (IsNew()) {
        if (sourcePath == target) return kOk;
        std::string data;
        if (!ReadWholeFile(sourcePath, data)) return kFailed;
        if (callback) callback(*this, data.size());
        if (!WriteWholeFile(target, data)) return kFailed;
        SetFileTime(target, UnixTime());
        return kOk;
    }

    LocalFile out;
    if (!out.Open(target, "wb")) return kFailed;
    auto fail = [&]() {
        out.Close();
        std::remove(target.c_str());
        return kFailed;
    };
    constexpr uint32_t kPieceClusters = 64;
    std::vector<uint8_t> buffer(static_cast<size_t>(c.clusterSize) * kPieceClusters);
    uint64_t remaining = size;
    uint64_t done = 0;
    uint32_t cur = firstCluster;
    std::vector<bool> seen(static_cast<size_t>(c.clusterCount) + 2, false);
    while (remaining > 0) {
        if (c.cancel) return fail();
        size_t filled = 0;
        for (uint32_t k = 0; k < kPieceClusters && remaining > 0; ++k) {
            // A chain that ends early, leaves the data area or runs in a circle is too short.
            if (!c.IsValidCluster(cur) || seen[cur]) return fail();
            seen[cur] = true;
            uint64_t n = std::min<uint64_t>(c.clusterSize, remaining);
            if (c.file->ReadAt(buffer.data() + filled, static_cast<int64_t>(n), static_cast<int64_t>(c.ClusterPosition(cur))) !=
                static_cast<int64_t>(n))
                return fail();
            filled += n;
            remaining -= n;
            uint32_t next = c.GetFatEntry(cur);
            cur = c.IsChainEnd(next) ? 0 : next;
        }
        if (out.Write(buffer.data(), static_cast<int64_t>(filled)) != static_cast<int64_t>(filled)) return fail();
        done += filled;
        if (callback) callback(*this, done);
    }
    out.Close();
    SetFileTime(target, UnixTime());
    return kOk;
}

}  // namespace quarn

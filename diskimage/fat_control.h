// QuarnFATControl: an open FAT12/FAT16 disk image — boot sector, geometry, the first FAT under
// the cluster manager, cluster chains, the volume label, saving in place or into a copy.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "diskimage/di_control.h"
#include "diskimage/di_object.h"
#include "diskimage/fat_layout.h"
#include "diskimage/fat_mem_mgr.h"

namespace quarn {

// The BIOS parameter block as the control keeps it.
struct FAT_BPB {
    uint16_t bytesPerSector = 0;
    uint8_t sectorsPerCluster = 0;
    uint16_t reservedSectors = 0;
    uint8_t numberOfFats = 0;
    uint16_t rootEntries = 0;
    uint16_t totalSectors16 = 0;
    uint8_t media = 0;
    uint16_t sectorsPerFat = 0;
    uint16_t sectorsPerTrack = 0;
    uint16_t heads = 0;
    uint32_t hiddenSectors = 0;
    uint32_t totalSectors32 = 0;   // 0 when totalSectors16 is not 0
};

// Checks the boot sector fields a FAT12/FAT16 volume must have.
bool ValidateBootSector(const uint8_t* bootSector);

class QuarnFATControl : public QuarnDIControl {
public:
    QuarnFATControl();
    ~QuarnFATControl() override;

    Status OpenImage(const std::string& imagePath) override;
    Status SaveImageAs(const std::string& newPath, const DiskImageProgress& progress) override;
    Status SaveImage(const DiskImageProgress& progress) override;
    void ResetControl() override;
    Status GetSpace(uint64_t& usedBytes, uint64_t& totalBytes) override;

    // Chain services.
    uint32_t GetFatEntry(uint32_t n) const;
    void SetFatEntry(uint32_t n, uint32_t value);
    bool IsValidCluster(uint32_t n) const { return n >= 2 && static_cast<uint64_t>(n) <= clusterCount + 1ull; }
    bool IsChainEnd(uint32_t value) const { return value >= endThreshold; }
    // Follows `steps` links from `first`; `clusterOut` holds the last valid cluster reached.
    Status WalkChain(uint32_t first, uint32_t steps, uint32_t& clusterOut) const;
    // Reads `length` bytes from byte `offset` of the chain at `first` (0: the root area).
    // Returns the bytes read; `lastCluster` receives the link after the last cluster read.
    uint64_t ReadChain(uint32_t first, uint64_t offset, void* buffer, uint64_t length, uint32_t* lastCluster);
    // The clusters of the chain at `first`, in order, at most `maxCount`; a chain that runs in a
    // circle or leaves the data area ends there.
    std::vector<uint32_t> ChainClusters(uint32_t first, size_t maxCount) const;
    uint64_t ClusterPosition(uint32_t n) const {
        return (static_cast<uint64_t>(n - 2) << clusterShift) + dataOffset;
    }
    Status WriteVolumeLabel(QuarnDIOuputControl& output);
    // Sets the label: upper case, at most 11 characters; characters a label cannot hold
    // become '_'. Marks the image modified.
    void SetVolumeLabel(const std::string& text);

    QuarnFATTreeObject* Root() const { return root.get(); }
    QuarnFATMemMgr* memMgr() const { return clusterManager.get(); }

    std::array<uint8_t, fat::kBootSectorBytes> bootSector{};
    FAT_BPB bpb;
    uint32_t bytesPerSector = 512;
    uint32_t clusterCount = 1;
    uint64_t rootOffset = 0;
    uint32_t rootSize = 0;
    uint64_t dataOffset = 0;
    int fatKind = 12;
    uint32_t sectorShift = 0;
    uint32_t clusterShift = 0;
    int32_t labelSlot = -1;
    std::string loadedLabel;        // the label as found on the image (unchanged: not rewritten)
    uint32_t endThreshold = 0xFF0;
    std::unique_ptr<QuarnFATMemMgr> clusterManager;

    DIAddCallback addCallback;      // optional progress of AddPath
    DIRenameNotice renameNotice;    // optional notice of entry names changed on extraction

    // Loading guards: directory clusters already read, so that no folder is read twice.
    std::vector<uint8_t> loadVisited;
    // The first damage the loader found that makes the volume unsafe to edit (a folder entry
    // naming a folder already in the tree); kOk when none.
    Status loadFault = kOk;

    // Checks that no two cluster chains of the loaded tree share a cluster and that none runs in
    // a circle (one bit per cluster: bounded by the cluster count). Chains that end early or leave
    // the data area are not faults here (reading them stops there). kDIInvalidCluster on damage.
    Status CheckChains() const;

private:
    Status FindVolumeLabel();
    Status WriteAll(QuarnDIOuputControl& output);
};

}  // namespace quarn

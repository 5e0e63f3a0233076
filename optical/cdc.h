// The optical device layer: one process-wide list of drives and one operation per SCSI/MMC
// command the program sends. Real drives are reached with SG_IO on /dev/sr* and on SCSI generic
// nodes of peripheral type 5; an emulated drive (optical/emulated_drive.h) can be registered
// like a real one. Every operation returns plain success or failure.
//
// There is no lock: at most one thread issues device requests at a time.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "optical/cdc_types.h"

namespace quarn {

// ---- layer ----

// Builds the device list: the emulated drive named by $QUARN_EMULATED_DRIVE (kept for the life of
// the process) and the drives of the machine. Always true on Linux.
bool cdcInitialize();
// Closes every device, forgets the list and clears the initialised flag.
bool cdcShutdown();
bool cdcIsInitialized();
// Adds the optical drives of the machine (/dev/sr*, then /dev/sg* of peripheral type 5).
// A drive already listed (same identification) is not added twice.
bool cdcRescanDriveLetters();
// Closes and removes the drives found by the rescan; emulated drives stay.
bool cdcCloseDriveLetterDevices();
// Replaces `list` by a copy of the process list, in order.
bool cdcGetDeviceList(std::vector<CDC_CDROM_INFO>& list);
// Registers a device (refused when a listed device has the same first 24 identification bytes,
// compared without regard to case). On success the entry's handle points at the new record.
bool cdcAddDevice(uint32_t access, int fd, std::shared_ptr<ScsiTarget> target, CDC_CDROM_INFO& entry);
// Registers an emulated drive; the caller keeps its own reference for inspection.
bool cdcAddEmulatedDrive(std::shared_ptr<ScsiTarget> drive);
// Sends one request on the device's path. True when the request was delivered and completed;
// the request's status then says whether the drive reported GOOD (1) or an error (4).
bool cdcExecute(CDC_HANDLE1* device, CDC_SCSI_REQUEST* request);
// Writes payload `id` of the program's compiled-in payloads to `path`, byte for byte.
bool cdcExtractDriverResource(const std::string& path, int id);

// The directory searched for drive nodes ("/dev"); tests may point it elsewhere.
void cdcSetDeviceDirectory(const std::string& dir);
const std::string& cdcDeviceDirectory();

// ---- command operations ----

bool cdcInquiry(CDC_HANDLE1* device, char (&identification)[64], uint8_t* peripheralType = nullptr);
bool cdcTestUnitReady(CDC_HANDLE1* device, int& ready);
bool cdcRezero(CDC_HANDLE1* device);
bool cdcLoadEject(CDC_HANDLE1* device, bool eject);
bool cdcModeSelect(CDC_HANDLE1* device, bool pf, bool sp, const uint8_t* buffer, uint32_t length);
bool cdcSetSpeed(CDC_HANDLE1* device, uint16_t readSpeed, uint16_t writeSpeed);
bool cdcReadDiscInfo(CDC_HANDLE1* device, CDC_DISC_INFO& info);
bool cdcSyncCache(CDC_HANDLE1* device);
bool cdcGetCapabilities(CDC_HANDLE1* device, CDC_CAPABILITIES& caps);
bool cdcGetCapabilitiesAndSpeeds(CDC_HANDLE1* device, CDC_CAPABILITIES& caps,
                                 std::vector<CDC_WRITE_SPEED_DESC>& speeds);
// `leadOut` (when given) receives the start of the lead-out, 0 when the drive did not say.
bool cdcReadToc(CDC_HANDLE1* device, uint8_t& firstTrack, uint8_t& lastTrack,
                std::vector<CDC_TOC_DESC>& list, uint32_t* leadOut = nullptr);
// The raw answer of READ TOC format 1; empty on failure.
std::vector<uint8_t> cdcReadSessionInfo(CDC_HANDLE1* device, uint8_t session);
bool cdcReadSectors(CDC_HANDLE1* device, uint32_t lba, uint32_t count, uint8_t* buffer, uint32_t bufferLength);
bool cdcWriteSectors(CDC_HANDLE1* device, uint32_t lba, uint32_t count, const uint8_t* buffer, uint32_t length);
bool cdcCloseTrackSession(CDC_HANDLE1* device, bool immediate, bool closeTrack, bool closeSession);
bool cdcBlank(CDC_HANDLE1* device, bool immediate);
bool cdcReadFormatCapacities(CDC_HANDLE1* device, std::vector<CDC_FORMAT_CAPACITY_DESCRIPTOR>& list);
bool cdcFormatUnit(CDC_HANDLE1* device, const CDC_FORMAT_CAPACITY_DESCRIPTOR* descriptors, uint32_t count);
bool cdcGetConfiguration(CDC_HANDLE1* device, std::vector<CDC_DEVICE_PROFILE>& list, uint16_t& currentProfile);
bool cdcGetPerformance(CDC_HANDLE1* device, CDC_WRITE_PERFORMANCE& perf);
bool cdcSetStreaming(CDC_HANDLE1* device, const CDC_STREAMING_DESC& desc);

// Request time-out of every command, in seconds.
inline constexpr uint32_t kCdcTimeout = 7200;
// TOC answers are asked with room for 100 descriptors (99 tracks and the lead-out).
inline constexpr uint32_t kCdcTocBytes = 4 + 8 * 100;

}  // namespace quarn

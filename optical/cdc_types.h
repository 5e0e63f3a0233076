// Records of the optical device layer: devices, requests, and the digested answers of drives.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

namespace quarn {

// Access path of a registered device. The driver and ASPI paths exist only on Windows; on Linux
// every real drive is reached through SG_IO (the pass-through path) and the built-in emulated
// drive has a path of its own.
enum : uint32_t {
    CDC_ACCESS_DRIVER = 0,
    CDC_ACCESS_PASSTHROUGH = 1,
    CDC_ACCESS_ASPI = 2,
    CDC_ACCESS_EMULATED = 3,
};

class ScsiTarget;  // a device that executes requests itself (the emulated drive)

// One registered device; owned by the layer.
struct CDC_HANDLE1 {
    uint32_t access = CDC_ACCESS_PASSTHROUGH;
    int device = -1;                      // pass-through: the open file descriptor (-1: none)
    std::shared_ptr<ScsiTarget> target;   // emulated: the drive object
};

// One entry of the device list, copied by value between lists.
struct CDC_CDROM_INFO {
    CDC_HANDLE1* handle = nullptr;
    uint32_t maxTransfer = 0x10000;   // bytes per request
    char identification[64] = {};     // zero-terminated; vendor and product of INQUIRY
    std::string path;                 // device node ("/dev/sr0") or the emulated medium
};

// Request record handed to cdcExecute.
struct CDC_SCSI_REQUEST {
    uint32_t size = 52;
    uint32_t status = 0;        // out: 1 = completed with GOOD status; 4 = completed with an error
    uint32_t timeout = 7200;    // seconds
    uint32_t direction = 0;     // 0 = from the device, 1 = to the device
    uint32_t dataLength = 0;
    uint8_t* data = nullptr;
    uint32_t senseLength = 0;   // 18 when a sense buffer is given
    uint8_t* sense = nullptr;
    uint32_t cdbLength = 0;     // 6, 10 or 12
    uint8_t cdb[16] = {};
    // Filled by cdcExecute: the bytes the device really moved (never more than dataLength),
    // and the SCSI status byte (0 good, 2 check condition).
    uint32_t transferred = 0;
    uint8_t scsiStatus = 0;
};

enum : uint32_t { CDC_STATUS_COMPLETED = 1, CDC_STATUS_ERROR = 4 };

struct CDC_TOC_DESC {
    uint8_t adr = 0;
    uint8_t control = 0;
    uint8_t track = 0;
    uint32_t lba = 0;
    uint8_t minute = 0, second = 0, frame = 0;
};

struct CDC_DISC_INFO {
    uint8_t discStatus = 0;           // 0 blank, 1 incomplete (appendable), 2 complete, 3 other
    uint8_t lastSessionState = 0;     // 0 empty, 1 incomplete, 3 complete
    uint8_t erasable = 0;
    uint8_t firstTrack = 0;
    uint8_t sessions = 0;
    uint8_t firstTrackLastSession = 0;
    uint8_t lastTrackLastSession = 0;
    uint8_t discType = 0;
    uint32_t discId = 0;
    uint8_t leadInM = 0, leadInS = 0, leadInF = 0;
    uint8_t leadOutM = 0, leadOutS = 0, leadOutF = 0;   // last possible lead-out start
    uint8_t bgFormatStatus = 0;
};

struct CDC_CAPABILITIES {
    uint8_t readCdr = 0, readCdrw = 0, readMethod2 = 0, readDvdRom = 0, readDvdR = 0, readDvdRam = 0;
    uint8_t writeCdr = 0, writeCdrw = 0, testWrite = 0, writeDvdR = 0, writeDvdRam = 0;
    uint16_t maxReadSpeed = 0;
    uint16_t bufferSize = 0;
    uint16_t currentReadSpeed = 0;
    uint16_t maxWriteSpeed = 0;
    uint16_t currentWriteSpeed = 0;
    uint8_t lockSupported = 0;
    uint8_t lockState = 0;
};

struct CDC_WRITE_SPEED_DESC {
    uint8_t rotationControl = 0;
    uint16_t speed = 0;   // kB/s
};

struct CDC_DEVICE_PROFILE {
    uint16_t profile = 0;
    uint8_t current = 0;
};

struct CDC_FORMAT_CAPACITY_DESCRIPTOR {
    uint32_t blocks = 0;
    uint8_t formatType = 0;
    uint8_t descriptorType = 0;   // 1 unformatted, 2 formatted, 3 no medium
    uint32_t parameter = 0;       // 24 bits
};

struct CDC_WRITE_PERFORMANCE {
    uint8_t flags = 0;
    uint32_t endLba = 0;
    uint32_t readSpeed = 0;
    uint32_t writeSpeed = 0;
};

struct CDC_STREAMING_DESC {
    uint8_t flags = 0;
    uint32_t startLba = 0, endLba = 0, readSize = 0, readTime = 0, writeSize = 0, writeTime = 0;
};

// MMC profiles the program cares about.
enum : uint16_t {
    kProfileCdRom = 0x08,
    kProfileCdR = 0x09,
    kProfileCdRw = 0x0A,
    kProfileDvdRom = 0x10,
    kProfileDvdPlusRw = 0x1A,
};

// A device that carries out requests in-process (implemented by the emulated drive).
class ScsiTarget {
public:
    virtual ~ScsiTarget() = default;
    // Carries out one request like a drive behind a host adapter: fills data, sense, status
    // and the transferred count. False only when the request could not be delivered.
    virtual bool Execute(CDC_SCSI_REQUEST& request) = 0;
    virtual std::string Identification() const = 0;   // vendor (8) + product (16)
    virtual std::string Description() const = 0;      // shown as the device path
};

}  // namespace quarn

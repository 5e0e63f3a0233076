// An MMC drive emulated in the process, backed by a medium file, so that disc reading, burning
// and erasing can be tried and tested without hardware.
//
// The medium file holds the disc's user data, 2048 bytes per block, block N at offset N x 2048.
// Beside it, "<medium>.disc" (a small text file) describes the disc's layout and state; it is
// read when present and rewritten by the drive whenever a burn, erase or format changes the
// disc. Without it the layout follows from the kind and the file's size (see docs/optical.md).
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "optical/cdc_types.h"
#include "platform/local_file.h"

namespace quarn {

enum class EmulatedMedium { None, CdRom, CdR, CdRw, DvdPlusRw };

// Parses "cdrom", "cdr", "cdrw", "dvd+rw" (also "dvdrw") and "none".
bool ParseEmulatedMedium(const std::string& text, EmulatedMedium& kind);
const char* EmulatedMediumName(EmulatedMedium kind);

struct EmulatedTrack {
    uint8_t session = 1;
    bool audio = false;
    uint32_t start = 0;
    uint32_t length = 0;
};

// What the drive itself can do (INQUIRY, mode page 2Ah, profiles, performance).
struct EmulatedDriveModel {
    std::string vendor = "QUARN";
    std::string product = "EMULATED MMC";
    bool writeCdr = true;
    bool writeCdrw = true;
    bool testWrite = true;
    bool dvd = true;                  // reads DVD media and writes DVD+RW
    uint16_t maxReadSpeed = 7056;     // kB/s
    uint16_t maxWriteSpeed = 7056;
    // Write speed descriptors of page 2Ah, fastest first. Empty: the page has the short
    // (MMC-1) length and carries no descriptors.
    std::vector<uint16_t> writeSpeeds = {7056, 5645, 4234, 2822, 1411, 706};
};

// One request as the drive saw it.
struct EmulatedCommand {
    uint8_t cdb[16] = {};
    uint32_t cdbLength = 0;
    uint32_t direction = 0;
    uint32_t dataLength = 0;
    uint32_t timeout = 0;   // seconds
    uint8_t senseKey = 0;   // what the drive answered
    uint8_t asc = 0;
};

class EmulatedDrive : public ScsiTarget {
public:
    explicit EmulatedDrive(EmulatedDriveModel model = {});
    ~EmulatedDrive() override;

    // "<kind>:<medium file>" (the value of $QUARN_EMULATED_DRIVE), or "none".
    static std::shared_ptr<EmulatedDrive> FromSetting(const std::string& setting, std::string& error);

    // Puts a medium into the drive (closing the tray). The file is created for writable kinds
    // when it does not exist; a pressed CD-ROM is opened read-only.
    bool LoadMedium(EmulatedMedium kind, const std::string& path, std::string& error);
    void RemoveMedium();

    // ScsiTarget
    bool Execute(CDC_SCSI_REQUEST& request) override;
    std::string Identification() const override;
    std::string Description() const override;

    // ---- inspection and fault injection for tests ----
    // Blocks that fail to read (sense 3/11h) from now on.
    void InjectReadError(uint32_t lba, uint32_t count = 1);
    // The request with `opcode` after `skip` more such requests fails with the given sense.
    void FailCommand(uint8_t opcode, uint32_t skip = 0, uint8_t key = 3, uint8_t asc = 0x0C);
    // Every later answer to `opcode` is replaced by these bytes (cut to the allocation length).
    void OverrideAnswer(uint8_t opcode, std::vector<uint8_t> bytes);
    const std::vector<EmulatedCommand>& Log() const { return log_; }
    void ClearLog() { log_.clear(); }
    size_t CountCommands(uint8_t opcode) const;
    bool TrayOpen() const { return trayOpen_; }
    EmulatedMedium Medium() const { return kind_; }
    const std::vector<EmulatedTrack>& Tracks() const { return tracks_; }
    uint8_t DiscStatus() const { return discStatus_; }
    uint8_t LastSessionState() const { return sessionState_; }
    bool Formatted() const { return formatted_; }
    uint32_t Capacity() const { return capacity_; }
    void SetCapacity(uint32_t blocks) { capacity_ = blocks; }
    uint16_t CurrentWriteSpeed() const { return writeSpeed_; }

private:
    struct Sense {
        uint8_t key = 0, asc = 0, ascq = 0;
    };
    struct PendingFailure {
        uint8_t opcode;
        uint32_t skip;
        Sense sense;
    };
    struct Reply;

    // Command handlers: fill reply data or return a sense.
    Sense Inquiry(Reply& out);
    Sense TestUnitReady();
    Sense StartStop(const uint8_t* cdb);
    Sense ModeSelect(const uint8_t* data, uint32_t length, const uint8_t* cdb);
    Sense ModeSense(const uint8_t* cdb, Reply& out);
    Sense SetCdSpeed(const uint8_t* cdb);
    Sense ReadDiscInformation(Reply& out);
    Sense SynchronizeCache();
    Sense ReadToc(const uint8_t* cdb, Reply& out);
    Sense Read10(const uint8_t* cdb, Reply& out, uint32_t room);
    Sense Write10(const uint8_t* cdb, const uint8_t* data, uint32_t length);
    Sense CloseTrackSession(const uint8_t* cdb);
    Sense Blank(const uint8_t* cdb);
    Sense ReadFormatCapacities(Reply& out);
    Sense FormatUnit(const uint8_t* cdb, const uint8_t* data, uint32_t length);
    Sense GetConfiguration(const uint8_t* cdb, Reply& out);
    Sense GetPerformance(const uint8_t* cdb, Reply& out);
    Sense SetStreaming(const uint8_t* data, uint32_t length);

    Sense NeedMedium() const;
    bool IsCd() const { return kind_ == EmulatedMedium::CdRom || kind_ == EmulatedMedium::CdR || kind_ == EmulatedMedium::CdRw; }
    bool Writable() const { return kind_ == EmulatedMedium::CdR || kind_ == EmulatedMedium::CdRw || kind_ == EmulatedMedium::DvdPlusRw; }
    uint16_t CurrentProfile() const;
    uint32_t NextWritable() const;
    uint32_t LeadOut() const;
    uint8_t SessionCount() const;
    bool LoadLayout(const std::string& text, std::string& error);
    std::string LayoutText() const;
    void SaveLayout();
    void DefaultLayout(uint64_t fileBytes);

    EmulatedDriveModel model_;
    EmulatedMedium kind_ = EmulatedMedium::None;
    std::string path_;
    LocalFile file_;
    bool trayOpen_ = false;
    std::vector<EmulatedTrack> tracks_;
    bool trackOpen_ = false;          // the last track is being written
    uint8_t discStatus_ = 0;          // 0 blank, 1 incomplete/appendable, 2 complete
    uint8_t sessionState_ = 0;        // 0 empty, 1 incomplete, 3 complete
    bool formatted_ = false;          // DVD+RW
    uint32_t capacity_ = 0;           // blocks
    std::map<uint32_t, bool> unreadable_;
    // Write parameters page as last selected.
    bool pageSet_ = false;
    uint8_t writeType_ = 0;
    bool testWrite_ = false;
    uint8_t multiSession_ = 0;
    uint8_t blockType_ = 0;
    uint16_t readSpeed_ = 0;
    uint16_t writeSpeed_ = 0;
    std::vector<PendingFailure> failures_;
    std::map<uint8_t, std::vector<uint8_t>> overrides_;
    std::vector<EmulatedCommand> log_;
};

}  // namespace quarn

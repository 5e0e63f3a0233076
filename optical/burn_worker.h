// Burning an image onto CD-R/RW (track at once, session closed so that another can follow) or
// DVD+RW (formatted when needed, one session), and blanking CD-RW. Also the state a burn window
// shows for a drive: which commands are possible, the write speeds and the disc in the drive.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/status.h"
#include "optical/cdc_types.h"
#include "optical/progress.h"

namespace quarn {

struct BurnSpeedItem {
    std::string text;   // "%dX"
    uint16_t speed;     // kB/s
};

// The write speeds to offer: the drive's descriptors in its order (speed / 176 as "%dX"), or,
// when it reports none, 2X, 4X, ... up to its maximum write speed.
std::vector<BurnSpeedItem> BuildSpeedList(const CDC_CAPABILITIES& caps, const std::vector<CDC_WRITE_SPEED_DESC>& speeds);

// Indexes of the drives of `devices` that can write CD-R or CD-RW, in order (the burn window's
// drive list; an empty result means "Not found CD-R/RW Driver!").
std::vector<size_t> ListWriters(const std::vector<CDC_CDROM_INFO>& devices);

// What the burn window shows for the selected drive.
struct BurnDriveState {
    bool driveUsable = false;     // a writer answered
    bool eraseEnabled = false;
    bool burnEnabled = false;
    bool testWriteEnabled = false;
    bool burnProofEnabled = false;
    bool speedListEnabled = false;
    std::vector<BurnSpeedItem> speeds;
    int selectedSpeed = -1;       // index into speeds, -1 for none
    std::string discLabel;        // "No CD-R/RW disc in", "CD-R disc in", ...
    bool labelRed = true;         // red, else blue
};

// Asks the drive (capabilities, unit ready, disc information, configuration) and works out the
// state. `previousSelection` is the speed index selected before (-1: none).
BurnDriveState RefreshBurnDrive(CDC_HANDLE1* device, bool imagePathEmpty, int previousSelection);

// The 60-byte parameter list of MODE SELECT(10) with the write parameters page.
// writeType 1 = track at once (CD), 2 = session at once (DVD+RW). Burn proof sets the
// buffer-underrun-free bit.
std::vector<uint8_t> BuildWriteParametersPage(uint8_t writeType, bool testWrite, bool mode1, bool burnProof);

struct BurnJob {
    CDC_HANDLE1* device = nullptr;
    uint32_t maxTransfer = 0x10000;
    std::string imagePath;
    bool canBurn = false;      // the Burn command was possible after a fresh refresh
    bool testWrite = false;
    uint16_t speed = 0xFFFF;   // kB/s; FFFFh = the drive's maximum
    bool burnProof = false;
    bool mode1 = true;         // Mode 1, else Mode 2 / XA
};

// Burns the image. Statuses (engine codes): 0 success; 1 failure (not possible, disc
// information unreadable, parameters refused, unsupported medium, formatting failed, a write,
// cache flush or session close failed, or cancelled); 2 the image cannot be opened; 5 short read
// from the image; 24 the image does not fit; 26 no reader for the image. The disc is ejected
// after every attempt. Progress: range = sectors, step text "%d / %d", then "Close Session ...".
Status BurnImage(const BurnJob& job, const std::atomic<bool>& cancel, const WorkerProgress& progress = {});

// Minimal blank of a CD-RW when `canErase`; true when the drive did it.
bool EraseDisc(CDC_HANDLE1* device, bool canErase);

// "Burn CD! (Success)", "Burn CD! (Cancel)" or "Burn CD! (Failure)".
std::string BurnResultCaption(Status status, bool cancelled);

}  // namespace quarn

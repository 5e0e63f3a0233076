// QuarnDIControl: one open disk image; QuarnDIOuputControl: the writer handed to the tree
// while an image is saved.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "diskimage/di_raw_file.h"
#include "diskimage/di_status.h"

namespace quarn {

class QuarnDIOuputControl;
class QuarnFATControl;
class QuarnFATTreeObject;

// Save progress: kind 3 — work starts on a node (a is unused, 0); kind 1 — a bytes of b are
// done (a never exceeds b).
enum : int { kDIProgressBytes = 1, kDIProgressNode = 3 };
using DiskImageProgress = std::function<void(QuarnDIOuputControl& output, int kind, uint64_t a, uint64_t b)>;

class QuarnDIControl {
public:
    QuarnDIControl();
    virtual ~QuarnDIControl();
    QuarnDIControl(const QuarnDIControl&) = delete;
    QuarnDIControl& operator=(const QuarnDIControl&) = delete;

    virtual Status OpenImage(const std::string& path);
    // Writes the image with its changes into a copy at `newPath`; the control keeps working
    // on its own path afterwards. Cancel (the `cancel` flag) leaves `newPath` untouched.
    virtual Status SaveImageAs(const std::string& newPath, const DiskImageProgress& progress);
    // Writes the changes into the image file itself.
    virtual Status SaveImage(const DiskImageProgress& progress);
    virtual Status CloseImage();
    virtual bool IsOpen() const { return open; }
    virtual void ResetControl();
    // Used and total bytes of the data area; 1 with zeros when no image is open.
    virtual Status GetSpace(uint64_t& usedBytes, uint64_t& totalBytes);

    std::string label;                    // volume label, at most 11 characters; empty = none
    bool modified = false;                // set by every change of the tree; not cleared by saving
    std::string path;                     // path of the open image
    std::unique_ptr<QuarnDIRawFile> file; // the open image file
    bool open = false;
    bool readOnly = false;                // opened without write access: saving in place refused
    std::unique_ptr<QuarnFATTreeObject> root;
    std::atomic<bool> cancel{false};      // stops add, extraction and save-as between units of work
    uint32_t clusterSize = 512;
    uint32_t clusterMask = 511;
};

class QuarnDIOuputControl {
public:
    // The progress total is the used byte count of GetSpace (0 when that fails); the output
    // file is the control's own file until `SetOutputFile` replaces it.
    QuarnDIOuputControl(QuarnFATControl& control, DiskImageProgress progress);
    virtual ~QuarnDIOuputControl();
    QuarnDIOuputControl(const QuarnDIOuputControl&) = delete;
    QuarnDIOuputControl& operator=(const QuarnDIOuputControl&) = delete;

    // Writes at an absolute position: 0, or 1 when there is no file or the write fell short.
    virtual Status WriteAt(const void* data, uint32_t positionLow, uint32_t positionHigh, uint32_t length);
    Status WriteAt(const void* data, uint64_t position, uint32_t length);
    // Reads back what the output holds at a position (bytes read).
    int64_t ReadAt(void* data, uint64_t position, uint32_t length);

    void ReportNode(uint64_t node);
    void ReportBytes(uint64_t bytes);
    // Hands over an output file other than the control's own; it is closed with this object.
    void SetOutputFile(std::unique_ptr<QuarnDIRawFile> other);
    QuarnDIRawFile* output() const { return output_; }

    DiskImageProgress progress;
    uint64_t progressDone = 0;
    uint64_t progressTotal = 0;
    QuarnFATControl& control;

private:
    QuarnDIRawFile* output_ = nullptr;
    std::unique_ptr<QuarnDIRawFile> ownOutput_;
};

}  // namespace quarn

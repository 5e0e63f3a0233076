/*
 * A base disk image control whose open, save and space queries fail with status 1 until a derived
 * control overrides them. Closing and destruction both return it to the reset state. The file also
 * holds the writer used while saving, which sends positioned reads and writes to the control's
 * file or to a file handed over by SetOutputFile. The writer also turns written byte counts into
 * progress calls.
 */
#include "diskimage/di_control.h"

#include <algorithm>

#include "diskimage/di_object.h"
#include "diskimage/fat_control.h"

namespace quarn {

// The qualified call always runs this class's own reset. In the constructor and destructor, an
// override in a derived control is never reached.
QuarnDIControl::QuarnDIControl() { QuarnDIControl::ResetControl(); }

QuarnDIControl::~QuarnDIControl() { QuarnDIControl::ResetControl(); }

Status QuarnDIControl::OpenImage(const std::string&) { return kFailed; }
Status QuarnDIControl::SaveImageAs(const std::string&, const DiskImageProgress&) { return kFailed; }
Status QuarnDIControl::SaveImage(const DiskImageProgress&) { return kFailed; }

Status QuarnDIControl::CloseImage() {
    ResetControl();
    return kOk;
}

void QuarnDIControl::ResetControl() {
    label.clear();
    modified = false;
    open = false;
    readOnly = false;
    path.clear();
    cancel = false;
    clusterSize = 512;
    clusterMask = 511;
    root.reset();
    if (file) file->Close();
    file.reset();
}

Status QuarnDIControl::GetSpace(uint64_t& usedBytes, uint64_t& totalBytes) {
    usedBytes = 0;
    totalBytes = 0;
    return kFailed;
}

QuarnDIOuputControl::QuarnDIOuputControl(QuarnFATControl& control, DiskImageProgress progress)
    : progress(std::move(progress)), control(control) {
    uint64_t used = 0, total = 0;
    // When GetSpace fails, the total stays 0. ReportBytes then raises it to the bytes done, so
    // progress reads complete from the first report.
    if (control.GetSpace(used, total) == kOk) progressTotal = used;
    output_ = control.file.get();
}

QuarnDIOuputControl::~QuarnDIOuputControl() {
    if (ownOutput_) ownOutput_->Close();
}

void QuarnDIOuputControl::SetOutputFile(std::unique_ptr<QuarnDIRawFile> other) {
    ownOutput_ = std::move(other);
    output_ = ownOutput_.get();
}

Status QuarnDIOuputControl::WriteAt(const void* data, uint32_t positionLow, uint32_t positionHigh, uint32_t length) {
    // Joins the two 32-bit halves. For example, high 1 and low 0x200 give position 0x100000200.
    return WriteAt(data, (static_cast<uint64_t>(positionHigh) << 32) | positionLow, length);
}

Status QuarnDIOuputControl::WriteAt(const void* data, uint64_t position, uint32_t length) {
    if (output_ == nullptr || !output_->IsOpen()) return kFailed;
    if (length == 0) return kOk;
    int64_t n = output_->WriteAt(data, length, static_cast<int64_t>(position));
    // A short write counts as failure (status 1), with no retry.
    return n == static_cast<int64_t>(length) ? kOk : kFailed;
}

int64_t QuarnDIOuputControl::ReadAt(void* data, uint64_t position, uint32_t length) {
    if (output_ == nullptr || !output_->IsOpen()) return 0;
    return output_->ReadAt(data, length, static_cast<int64_t>(position));
}

void QuarnDIOuputControl::ReportNode(uint64_t node) {
    if (progress) progress(*this, kDIProgressNode, node, 0);
}

void QuarnDIOuputControl::ReportBytes(uint64_t bytes) {
    progressDone += bytes;
    // The total is an estimate made before saving; a save that writes more keeps it at 100%.
    if (progressDone > progressTotal) progressTotal = progressDone;
    if (progress) progress(*this, kDIProgressBytes, progressDone, progressTotal);
}

}  // namespace quarn

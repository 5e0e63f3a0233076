// Copying a floppy disk into a boot image file through the progress window: the floppy reader
// (diskimage/floppy_reader.h) runs as the window's job, titled "Make boot image file from disk
// ...". The main window's "Make boot image from floppy disk ..." and the boot dialogs use it.
#pragma once
#include "platform/job.h"

#include <QString>

class QWidget;

namespace quarn {

// The floppy disk to copy: $QUARN_FLOPPY_DEVICE when set, else the "Floppy/Device" setting (a
// floppy drive, another block device such as a USB floppy drive, or an image file standing in
// for one), else /dev/fd0.
QString FloppyDevicePath();

// Copies the disk `device` into `output` in the progress window (Cancel leaves the partial file
// and shows nothing); a failure (no drive, no disk, a size that is no floppy format, an output
// that cannot be written) shows its status text in the "ERROR" box. Returns how it ended.
JobOutcome MakeBootImageFromDisk(QWidget* owner, const QString& device, const QString& output);

}  // namespace quarn

/*
 * Finds the floppy disk to read and copies it into a boot image file by running the floppy reader
 * as the job of the progress window. The paths are handed to the job as file-system-encoded
 * strings.
 */
#include "app/boot_from_disk.h"

#include "app/convert_progress_form.h"
#include "app/settings.h"
#include "app/ui_text.h"
#include "diskimage/di_jobs.h"
#include "diskimage/floppy_reader.h"

#include <QFile>

namespace quarn {

QString FloppyDevicePath() {
    // A run may name the drive for itself (scripts, tests): that wins over the stored setting.
    const QByteArray chosen = qgetenv("QUARN_FLOPPY_DEVICE");
    if (!chosen.isEmpty()) return QFile::decodeName(chosen);
    // An empty or absent setting falls back to kDefaultFloppyDevice, so the result is never empty.
    const QString stored = OpenSettings()->value(QStringLiteral("Floppy/Device")).toString();
    return stored.isEmpty() ? QString::fromLatin1(kDefaultFloppyDevice) : stored;
}

JobOutcome MakeBootImageFromDisk(QWidget* owner, const QString& device, const QString& output) {
    // The paths are encoded into local file-name bytes here, on the window thread, so the lambda
    // captures plain std::string copies that the worker can use without any QString.
    const std::string from = QFile::encodeName(device).toStdString();
    const std::string to = QFile::encodeName(output).toStdString();
    return RunProgressJob(owner, UiText(20, "Make boot image file from disk ..."),
                          [from, to](JobContext& job) { return ReadFloppyJob(from, to, job); });
}

}  // namespace quarn

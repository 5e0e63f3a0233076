// Helpers of the tests of the drive windows: the device layer with only the drives a test
// gives it, a drive that holds a command until the test lets it go, message boxes caught and
// answered as they come, and small images.
#pragma once
#include "optical/cdc.h"
#include "optical/emulated_drive.h"
#include "support/test_util.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quarn::apptest {

// Starts the layer with no machine drives (device nodes looked for in `devices`) and the given
// drive (none when null).
inline void UseOnlyDrive(std::shared_ptr<ScsiTarget> drive, const std::string& devices = "/nonexistent-quarn-devices") {
    unsetenv("QUARN_EMULATED_DRIVE");
    cdcShutdown();
    cdcSetDeviceDirectory(devices);
    cdcInitialize();
    if (drive) cdcAddEmulatedDrive(std::move(drive));
}

inline std::shared_ptr<EmulatedDrive> LoadedDrive(EmulatedMedium kind, const std::string& path, std::string* error = nullptr) {
    auto drive = std::make_shared<EmulatedDrive>();
    std::string e;
    if (kind != EmulatedMedium::None && !drive->LoadMedium(kind, path, e)) {
        if (error) *error = e;
        return nullptr;
    }
    return drive;
}

// An emulated drive whose requests with `opcode` at or past `fromLba` wait until Open().
class GatedDrive : public ScsiTarget {
public:
    GatedDrive(std::shared_ptr<EmulatedDrive> inner, uint8_t opcode, uint32_t fromLba)
        : inner_(std::move(inner)), opcode_(opcode), fromLba_(fromLba) {}
    ~GatedDrive() override { Open(); }

    bool Execute(CDC_SCSI_REQUEST& r) override {
        const uint32_t lba = uint32_t(r.cdb[2]) << 24 | uint32_t(r.cdb[3]) << 16 | uint32_t(r.cdb[4]) << 8 | r.cdb[5];
        if (r.cdb[0] == opcode_ && lba >= fromLba_) {
            std::unique_lock<std::mutex> lock(mutex_);
            reached_ = true;
            wake_.wait(lock, [this] { return open_; });
        }
        return inner_->Execute(r);
    }
    std::string Identification() const override { return inner_->Identification(); }
    std::string Description() const override { return inner_->Description(); }

    bool Reached() {
        std::lock_guard<std::mutex> lock(mutex_);
        return reached_;
    }
    void Open() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        wake_.notify_all();
    }
    EmulatedDrive& Inner() { return *inner_; }

private:
    std::shared_ptr<EmulatedDrive> inner_;
    uint8_t opcode_;
    uint32_t fromLba_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool reached_ = false;
    bool open_ = false;
};

// Every message box that becomes the active modal window while this object lives is recorded
// and answered with OK.
class BoxCatcher {
public:
    struct Box {
        QString title, text;
    };
    BoxCatcher() {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr || !box->isVisible() || box->property("quarnCaught").toBool()) return;
            box->setProperty("quarnCaught", true);
            boxes.push_back({box->windowTitle(), box->text()});
            if (QAbstractButton* ok = box->button(QMessageBox::Ok))
                ok->click();
            else
                box->done(QMessageBox::Ok);
        });
        timer_.start();
    }
    std::vector<Box> boxes;

private:
    QTimer timer_;
};

inline void PutLe32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = char(v >> (8 * i));
}

// A minimal ISO 9660 volume of `sectors` sectors: primary descriptor at 16 (volume space size
// set), terminator at 17, every other sector a pattern naming its number.
inline std::string MinimalIso(uint32_t sectors, uint32_t seed = 1) {
    std::string image(size_t(sectors) * 2048, '\0');
    for (uint32_t s = 0; s < sectors; ++s) {
        if (s == 16 || s == 17) continue;
        for (size_t i = 0; i < 2048; ++i) image[s * 2048 + i] = char((s * 131 + i * 7 + seed) & 0xFF);
    }
    std::memcpy(&image[16 * 2048], "\x01" "CD001\x01", 7);
    PutLe32(image, 16 * 2048 + 80, sectors);
    std::memcpy(&image[17 * 2048], "\xFF" "CD001\x01", 7);
    return image;
}

}  // namespace quarn::apptest

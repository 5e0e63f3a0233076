// Helpers of the optical tests: emulated drives registered in the device layer, small images.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "optical/cdc.h"
#include "optical/emulated_drive.h"
#include "support/test_util.h"

namespace quarn::test {

// Starts the layer with no machine drives and registers `drive`; returns its handle.
inline CDC_HANDLE1* RegisterOnly(const std::shared_ptr<EmulatedDrive>& drive) {
    unsetenv("QUARN_EMULATED_DRIVE");
    cdcShutdown();
    cdcSetDeviceDirectory("/nonexistent-quarn-devices");
    cdcInitialize();
    EXPECT_TRUE(cdcAddEmulatedDrive(drive));
    std::vector<CDC_CDROM_INFO> list;
    cdcGetDeviceList(list);
    for (const auto& d : list)
        if (d.handle && d.handle->target == drive) return d.handle;
    ADD_FAILURE() << "emulated drive not listed";
    return nullptr;
}

inline std::shared_ptr<EmulatedDrive> MakeDrive(EmulatedMedium kind, const std::string& path,
                                                EmulatedDriveModel model = {}) {
    auto drive = std::make_shared<EmulatedDrive>(std::move(model));
    std::string error;
    if (kind != EmulatedMedium::None) {
        EXPECT_TRUE(drive->LoadMedium(kind, path, error)) << error;
    }
    return drive;
}

inline void PutLe32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}

// A minimal ISO 9660 volume of `sectors` sectors: primary descriptor at 16 (volume space size
// set), terminator at 17, every other sector filled with a pattern that names its number.
inline std::string MinimalIso(uint32_t sectors, uint32_t seed = 1) {
    std::string image(static_cast<size_t>(sectors) * 2048, '\0');
    for (uint32_t s = 0; s < sectors; ++s) {
        if (s == 16 || s == 17) continue;
        for (size_t i = 0; i < 2048; ++i)
            image[s * 2048 + i] = static_cast<char>((s * 131 + i * 7 + seed) & 0xFF);
    }
    std::memcpy(&image[16 * 2048], "\x01" "CD001\x01", 7);
    PutLe32(image, 16 * 2048 + 80, sectors);
    std::memcpy(&image[17 * 2048], "\xFF" "CD001\x01", 7);
    return image;
}

// Runs a fixed command line, failing the test when it does not succeed.
inline void MustRun(const std::string& command) {
    RunResult r = Shell(command);
    ASSERT_EQ(r.exitCode, 0) << command << "\n" << r.output;
}

}  // namespace quarn::test

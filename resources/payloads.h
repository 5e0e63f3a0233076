// Payloads compiled into the programs, found by their resource id.
#pragma once
#include <cstdint>
#include <span>

namespace quarn {

enum : int {
    kPayloadCdLoader = 140,  // El Torito no-emulation loader of a multi-boot CD, 2048 bytes
    kPayloadBootMenu = 141,  // the boot menu program "mboot.bin", 12288 bytes
};

// The bytes of payload `id`; empty when the program holds no such payload.
std::span<const uint8_t> FindPayload(int id);

}  // namespace quarn

#include "resources/payloads.h"

#include <cstddef>

namespace quarn {

namespace payload_data {
// Defined in the sources generated from boot/payloads at build time (embed_payload.cmake).
extern const uint8_t kCdLoader[];
extern const std::size_t kCdLoaderSize;
extern const uint8_t kBootMenu[];
extern const std::size_t kBootMenuSize;
}  // namespace payload_data

std::span<const uint8_t> FindPayload(int id) {
    switch (id) {
        case kPayloadCdLoader:
            return {payload_data::kCdLoader, payload_data::kCdLoaderSize};
        case kPayloadBootMenu:
            return {payload_data::kBootMenu, payload_data::kBootMenuSize};
        default:
            return {};
    }
}

}  // namespace quarn

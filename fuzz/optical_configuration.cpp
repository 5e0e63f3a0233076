// fuzz-link: quarn_optical
// fuzz-dict: mmc
// ParseConfiguration over untrusted drive answers: it must stay inside the bytes it was given.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "optical/cdc_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint16_t current = 0;
    std::vector<quarn::CDC_DEVICE_PROFILE> list;
    if (quarn::ParseConfiguration({data, size}, current, list) && list.size() * 4 > size) __builtin_trap();
    return 0;
}

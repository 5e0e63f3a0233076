// fuzz-link: quarn_optical
// fuzz-dict: mmc
// ParseCapabilities over untrusted drive answers: it must stay inside the bytes it was given.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "optical/cdc_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quarn::CDC_CAPABILITIES caps;
    std::vector<quarn::CDC_WRITE_SPEED_DESC> speeds;
    if (quarn::ParseCapabilities({data, size}, true, caps, &speeds) && speeds.size() * 4 > size) __builtin_trap();
    quarn::ParseCapabilities({data, size}, false, caps, nullptr);
    return 0;
}

// fuzz-link: quarn_optical
// fuzz-dict: mmc
// ParseFormatCapacities over untrusted drive answers: it must stay inside the bytes it was given.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "optical/cdc_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<quarn::CDC_FORMAT_CAPACITY_DESCRIPTOR> list;
    if (quarn::ParseFormatCapacities({data, size}, list) && list.size() * 8 > size) __builtin_trap();
    return 0;
}

// fuzz-link: quarn_optical
// fuzz-dict: mmc
// ParseToc over untrusted drive answers: it must stay inside the bytes it was given.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "optical/cdc_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The two passes of the table of contents: LBA form, then MSF form.
    size_t half = size / 2;
    uint8_t first = 0, last = 0;
    uint32_t leadOut = 0;
    std::vector<quarn::CDC_TOC_DESC> list;
    if (quarn::ParseToc({data, half}, {data + half, size - half}, first, last, list, &leadOut)) {
        if (list.empty() || list.size() > (size - half) / 8 || last < first) __builtin_trap();
    }
    return 0;
}

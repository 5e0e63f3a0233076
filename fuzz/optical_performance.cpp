// fuzz-link: quarn_optical
// fuzz-dict: mmc
// ParsePerformance over untrusted drive answers: it must stay inside the bytes it was given.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "optical/cdc_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quarn::CDC_WRITE_PERFORMANCE perf;
    quarn::ParsePerformance({data, size}, perf);
    return 0;
}

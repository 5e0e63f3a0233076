// Payloads of the program written out to files.
#include "optical/cdc.h"
#include "platform/local_file.h"
#include "resources/payloads.h"

namespace quarn {

bool cdcExtractDriverResource(const std::string& path, int id) {
    std::span<const uint8_t> bytes = FindPayload(id);
    if (bytes.empty()) return false;
    LocalFile file;
    if (!file.Open(path, "wb")) return false;
    bool ok = file.Write(bytes.data(), static_cast<int64_t>(bytes.size())) == static_cast<int64_t>(bytes.size());
    file.Close();
    return ok;
}


}  // namespace quarn

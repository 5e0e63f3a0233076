// fuzz-link: quarn_engine quarn_platform
// fuzz-dict: iso9660
// Rock Ridge entries taken over from hostile directory records: the input is a directory
// record followed by continuation sectors. Collecting must end (continuation loops included),
// take only whole entries, and the entries must then place into records of at most 254 bytes
// and continuation areas that lie inside their sectors.
#include "engine/rock_ridge.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

class Sink : public quarn::ContinuationSink {
public:
    uint32_t next = 100;
    quarn::Status AllocateContinuationSector(uint32_t& sector) override {
        if (next > 200) return quarn::kNoSpace;
        sector = next++;
        return quarn::kOk;
    }
    quarn::Status WriteContinuationSector(uint32_t, const uint8_t*) override { return quarn::kOk; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t recordLength = data[0];
    const size_t take = recordLength < size ? recordLength : size;
    const std::string record(reinterpret_cast<const char*>(data), take);
    const uint8_t* rest = data + take;
    const size_t restSize = size - take;
    const quarn::SectorReader read = [&](uint32_t sector, uint8_t* buffer) {
        std::memset(buffer, 0, 2048);
        const size_t offset = size_t(sector % 8) * 2048;
        if (offset < restSize) std::memcpy(buffer, rest + offset, restSize - offset < 2048 ? restSize - offset : 2048);
        return sector % 13 == 12 ? quarn::kReadFailed : quarn::kOk;
    };
    quarn::SourceEntries source;
    if (quarn::CollectSourceEntries(record, read, source) != quarn::kOk) return 0;
    for (const std::string& e : source.entries) {
        if (e.size() < 4 || uint8_t(e[2]) != e.size()) std::abort();
    }
    std::vector<std::string> entries = {quarn::MakeRREntry(source.flags), quarn::MakeNMEntry(std::string(200, 'n'))};
    entries.insert(entries.end(), source.entries.begin(), source.entries.end());
    quarn::ContinuationCursor cursor;
    Sink sink;
    std::string area;
    if (quarn::PlaceSystemUse(entries, 34 + (data[0] & 31), 0, cursor, sink, area) != quarn::kOk) return 0;
    uint32_t total = 34 + (data[0] & 31) + uint32_t(area.size());
    total += total & 1;
    if (total > 254) std::abort();
    if (cursor.offset > 2048) std::abort();
    return 0;
}

// WriteBootStructures for the save pipeline: the boot writer driven through the save's output
// control (its allocator, its output, its source reads and its progress).
#include "engine/eltorito.h"
#include "engine/iso_save.h"

namespace quarn {

Status WriteBootStructures(QuarnISOControl& control, QuarnOuputControl& output, uint8_t* bootRecord) {
    BootWriteTarget target;
    target.allocator = &output.Allocator();
    target.newFile = !output.InPlace();
    target.writeAt = [&output](const void* data, uint64_t offset, size_t length) {
        return output.WriteAt(data, offset, length);
    };
    target.readSource = [&output](uint32_t first, uint32_t count, void* memory) {
        return output.ReadSource(first, count, memory);
    };
    target.addProgress = [&output](uint32_t sectors) { output.AddProgress(sectors); };
    return WriteBootStructures(control, target, bootRecord);
}

}  // namespace quarn

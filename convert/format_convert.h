// Format conversions between image files, run as workers: each takes the source and the
// destination path, reports progress as (minimum, maximum, position) and polls a cancel flag
// once per sector. Nothing here depends on a window; the desktop dialog and the `qconvert`
// console tool both run these.
//
//   ConvertIsoToBin  plain ISO file (length a multiple of 2048, larger than 32768, a primary
//                    descriptor at 32768) to raw Mode 1 sectors (sync, BCD address from
//                    00:02:00, EDC, P and Q parity) plus a cue sheet.
//   ConvertBinToIso  raw 2352-byte sectors to an ISO file: 16 zero sectors of system area, then
//                    the 2048 data bytes of every sector from the primary descriptor's on.
//   ConvertAnyToIso  any image an image container reads (ISO with or without header, BIN,
//                    any stride) to the plain ISO file the engine reads from it.
//   ConvertAnyToBin  the same as raw Mode 1 sectors plus a cue sheet.
//
// Statuses: 2 source cannot be opened (or holds no image a container accepts), destination
// cannot be created, the destination (or its cue sheet) is the source file itself or a hard
// link to it (refused before anything is written), or the cue sheet cannot be written;
// 4 ISO source too small, not a multiple of 2048, without a primary descriptor at 32768, or
// read short; 26 no primary descriptor in a BIN source; 31 a write to the destination failed.
// A destination that was partly written stays on disk; no cue sheet is written after a
// failure or a cancel. The destination and the cue sheet are written through temporary files
// beside them (platform/file_replace.h), so an existing file of that name stays as it was until
// the conversion ends.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "engine/status.h"

namespace quarn {

inline constexpr Status kConvertNoDescriptor = 26;  // shown as "Unknown Error"

using ConvertProgress = std::function<void(int64_t minimum, int64_t maximum, int64_t position)>;

struct ConvertResult {
    Status status = kOk;           // 0 when the conversion finished
    bool cancelled = false;        // stopped by the cancel flag (status is then 1)
    bool truncatedSource = false;  // BIN source not a whole number of 2352-byte sectors
    bool lastSectorDropped = false;  // ... and its last sector's data was incomplete, so left out
    bool ok() const { return status == kOk && !cancelled; }
};

ConvertResult ConvertIsoToBin(const std::string& source, const std::string& destination,
                              const ConvertProgress& progress = {}, const std::atomic<bool>* cancel = nullptr);
ConvertResult ConvertBinToIso(const std::string& source, const std::string& destination,
                              const ConvertProgress& progress = {}, const std::atomic<bool>* cancel = nullptr);
ConvertResult ConvertAnyToIso(const std::string& source, const std::string& destination,
                              const ConvertProgress& progress = {}, const std::atomic<bool>* cancel = nullptr);
ConvertResult ConvertAnyToBin(const std::string& source, const std::string& destination,
                              const ConvertProgress& progress = {}, const std::atomic<bool>* cancel = nullptr);

// The cue sheet's path: the destination with everything after the last '.' of its file name
// replaced by "cue"; a file name without '.' gets "cue" appended ("out/image" -> "out/imagecue").
std::string CueSheetPath(const std::string& binPath);
// The three lines (CR LF) of the cue sheet of a single Mode 1 track in `binPath`.
std::string CueSheetText(const std::string& binPath);

}  // namespace quarn

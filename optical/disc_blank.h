// Blanking a CD-RW: the quick (minimal) blank, which erases the table of contents and leaves
// the disc ready for a new session, or the full blank, which overwrites the whole disc.
#pragma once
#include "optical/cdc_types.h"

namespace quarn {

// Sends BLANK (blanking type 0 = whole disc, 1 = minimal) and waits for the drive; true when
// the drive reported success.
bool BlankDisc(CDC_HANDLE1* device, bool fast);

}  // namespace quarn

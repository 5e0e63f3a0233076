// Destroying a replaced image control on a short-lived thread of its own, so that freeing a large
// tree does not hold up the window. The program waits for these threads only when it ends.
#pragma once
#include "diskimage/fat_control.h"
#include "engine/iso_control.h"

#include <memory>

namespace quarn {

void DisposeInBackground(std::unique_ptr<QuarnISOControl> control);
void DisposeInBackground(std::unique_ptr<QuarnFATControl> control);
// Waits until every control handed over so far is destroyed (at exit, and in tests).
void WaitForBackgroundDisposals();

}  // namespace quarn

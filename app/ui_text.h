// The texts the windows show: numbered strings, status messages and the language texts applied
// to a window. Every numbered text of the program is asked for through UiText with its English
// default, and every window applies the current language to itself through ApplyToForm when it is
// created. The machinery lives in app/translation/.
#pragma once
#include "app/translation/ui_text.h"

#pragma once
// The one errno text lives in the POSIX layer; the runtime's users keep this name for it.
#include "posix/system_error_text.h"

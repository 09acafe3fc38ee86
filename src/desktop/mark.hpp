#pragma once
// The launcher's own icon: the dark tile of the application icon with an accent-coloured disc
// drawn on it, computed at any size (nothing is stored in the executable but this code).
#include <cstdint>

#include "formats/png.hpp"

namespace tor::desktop {

formats::Picture launcher_mark(uint32_t size);

}  // namespace tor::desktop

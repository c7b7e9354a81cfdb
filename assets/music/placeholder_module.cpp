/*
 * Gives the demo an empty byte range for its music module.
 */
#include "gfx/assets.h"

namespace retrace::assets {
Bytes demoModule() { return {}; }
}  // namespace retrace::assets

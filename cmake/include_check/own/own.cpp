// A component including its own internal headers, by full and by relative path.
#include "develop/local/internal/seg_grid_codec.h"
#include "internal/helper.h"

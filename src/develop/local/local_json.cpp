// The JSON readers and writers of the local-adjustment records (masks,
// their components and shapes, brush strokes, segmentations, spots and
// red-eye records), compiled once here from their declarations; every
// other file calls these.
#include "develop/local/brush_stroke_json.h"
#include "develop/local/local_adjustments_json.h"
#include "develop/local/mask_component_json.h"
#include "develop/local/mask_json.h"
#include "develop/local/mask_shape_json.h"
#include "develop/local/red_eye_json.h"
#include "develop/local/seg_mask_json.h"
#include "develop/local/spot_json.h"
#include "geom/geom_json.h"
#include "json/record.h"
#include "json/tagged.h"

OSPRANE_JSON_DEFINE(osprane::develop::settings::LocalAdjustments);
OSPRANE_JSON_DEFINE(osprane::develop::settings::BrushStroke);
OSPRANE_JSON_DEFINE(osprane::develop::settings::SegMask);
OSPRANE_JSON_DEFINE(osprane::develop::settings::MaskShape);
OSPRANE_JSON_DEFINE(osprane::develop::settings::MaskOp);
OSPRANE_JSON_DEFINE(osprane::develop::settings::MaskComponent);
OSPRANE_JSON_DEFINE(osprane::develop::settings::Mask);
OSPRANE_JSON_DEFINE(osprane::develop::settings::SpotMode);
OSPRANE_JSON_DEFINE(osprane::develop::settings::Spot);
OSPRANE_JSON_DEFINE(osprane::develop::settings::RedEye);

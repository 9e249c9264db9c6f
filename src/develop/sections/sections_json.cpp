// The JSON readers and writers of the section records, compiled once here
// from their declarations; every other file calls these.
#include "develop/sections/bw_mix_json.h"
#include "develop/sections/calibration_json.h"
#include "develop/sections/color_adj_json.h"
#include "develop/sections/color_grading_json.h"
#include "develop/sections/crop_json.h"
#include "develop/sections/detail_json.h"
#include "develop/sections/effects_json.h"
#include "develop/sections/enhance_json.h"
#include "develop/sections/geometry_json.h"
#include "develop/sections/grain_json.h"
#include "develop/sections/hdr_json.h"
#include "develop/sections/lens_blur_json.h"
#include "develop/sections/light_json.h"
#include "develop/sections/mixer_json.h"
#include "develop/sections/optics_json.h"
#include "develop/sections/point_color_json.h"
#include "develop/sections/profile_json.h"
#include "develop/sections/tone_curve_json.h"
#include "develop/sections/vignette_json.h"
#include "develop/sections/white_balance_json.h"
#include "geom/geom_json.h"
#include "json/record.h"

OSPRANE_JSON_DEFINE(osprane::develop::settings::Profile);
OSPRANE_JSON_DEFINE(osprane::develop::settings::Treatment);
OSPRANE_JSON_DEFINE(osprane::develop::settings::WbMode);
OSPRANE_JSON_DEFINE(osprane::develop::settings::WbScale);
OSPRANE_JSON_DEFINE(osprane::develop::settings::WhiteBalance);
OSPRANE_JSON_DEFINE(osprane::develop::settings::Light);
OSPRANE_JSON_DEFINE(osprane::develop::settings::Hdr);
OSPRANE_JSON_DEFINE(osprane::develop::settings::ToneCurve);
OSPRANE_JSON_DEFINE(osprane::develop::settings::ColorAdj);
OSPRANE_JSON_DEFINE(osprane::develop::settings::Hsl);
OSPRANE_JSON_DEFINE(osprane::develop::settings::Mixer);
OSPRANE_JSON_DEFINE(osprane::develop::settings::PointColor);
OSPRANE_JSON_DEFINE(osprane::develop::settings::BwMix);
OSPRANE_JSON_DEFINE(osprane::develop::settings::Wheel);
OSPRANE_JSON_DEFINE(osprane::develop::settings::ColorGrading);
OSPRANE_JSON_DEFINE(osprane::develop::settings::Effects);
OSPRANE_JSON_DEFINE(osprane::develop::settings::VignetteStyle);
OSPRANE_JSON_DEFINE(osprane::develop::settings::Vignette);
OSPRANE_JSON_DEFINE(osprane::develop::settings::Grain);
OSPRANE_JSON_DEFINE(osprane::develop::settings::Detail);
OSPRANE_JSON_DEFINE(osprane::develop::settings::Optics);
OSPRANE_JSON_DEFINE(osprane::develop::settings::Upright);
OSPRANE_JSON_DEFINE(osprane::develop::settings::Geometry);
OSPRANE_JSON_DEFINE(osprane::develop::settings::Crop);
OSPRANE_JSON_DEFINE(osprane::develop::settings::LensBlur);
OSPRANE_JSON_DEFINE(osprane::develop::settings::Enhance);
OSPRANE_JSON_DEFINE(osprane::develop::settings::Calibration);

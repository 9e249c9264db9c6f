// The eight camera looks built into the program: each a complete stored
// look (version 1) with its colour matrix. They carry no hue/saturation
// table: none was fitted from sample files for them, and a look without one
// leaves hue and saturation to the per-photo fit.
#include "engine/camera_profiles/camera_profiles.h"

namespace osprane::engine::camera_profiles {

namespace built_in_impl {

constexpr BuiltIn kBuiltIn[] = {
    {"ILCA-99M2",
     R"({"version":1,"model":"ILCA-99M2","files":0,"samples":0,"matrix":[[1.1432775892083846,-0.27864150084892714,0.13786480817829982],[-0.05589204732762987,1.1699605558717394,-0.11694884297799035],[0.004313413220749851,-0.7088386949439993,1.7263782534882033]],"hue_sat":null})"},
    {"ILCE-7CR",
     R"({"version":1,"model":"ILCE-7CR","files":0,"samples":0,"matrix":[[1.1094755401970307,-0.1814643173262276,0.07642328704815071],[-0.0353042898479492,1.1462523170955077,-0.11812642489032932],[-0.08133079077168937,-0.8682697273084319,2.0120289809143364]],"hue_sat":null})"},
    {"ILCE-7M4",
     R"({"version":1,"model":"ILCE-7M4","files":0,"samples":0,"matrix":[[1.06975,-0.0709886,-0.000770444],[-0.0169822,1.08012,-0.0651276],[-0.114835,-0.601525,1.74804]],"hue_sat":null})"},
    {"NIKON D5300",
     R"({"version":1,"model":"NIKON D5300","files":0,"samples":0,"matrix":[[1.1916187747366802,-0.24231291824981582,0.06983947565237258],[-0.07690142035770187,1.1730235959883188,-0.10538788116290476],[0.03036949208278017,-0.9047958593485248,1.8955506437912675]],"hue_sat":null})"},
    {"NIKON Z 6_2",
     R"({"version":1,"model":"NIKON Z 6_2","files":0,"samples":0,"matrix":[[1.182910144251291,-0.29205257488744785,0.10076600427689364],[-0.06715969465291372,1.185204734495203,-0.11541627485450512],[-0.04243207284624334,-0.8237200432609093,1.8732041320081247]],"hue_sat":null})"},
    {"NIKON Z 8",
     R"({"version":1,"model":"NIKON Z 8","files":0,"samples":0,"matrix":[[1.0990362785046823,-0.20725005493106963,0.10268209021537977],[-0.029117321941279695,1.1458550830734442,-0.11855469779814065],[-0.10582269960146817,-0.749496743582382,1.900598651063195]],"hue_sat":null})"},
    {"X-H2S",
     R"({"version":1,"model":"X-H2S","files":0,"samples":0,"matrix":[[1.2458876370972227,-0.3237571865289368,0.062138487539840526],[-0.08719440905566955,1.1839386569330799,-0.0901410829920053],[-0.09235873400444561,-0.6687925210227519,1.7553435681239122]],"hue_sat":null})"},
    {"X-T4",
     R"({"version":1,"model":"X-T4","files":0,"samples":0,"matrix":[[1.1956707020637634,-0.20567495430470473,-0.001118128888055736],[-0.07689679823427831,1.1536404662027415,-0.07257103371689055],[0.012366539151109635,-0.8454877840052113,1.8346862279899163]],"hue_sat":null})"},
};

}  // namespace built_in_impl

std::span<const BuiltIn> built_in() { return built_in_impl::kBuiltIn; }

}  // namespace osprane::engine::camera_profiles

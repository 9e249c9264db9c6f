#include "develop/sections/optics.h"

#include "json/codec.h"

namespace osprane::develop::settings {

std::string Optics::fmt() const { return json::debug_text(*this); }

}  // namespace osprane::develop::settings

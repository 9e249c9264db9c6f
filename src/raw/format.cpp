#include "raw/format.h"

#include <ostream>

namespace osprane::raw {

std::string_view format_name(RawFormat format) {
  switch (format) {
    case RawFormat::Dng: return "Dng";
    case RawFormat::Cr2: return "Cr2";
    case RawFormat::Cr3: return "Cr3";
    case RawFormat::Nef: return "Nef";
    case RawFormat::Nrw: return "Nrw";
    case RawFormat::Arw: return "Arw";
    case RawFormat::Raf: return "Raf";
    case RawFormat::Orf: return "Orf";
    case RawFormat::Rw2: return "Rw2";
    case RawFormat::Pef: return "Pef";
    case RawFormat::Srw: return "Srw";
    case RawFormat::Crw: return "Crw";
    case RawFormat::Mrw: return "Mrw";
    case RawFormat::X3f: return "X3f";
    case RawFormat::CfaTiff: return "CfaTiff";
    case RawFormat::KodakDcs: return "KodakDcs";
    case RawFormat::Erf: return "Erf";
    case RawFormat::Mef: return "Mef";
    case RawFormat::OtherTiff: return "OtherTiff";
  }
  return "?";
}

std::ostream& operator<<(std::ostream& out, RawFormat format) { return out << format_name(format); }

}  // namespace osprane::raw

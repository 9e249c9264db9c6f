// The raw formats the prober tells apart. A file that is not raw has no
// format at all rather than a variant of its own.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string_view>

namespace osprane::raw {

// The order is fixed: callers store and compare the discriminants.
enum class RawFormat : std::uint8_t {
  Dng,       // DNG
  Cr2,       // Canon CR2
  Cr3,       // Canon CR3
  Nef,       // Nikon NEF
  Nrw,       // Nikon NRW
  Arw,       // Sony ARW and SR2, and Hasselblad files holding Sony raw data
  Raf,       // Fujifilm RAF
  Orf,       // Olympus and OM System ORF
  Rw2,       // Panasonic RW2
  Pef,       // Pentax PEF, Ricoh, and Samsung files with a Pentax maker note
  Srw,       // Samsung SRW
  Crw,       // Canon CRW
  Mrw,       // Minolta MRW
  X3f,       // Sigma X3F
  CfaTiff,   // a plain TIFF holding CFA data that the DNG reader reads
  KodakDcs,  // Kodak DCS
  Erf,       // Epson ERF
  Mef,       // Mamiya MEF
  OtherTiff, // a TIFF holding raw data in a form that is not read
};

inline constexpr RawFormat kAllRawFormats[] = {
    RawFormat::Dng, RawFormat::Cr2,     RawFormat::Cr3,      RawFormat::Nef, RawFormat::Nrw,
    RawFormat::Arw, RawFormat::Raf,     RawFormat::Orf,      RawFormat::Rw2, RawFormat::Pef,
    RawFormat::Srw, RawFormat::Crw,     RawFormat::Mrw,      RawFormat::X3f, RawFormat::CfaTiff,
    RawFormat::KodakDcs, RawFormat::Erf, RawFormat::Mef, RawFormat::OtherTiff,
};

// The variant's name ("Dng", "CfaTiff", ...), used in messages.
std::string_view format_name(RawFormat format);

std::ostream& operator<<(std::ostream& out, RawFormat format);

}  // namespace osprane::raw

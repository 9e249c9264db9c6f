// The program's XMP packet: one rdf:Description with the record's fields
// in a fixed order, then the program's own properties.
#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "base/numbers.h"
#include "meta/xmp.h"
#include "tiff/writer.h"

namespace osprane::meta::xmp {
namespace {

constexpr std::string_view kPacketId = "W5M0MpCehiHzreSzNTczkc9d";
constexpr std::string_view kProduct = "Pellora";

std::string_view uri_of(std::string_view prefix) {
  for (const Namespace& ns : NAMESPACES) {
    if (ns.prefix == prefix) return ns.uri;
  }
  return {};
}

// Escapes for element content; `all_five` also escapes both quote marks.
void append_escaped(std::string& out, std::string_view raw, bool all_five) {
  const std::string text = xml_safe(raw);
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"':
        if (all_five) out += "&quot;";
        else out += c;
        break;
      case '\'':
        if (all_five) out += "&apos;";
        else out += c;
        break;
      default: out += c;
    }
  }
}

std::string whole_number(double v) {
  if (std::isnan(v)) return "0";
  return std::to_string(base::saturating_cast<std::int64_t>(base::round_half_away(v)));
}

std::string signed_fraction(double v) {
  const auto [n, d] = tiff::writer::srational(v);
  return std::to_string(n) + "/" + std::to_string(d);
}

std::string coordinate(double v, char positive, char negative) {
  const double a = std::abs(v);
  const std::int64_t d = base::saturating_cast<std::int64_t>(std::trunc(a));
  const double m = (a - static_cast<double>(d)) * 60.0;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%" PRId64 ",%.6f%c", d, m, v < 0 ? negative : positive);
  return buf;
}

bool valid_own_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

struct Array {
  std::string_view property;
  std::string_view container;
  std::vector<std::string> items;
  bool language = false;
};

void write_array(std::string& out, const Array& a) {
  if (a.items.empty()) return;
  out += "   <";
  out += a.property;
  out += ">\n    <rdf:";
  out += a.container;
  out += ">\n";
  for (const std::string& item : a.items) {
    out += a.language ? "     <rdf:li xml:lang=\"x-default\">" : "     <rdf:li>";
    append_escaped(out, item, true);
    out += "</rdf:li>\n";
  }
  out += "    </rdf:";
  out += a.container;
  out += ">\n   </";
  out += a.property;
  out += ">\n";
}

std::vector<std::string> one(const std::optional<std::string>& v) {
  if (!v) return {};
  return {*v};
}

}  // namespace

std::string xml_safe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  const std::size_t n = text.size();
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  while (i < n) {
    const unsigned char b = byte(i);
    if (b < 0x80) {
      if (b >= 0x20 || b == 0x09 || b == 0x0A || b == 0x0D) out += static_cast<char>(b);
      else out += kReplacement;
      ++i;
      continue;
    }
    std::size_t len = 0;
    char32_t cp = 0;
    if (b >= 0xC2 && b <= 0xDF) { len = 2; cp = b & 0x1F; }
    else if (b >= 0xE0 && b <= 0xEF) { len = 3; cp = b & 0x0F; }
    else if (b >= 0xF0 && b <= 0xF4) { len = 4; cp = b & 0x07; }
    bool ok = len != 0 && i + len <= n;
    for (std::size_t k = 1; ok && k < len; ++k) {
      const unsigned char c = byte(i + k);
      if ((c & 0xC0) != 0x80) ok = false;
      else cp = (cp << 6) | (c & 0x3F);
    }
    if (ok) {
      const bool overlong = (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
      const bool allowed = (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
                           (cp >= 0x10000 && cp <= 0x10FFFF);
      ok = !overlong && allowed;
    }
    if (ok) {
      out.append(text.substr(i, len));
      i += len;
    } else {
      out += kReplacement;
      // Skip the lead byte and any continuation bytes of a broken sequence.
      ++i;
      while (i < n && (byte(i) & 0xC0) == 0x80 && len > 1) {
        ++i;
        --len;
      }
    }
  }
  return out;
}

std::string rational_text(double v) {
  if (v > 0.0 && v < 1.0) {
    const double r = 1.0 / v;
    const double k = base::round_half_away(r);
    if (std::abs(r - k) < 0.000001) return "1/" + std::to_string(base::saturating_cast<std::uint64_t>(k));
  }
  const auto [n, d] = tiff::writer::rational(v);
  return std::to_string(n) + "/" + std::to_string(d);
}

std::string write_xmp_qv(const Metadata& m, const OwnProperties& own) {
  std::vector<std::pair<std::string_view, std::string>> simple;
  auto add = [&](std::string_view name, const std::optional<std::string>& v) {
    if (v) simple.emplace_back(name, *v);
  };
  add("tiff:Make", m.make);
  add("tiff:Model", m.model);
  if (m.orientation) simple.emplace_back("tiff:Orientation", std::to_string(geom::exif_number(*m.orientation)));
  if (m.width) simple.emplace_back("tiff:ImageWidth", std::to_string(*m.width));
  if (m.height) simple.emplace_back("tiff:ImageLength", std::to_string(*m.height));
  add("xmp:CreatorTool", m.software);
  if (m.rating) simple.emplace_back("xmp:Rating", std::to_string(int{*m.rating}));
  add("xmp:Label", m.label);
  if (m.captured) {
    simple.emplace_back("exif:DateTimeOriginal", m.captured->to_iso());
    simple.emplace_back("photoshop:DateCreated", m.captured->to_iso());
  }
  if (m.exposure_time) simple.emplace_back("exif:ExposureTime", rational_text(*m.exposure_time));
  if (m.f_number) simple.emplace_back("exif:FNumber", rational_text(*m.f_number));
  if (m.focal_length) simple.emplace_back("exif:FocalLength", rational_text(*m.focal_length));
  if (m.focal_length_35mm) simple.emplace_back("exif:FocalLengthIn35mmFilm", whole_number(*m.focal_length_35mm));
  if (m.exposure_bias) simple.emplace_back("exif:ExposureBiasValue", signed_fraction(*m.exposure_bias));
  if (m.exposure_program) simple.emplace_back("exif:ExposureProgram", std::to_string(*m.exposure_program));
  if (m.metering_mode) simple.emplace_back("exif:MeteringMode", std::to_string(*m.metering_mode));
  if (m.white_balance) simple.emplace_back("exif:WhiteBalance", std::to_string(*m.white_balance));
  add("exifEX:BodySerialNumber", m.serial);
  add("exifEX:LensMake", m.lens_make);
  add("exifEX:LensModel", m.lens_model);
  add("exifEX:LensSerialNumber", m.lens_serial);
  add("Iptc4xmpCore:Location", m.location);
  add("photoshop:City", m.city);
  add("photoshop:State", m.state);
  add("photoshop:Country", m.country);
  if (m.marked) simple.emplace_back("xmpRights:Marked", *m.marked ? "True" : "False");
  add("xmpRights:WebStatement", m.web_statement);
  if (m.gps) {
    simple.emplace_back("exif:GPSLatitude", coordinate(m.gps->latitude, 'N', 'S'));
    simple.emplace_back("exif:GPSLongitude", coordinate(m.gps->longitude, 'E', 'W'));
    if (m.gps->altitude) {
      simple.emplace_back("exif:GPSAltitude", rational_text(std::abs(*m.gps->altitude)));
      simple.emplace_back("exif:GPSAltitudeRef", *m.gps->altitude < 0 ? "1" : "0");
    }
  }

  std::string out;
  out.reserve(2048);
  out += "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"";
  out += kPacketId;
  out += "\"?>\n<x:xmpmeta xmlns:x=\"";
  out += uri_of("x");
  out += "\" x:xmptk=\"";
  out += kProduct;
  out += "\">\n <rdf:RDF xmlns:rdf=\"";
  out += uri_of("rdf");
  out += "\">\n  <rdf:Description rdf:about=\"\"";
  for (std::size_t i = 2; i < NAMESPACES.size(); ++i) {
    if (NAMESPACES[i].prefix == "crs") continue;
    out += "\n    xmlns:";
    out += NAMESPACES[i].prefix;
    out += "=\"";
    out += NAMESPACES[i].uri;
    out += '"';
  }
  out += ">\n";

  for (const auto& [name, value] : simple) {
    out += "   <";
    out += name;
    out += '>';
    append_escaped(out, value, true);
    out += "</";
    out += name;
    out += ">\n";
  }
  for (const auto& [name, value] : own) {
    if (!valid_own_name(name)) continue;
    out += "   <qv:";
    out += name;
    out += '>';
    append_escaped(out, value, false);
    out += "</qv:";
    out += name;
    out += ">\n";
  }

  std::vector<std::string> iso_items;
  if (m.iso) iso_items.push_back(std::to_string(*m.iso));
  std::vector<std::string> spec_items;
  if (m.lens_spec) {
    for (double v : *m.lens_spec) spec_items.push_back(rational_text(v));
  }
  const Array arrays[] = {
      {"dc:title", "Alt", one(m.title), true},
      {"dc:description", "Alt", one(m.description), true},
      {"Iptc4xmpCore:AltTextAccessibility", "Alt", one(m.alt_text), true},
      {"Iptc4xmpCore:ExtDescrAccessibility", "Alt", one(m.extended_description), true},
      {"dc:rights", "Alt", one(m.copyright), true},
      {"xmpRights:UsageTerms", "Alt", one(m.usage_terms), true},
      {"dc:creator", "Seq", one(m.creator), false},
      {"dc:subject", "Bag", m.keywords, false},
      {"lr:hierarchicalSubject", "Bag", m.hierarchical_subjects, false},
      {"exif:ISOSpeedRatings", "Seq", iso_items, false},
      {"exifEX:LensSpecification", "Seq", spec_items, false},
  };
  for (const Array& a : arrays) write_array(out, a);

  if (m.flash) {
    const unsigned v = m.flash->value;
    out += "   <exif:Flash rdf:parseType=\"Resource\">\n";
    out += "    <exif:Fired>";
    out += m.flash->fired ? "True" : "False";
    out += "</exif:Fired>\n";
    out += "    <exif:Return>" + std::to_string((v >> 1) & 3u) + "</exif:Return>\n";
    out += "    <exif:Mode>" + std::to_string((v >> 3) & 3u) + "</exif:Mode>\n";
    out += "    <exif:Function>";
    out += (v & (1u << 5)) ? "True" : "False";
    out += "</exif:Function>\n";
    out += "    <exif:RedEyeMode>";
    out += (v & (1u << 6)) ? "True" : "False";
    out += "</exif:RedEyeMode>\n";
    out += "   </exif:Flash>\n";
  }

  out += "  </rdf:Description>\n </rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>";
  return out;
}

std::string write_xmp(const Metadata& meta, const std::optional<std::string>& settings) {
  OwnProperties own;
  if (settings) own.emplace_back("settings", *settings);
  return write_xmp_qv(meta, own);
}

}  // namespace osprane::meta::xmp

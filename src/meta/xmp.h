// XMP packets: the forgiving RDF/XML reader that turns a packet into flat
// and structured property maps plus the photo metadata record, and the
// writer of the program's own packets.
#pragma once

#include <array>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "meta/metadata.h"

namespace osprane::meta::xmp {

struct Namespace {
  std::string_view prefix;
  std::string_view uri;
};

// The program's own namespace. Fixed forever: sidecars written by any
// version must read in every later one.
inline constexpr std::string_view kQvNamespace = "http://ns.osprane.app/qv/1.0/";

// The known namespaces with their canonical prefixes, in declaration order.
inline constexpr std::array<Namespace, 17> NAMESPACES = {{
    {"x", "adobe:ns:meta/"},
    {"rdf", "http://www.w3.org/1999/02/22-rdf-syntax-ns#"},
    {"dc", "http://purl.org/dc/elements/1.1/"},
    {"xmp", "http://ns.adobe.com/xap/1.0/"},
    {"xmpRights", "http://ns.adobe.com/xap/1.0/rights/"},
    {"photoshop", "http://ns.adobe.com/photoshop/1.0/"},
    {"exif", "http://ns.adobe.com/exif/1.0/"},
    {"exifEX", "http://cipa.jp/exif/1.0/"},
    {"tiff", "http://ns.adobe.com/tiff/1.0/"},
    {"aux", "http://ns.adobe.com/exif/1.0/aux/"},
    {"lr", "http://ns.adobe.com/lightroom/1.0/"},
    {"Iptc4xmpCore", "http://iptc.org/std/Iptc4xmpCore/1.0/xmlns/"},
    {"qv", kQvNamespace},
    {"crs", "http://ns.adobe.com/camera-raw-settings/1.0/"},
    {"mwg-rs", "http://www.metadataworkinggroup.com/schemas/regions/"},
    {"stArea", "http://ns.adobe.com/xmp/sType/Area#"},
    {"stDim", "http://ns.adobe.com/xap/1.0/sType/Dimensions#"},
}};

inline constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";

// Reader limits: elements per packet and elements open at once.
inline constexpr std::size_t kMaxElements = 200000;
inline constexpr std::size_t kMaxOpenElements = 64;

// A structured property value.
struct XmpValue {
  using List = std::vector<XmpValue>;
  using Struct = std::map<std::string, XmpValue, std::less<>>;
  std::variant<std::string, List, Struct> value;

  // Text: trimmed; List: the text of its first item; otherwise nothing.
  std::optional<std::string> text() const;
  // The field of a Struct with exactly that canonical name.
  const XmpValue* field(std::string_view name) const;

  friend bool operator==(const XmpValue&, const XmpValue&) = default;
};

class XmpError {
 public:
  enum class Kind { Malformed, TooLarge };
  static XmpError malformed(std::string message) { return XmpError(Kind::Malformed, std::move(message)); }
  static XmpError too_large() { return XmpError(Kind::TooLarge, {}); }

  Kind kind() const { return kind_; }
  // The description of a Malformed error.
  const std::string& message() const { return message_; }
  std::string display() const;

  friend bool operator==(const XmpError&, const XmpError&) = default;

 private:
  XmpError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  Kind kind_;
  std::string message_;
};

struct XmpData {
  Metadata meta;
  std::optional<std::string> settings;  // qv:settings as collected
  // Property paths ("exif:Flash/exif:Fired") to their texts in document order.
  std::map<std::string, std::vector<std::string>, std::less<>> props;
  // Canonical property names to structured values (last description wins).
  std::map<std::string, XmpValue, std::less<>> values;
};

// Parses one packet (UTF-8 text; wrapper and x:xmpmeta optional).
std::expected<XmpData, XmpError> parse_xmp(std::string_view text);

// The name with its prefix made canonical for known namespaces, against
// scopes of (prefix, namespace) bindings, innermost last.
using Scope = std::vector<std::pair<std::string, std::string>>;
std::string canonical(std::string_view name, const std::vector<Scope>& scopes);

// True for RDF and namespace syntax attributes, which are never properties.
bool is_rdf_meta_attr(std::string_view name);

// The character a reference name ("amp", "#x41", "#65") stands for, by the
// program's one XML reference decoder; "#X41" (capital X) is no reference
// and stays in the text as written.
std::optional<char32_t> entity(std::string_view name);

// Writes a complete packet for the record plus the program's own
// properties (name, value) in the qv namespace.
using OwnProperties = std::vector<std::pair<std::string, std::string>>;
std::string write_xmp_qv(const Metadata& meta, const OwnProperties& own);
// The same with the develop settings as the one own property "settings".
std::string write_xmp(const Metadata& meta, const std::optional<std::string>& settings);

// The XMP fraction text of a value: "1/250" for exact reciprocals, else
// the TIFF writer's rational.
std::string rational_text(double v);

// The text with every character XML 1.0 does not allow replaced by U+FFFD
// (invalid UTF-8 too), so that written packets stay well-formed.
std::string xml_safe(std::string_view text);

}  // namespace osprane::meta::xmp

#include "meta/xmp.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/numbers.h"
#include "base/text.h"
#include "xml/references.h"
#include "xml/tokenizer.h"

namespace osprane::meta::xmp {
namespace {

using base::append_utf8;

// ---- Element tree ------------------------------------------------------

struct Node {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attrs;
  std::vector<Node> children;
  std::string text;

  const std::string* attr(std::string_view n) const {
    for (const auto& [k, v] : attrs) {
      if (k == n) return &v;
    }
    return nullptr;
  }
  bool has_property_attrs() const {
    return std::any_of(attrs.begin(), attrs.end(), [](const auto& a) { return !is_rdf_meta_attr(a.first); });
  }
  const Node* child(std::string_view n) const {
    for (const Node& c : children) {
      if (c.name == n) return &c;
    }
    return nullptr;
  }
  const Node* array_child() const {
    for (const Node& c : children) {
      if (c.name == "rdf:Seq" || c.name == "rdf:Bag" || c.name == "rdf:Alt") return &c;
    }
    return nullptr;
  }
};

std::string_view trim(std::string_view s) { return base::trim_white_space(s); }

struct Tree {
  Node root;
};

std::expected<Node, XmpError> build_tree(std::string_view input) {
  static constexpr std::string_view kBom = "\xEF\xBB\xBF";
  while (input.starts_with(kBom)) input.remove_prefix(kBom.size());

  xml::Options options;
  options.skip_bom = false;
  options.check_end_names = false;
  options.malformed_attribute = xml::MalformedAttribute::Skip;
  options.repeated_attribute = xml::RepeatedAttribute::Keep;
  options.references = xml::References::Split;
  xml::Tokenizer tok(input, options);

  std::vector<Scope> scopes;
  scopes.push_back(Scope{{"xml", std::string(kXmlNamespace)}});
  std::vector<Node> stack;
  stack.emplace_back();
  std::size_t count = 0;

  auto close_top = [&] {
    Node done = std::move(stack.back());
    stack.pop_back();
    stack.back().children.push_back(std::move(done));
  };

  while (true) {
    auto ev = tok.next();
    if (!ev) return std::unexpected(XmpError::malformed(ev.error().message));
    switch (ev->kind) {
      case xml::EventKind::StartTag:
      case xml::EventKind::EmptyTag: {
        ++count;
        if (count > kMaxElements || stack.size() > kMaxOpenElements) return std::unexpected(XmpError::too_large());
        Scope scope;
        std::vector<std::pair<std::string, std::string>> kept;
        for (const xml::Attribute& a : ev->attributes) {
          std::string value = xml::resolve_references(a.value);
          if (a.name == "xmlns") {
            scope.emplace_back("", std::move(value));
          } else if (a.name.starts_with("xmlns:")) {
            scope.emplace_back(std::string(a.name.substr(6)), std::move(value));
          } else {
            kept.emplace_back(std::string(a.name), std::move(value));
          }
        }
        scopes.push_back(std::move(scope));
        Node node;
        node.name = canonical(ev->name, scopes);
        node.attrs.reserve(kept.size());
        for (auto& [k, v] : kept) node.attrs.emplace_back(canonical(k, scopes), std::move(v));
        if (ev->kind == xml::EventKind::StartTag) {
          stack.push_back(std::move(node));
        } else {
          scopes.pop_back();
          stack.back().children.push_back(std::move(node));
        }
        break;
      }
      case xml::EventKind::EndTag:
        if (stack.size() > 1) {
          close_top();
          scopes.pop_back();
        }
        break;
      case xml::EventKind::Text:
      case xml::EventKind::CData:
        stack.back().text.append(ev->text);
        break;
      case xml::EventKind::Reference:
        if (auto ch = entity(ev->text)) {
          append_utf8(stack.back().text, *ch);
        } else {
          stack.back().text += '&';
          stack.back().text.append(ev->text);
          stack.back().text += ';';
        }
        break;
      case xml::EventKind::EndOfInput:
        while (stack.size() > 1) close_top();
        return std::move(stack.front());
      default:
        break;
    }
  }
}

// ---- Node references ----------------------------------------------------

// Some writers put a property's value in a node of its own, named by
// rdf:nodeID beside the descriptions, and refer to it from an empty
// property element (<dc:subject rdf:nodeID="k"/> with <rdf:Bag
// rdf:nodeID="k">). Such a property takes a copy of the named node as its
// value. References are followed one level deep, and the copies count
// against the element limit, so a packet cannot grow itself.
std::size_t element_count(const Node& node) {
  std::size_t n = 1;
  for (const Node& c : node.children) n += element_count(c);
  return n;
}

bool is_value_node(const Node& node) {
  return node.name == "rdf:Bag" || node.name == "rdf:Seq" || node.name == "rdf:Alt" ||
         node.name == "rdf:Description";
}

void collect_named(const Node& node, std::map<std::string, const Node*, std::less<>>& named) {
  for (const Node& c : node.children) {
    if (const std::string* id = c.attr("rdf:nodeID"); id != nullptr && is_value_node(c)) named.emplace(*id, &c);
    collect_named(c, named);
  }
}

std::expected<void, XmpError> substitute(Node& node, const std::map<std::string, const Node*, std::less<>>& named,
                                         std::size_t& budget) {
  for (Node& c : node.children) {
    const std::string* id = c.attr("rdf:nodeID");
    if (id != nullptr && !is_value_node(c) && c.children.empty() && trim(c.text).empty()) {
      auto it = named.find(*id);
      if (it != named.end()) {
        const std::size_t size = element_count(*it->second);
        if (size > budget) return std::unexpected(XmpError::too_large());
        budget -= size;
        c.children.push_back(*it->second);
        continue;
      }
    }
    if (auto inner = substitute(c, named, budget); !inner) return inner;
  }
  return {};
}

std::expected<void, XmpError> resolve_node_ids(Node& root) {
  std::map<std::string, const Node*, std::less<>> named;
  collect_named(root, named);
  if (named.empty()) return {};
  // The originals stay untouched while copies are made: collect them into
  // a tree of their own first.
  Node originals;
  std::map<std::string, const Node*, std::less<>> stable;
  originals.children.reserve(named.size());
  for (const auto& [id, node] : named) originals.children.push_back(*node);
  std::size_t i = 0;
  for (const auto& [id, node] : named) stable.emplace(id, &originals.children[i++]);
  const std::size_t used = element_count(root);
  std::size_t budget = used < kMaxElements ? kMaxElements - used : 0;
  return substitute(root, stable, budget);
}

// ---- Walks -----------------------------------------------------------

void find_descriptions(const Node& node, std::vector<const Node*>& out) {
  for (const Node& c : node.children) {
    if (c.name == "rdf:Description") {
      out.push_back(&c);
    } else {
      find_descriptions(c, out);
    }
  }
}

using Props = std::map<std::string, std::vector<std::string>, std::less<>>;

void add_prop(Props& props, const std::string& key, std::string value) {
  auto it = props.find(key);
  if (it == props.end()) it = props.emplace(key, std::vector<std::string>{}).first;
  it->second.push_back(std::move(value));
}

void collect_property(const Node& node, const std::string& prefix, Props& props);

void collect_description(const Node& desc, const std::string& prefix, Props& props) {
  for (const auto& [name, value] : desc.attrs) {
    if (!is_rdf_meta_attr(name)) add_prop(props, prefix + name, value);
  }
  for (const Node& c : desc.children) collect_property(c, prefix, props);
}

void collect_property(const Node& node, const std::string& prefix, Props& props) {
  const std::string key = prefix + node.name;
  if (const Node* array = node.array_child()) {
    struct Item {
      std::string value;
      bool is_default;
    };
    std::vector<Item> items;
    for (const Node& li : array->children) {
      if (li.name != "rdf:li") continue;
      Item item;
      if (const std::string* res = li.attr("rdf:resource")) {
        item.value = *res;
      } else {
        item.value = std::string(trim(li.text));
      }
      const std::string* lang = li.attr("xml:lang");
      item.is_default = lang != nullptr && *lang == "x-default";
      items.push_back(std::move(item));
    }
    if (array->name == "rdf:Alt" && items.size() > 1) {
      std::stable_sort(items.begin(), items.end(),
                       [](const Item& a, const Item& b) { return a.is_default && !b.is_default; });
    }
    auto it = props.find(key);
    if (it == props.end()) it = props.emplace(key, std::vector<std::string>{}).first;
    for (Item& i : items) it->second.push_back(std::move(i.value));
    return;
  }
  const std::string prefix2 = key + "/";
  if (const std::string* pt = node.attr("rdf:parseType"); pt != nullptr && *pt == "Resource") {
    for (const Node& c : node.children) collect_property(c, prefix2, props);
    return;
  }
  if (const Node* desc = node.child("rdf:Description")) {
    collect_description(*desc, prefix2, props);
    return;
  }
  const std::string_view trimmed = trim(node.text);
  if (!node.has_property_attrs() || !node.children.empty() || !trimmed.empty()) {
    if (const std::string* res = node.attr("rdf:resource")) {
      add_prop(props, key, *res);
    } else {
      add_prop(props, key, std::string(trimmed));
    }
    return;
  }
  for (const auto& [name, value] : node.attrs) {
    if (!is_rdf_meta_attr(name)) add_prop(props, prefix2 + name, value);
  }
}

XmpValue node_value(const Node& node);

XmpValue node_struct(const Node& node) {
  XmpValue::Struct s;
  for (const auto& [name, value] : node.attrs) {
    if (!is_rdf_meta_attr(name)) s.insert_or_assign(name, XmpValue{value});
  }
  for (const Node& c : node.children) s.insert_or_assign(c.name, node_value(c));
  return XmpValue{std::move(s)};
}

XmpValue node_value(const Node& node) {
  if (!node.children.empty()) {
    if (const Node* array = node.array_child()) {
      XmpValue::List list;
      for (const Node& li : array->children) {
        if (li.name == "rdf:li") list.push_back(node_value(li));
      }
      return XmpValue{std::move(list)};
    }
    if (const Node* desc = node.child("rdf:Description")) return node_struct(*desc);
    return node_struct(node);
  }
  if (node.has_property_attrs()) return node_struct(node);
  if (const std::string* res = node.attr("rdf:resource")) return XmpValue{*res};
  return XmpValue{std::string(trim(node.text))};
}

// ---- Metadata from the property maps -------------------------------------

struct Reader {
  const Props& props;
  const std::map<std::string, XmpValue, std::less<>>& values;

  std::optional<std::string> first(std::string_view path) const {
    auto it = props.find(path);
    if (it == props.end() || it->second.empty()) return std::nullopt;
    std::string_view t = trim(it->second.front());
    if (t.empty()) return std::nullopt;
    return std::string(t);
  }
  std::optional<std::string> first_of(std::string_view a, std::string_view b) const {
    if (auto v = first(a)) return v;
    return first(b);
  }
  const std::vector<std::string>* list(std::string_view path) const {
    auto it = props.find(path);
    return it == props.end() ? nullptr : &it->second;
  }
  std::optional<double> number(std::string_view path) const {
    auto t = first(path);
    if (!t) return std::nullopt;
    return parse_number(*t);
  }
  std::optional<double> positive(std::string_view path) const {
    auto v = number(path);
    if (v && *v > 0.0) return v;
    return std::nullopt;
  }
  std::optional<std::uint16_t> code(std::string_view path) const {
    auto v = number(path);
    if (!v) return std::nullopt;
    return static_cast<std::uint16_t>(std::clamp(*v, 0.0, 65535.0));
  }
  static std::uint32_t count_of(double v) { return static_cast<std::uint32_t>(std::clamp(v, 0.0, 4294967295.0)); }
  std::optional<std::uint32_t> count(std::string_view path) const {
    auto v = number(path);
    if (!v) return std::nullopt;
    return count_of(*v);
  }
  std::optional<bool> flag(std::string_view path) const {
    auto t = first(path);
    if (!t) return std::nullopt;
    if (equals_ci(*t, "True")) return true;
    if (equals_ci(*t, "False")) return false;
    return std::nullopt;
  }
  bool is_true(std::string_view path) const {
    auto t = first(path);
    return t && equals_ci(*t, "True");
  }
  static bool equals_ci(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      auto low = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
      if (low(a[i]) != low(b[i])) return false;
    }
    return true;
  }
};

std::optional<double> parse_gps_coord(std::string_view text) {
  text = trim(text);
  if (text.empty()) return std::nullopt;
  // The direction letter is the last character (ASCII by the format).
  const char letter = text.back();
  std::string_view number = text.substr(0, text.size() - 1);
  std::vector<double> pieces;
  while (true) {
    const auto comma = number.find(',');
    auto piece = base::parse_decimal(trim(number.substr(0, comma)));
    if (!piece) return std::nullopt;
    pieces.push_back(*piece);
    if (comma == std::string_view::npos) break;
    number.remove_prefix(comma + 1);
    if (pieces.size() > 3) return std::nullopt;
  }
  double v = 0.0;
  switch (pieces.size()) {
    case 1: v = pieces[0]; break;
    case 2: v = pieces[0] + pieces[1] / 60.0; break;
    case 3: v = pieces[0] + pieces[1] / 60.0 + pieces[2] / 3600.0; break;
    default: return std::nullopt;
  }
  switch (letter) {
    case 'N': case 'n': case 'E': case 'e': break;
    case 'S': case 's': case 'W': case 'w': v = -v; break;
    default: return std::nullopt;
  }
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

std::optional<double> value_number(const XmpValue* v) {
  if (v == nullptr) return std::nullopt;
  auto t = v->text();
  if (!t) return std::nullopt;
  return parse_number(*t);
}

std::optional<std::string> value_text(const XmpValue* v) {
  if (v == nullptr) return std::nullopt;
  auto t = v->text();
  if (!t || t->empty()) return std::nullopt;
  return t;
}

// Regions may carry coordinates beyond any image; larger ones are noise.
constexpr double kMaxRegionCoordinate = 1000000.0;

std::optional<Region> region_of(const XmpValue& item, std::optional<std::pair<double, double>> dims) {
  if (!std::holds_alternative<XmpValue::Struct>(item.value)) return std::nullopt;
  const XmpValue* area = item.field("mwg-rs:Area");
  if (area == nullptr || !std::holds_alternative<XmpValue::Struct>(area->value)) return std::nullopt;
  auto x = value_number(area->field("stArea:x"));
  auto y = value_number(area->field("stArea:y"));
  auto w = value_number(area->field("stArea:w"));
  auto h = value_number(area->field("stArea:h"));
  if (!x || !y || !w || !h) return std::nullopt;
  for (double v : {*x, *y, *w, *h}) {
    if (!std::isfinite(v) || std::abs(v) > kMaxRegionCoordinate) return std::nullopt;
  }
  if (!(*w > 0.0) || !(*h > 0.0)) return std::nullopt;
  double cx = *x, cy = *y, rw = *w, rh = *h;
  if (auto unit = value_text(area->field("stArea:unit")); unit && Reader::equals_ci(*unit, "pixel")) {
    if (!dims) return std::nullopt;
    cx /= dims->first;
    rw /= dims->first;
    cy /= dims->second;
    rh /= dims->second;
  }
  if (auto r = value_number(item.field("mwg-rs:Rotation")); r && std::isfinite(*r)) {
    constexpr double pi = std::numbers::pi;
    if (std::abs(*r + pi / 2) <= 0.05) {
      const double nx = 1.0 - cy, ny = cx;
      cx = nx;
      cy = ny;
      std::swap(rw, rh);
    } else if (std::abs(*r - pi / 2) <= 0.05) {
      const double nx = cy, ny = 1.0 - cx;
      cx = nx;
      cy = ny;
      std::swap(rw, rh);
    } else if (std::abs(std::abs(*r) - pi) <= 0.05) {
      cx = 1.0 - cx;
      cy = 1.0 - cy;
    }
  }
  geom::Rect rect{std::max(cx - rw / 2, 0.0), std::max(cy - rh / 2, 0.0), std::min(cx + rw / 2, 1.0),
                  std::min(cy + rh / 2, 1.0)};
  if (!(rect.x1 > rect.x0) || !(rect.y1 > rect.y0)) return std::nullopt;
  Region region;
  region.rect = rect;
  region.name = value_text(item.field("mwg-rs:Name"));
  region.description = value_text(item.field("mwg-rs:Description"));
  const XmpValue* type = item.field("mwg-rs:Type");
  std::optional<std::string> type_text = type ? type->text() : std::nullopt;
  if (!type_text) {
    region.kind = RegionKind::other("");
  } else if (Reader::equals_ci(*type_text, "Face")) {
    region.kind = RegionKind::face();
  } else if (Reader::equals_ci(*type_text, "Pet")) {
    region.kind = RegionKind::pet();
  } else if (Reader::equals_ci(*type_text, "Focus")) {
    region.kind = RegionKind::focus();
  } else if (Reader::equals_ci(*type_text, "BarCode")) {
    region.kind = RegionKind::bar_code();
  } else {
    region.kind = RegionKind::other(*type_text);
  }
  return region;
}

std::vector<Region> parse_regions(const std::map<std::string, XmpValue, std::less<>>& values) {
  std::vector<Region> out;
  auto it = values.find("mwg-rs:Regions");
  if (it == values.end() || !std::holds_alternative<XmpValue::Struct>(it->second.value)) return out;
  const XmpValue& regions = it->second;
  std::optional<std::pair<double, double>> dims;
  if (const XmpValue* applied = regions.field("mwg-rs:AppliedToDimensions");
      applied != nullptr && std::holds_alternative<XmpValue::Struct>(applied->value)) {
    auto w = value_number(applied->field("stDim:w"));
    auto h = value_number(applied->field("stDim:h"));
    if (w && h && *w > 0.0 && *h > 0.0) dims = std::make_pair(*w, *h);
  }
  const XmpValue* list = regions.field("mwg-rs:RegionList");
  if (list == nullptr) return out;
  if (const auto* items = std::get_if<XmpValue::List>(&list->value)) {
    for (const XmpValue& item : *items) {
      if (auto r = region_of(item, dims)) out.push_back(std::move(*r));
    }
  } else if (auto r = region_of(*list, dims)) {
    out.push_back(std::move(*r));
  }
  return out;
}

Metadata metadata_of(const Props& props, const std::map<std::string, XmpValue, std::less<>>& values) {
  const Reader r{props, values};
  Metadata m;
  m.make = r.first("tiff:Make");
  m.model = r.first("tiff:Model");
  m.serial = r.first_of("exifEX:BodySerialNumber", "aux:SerialNumber");
  m.software = r.first("xmp:CreatorTool");
  m.lens_make = r.first("exifEX:LensMake");
  m.lens_model = r.first_of("exifEX:LensModel", "aux:Lens");
  m.lens_serial = r.first_of("exifEX:LensSerialNumber", "aux:LensSerialNumber");
  m.exposure_time = r.positive("exif:ExposureTime");
  m.f_number = r.positive("exif:FNumber");
  m.focal_length = r.positive("exif:FocalLength");
  m.focal_length_35mm = r.positive("exif:FocalLengthIn35mmFilm");
  m.exposure_bias = r.number("exif:ExposureBiasValue");
  m.exposure_program = r.code("exif:ExposureProgram");
  m.metering_mode = r.code("exif:MeteringMode");
  m.white_balance = r.code("exif:WhiteBalance");
  if (auto o = r.code("tiff:Orientation")) m.orientation = geom::orientation_from_exif(*o);
  m.width = r.count("tiff:ImageWidth");
  if (!m.width) m.width = r.count("exif:PixelXDimension");
  m.height = r.count("tiff:ImageLength");
  if (!m.height) m.height = r.count("exif:PixelYDimension");
  m.title = r.first("dc:title");
  m.description = r.first("dc:description");
  m.alt_text = r.first("Iptc4xmpCore:AltTextAccessibility");
  m.extended_description = r.first("Iptc4xmpCore:ExtDescrAccessibility");
  m.location = r.first("Iptc4xmpCore:Location");
  m.city = r.first("photoshop:City");
  m.state = r.first("photoshop:State");
  m.country = r.first("photoshop:Country");
  m.copyright = r.first("dc:rights");
  m.marked = r.flag("xmpRights:Marked");
  m.usage_terms = r.first("xmpRights:UsageTerms");
  m.web_statement = r.first("xmpRights:WebStatement");
  if (auto v = r.number("xmp:Rating")) {
    m.rating = static_cast<std::int8_t>(std::clamp(base::round_half_away(*v), -1.0, 5.0));
  }
  m.label = r.first("xmp:Label");

  if (auto iso = r.number("exif:ISOSpeedRatings")) {
    m.iso = Reader::count_of(*iso);
  } else if (auto ps = r.positive("exifEX:PhotographicSensitivity")) {
    m.iso = Reader::count_of(*ps);
  }

  if (const auto* spec = r.list("exifEX:LensSpecification"); spec != nullptr && spec->size() == 4) {
    std::array<double, 4> values4{};
    bool ok = true;
    for (std::size_t i = 0; i < 4 && ok; ++i) {
      auto v = parse_number((*spec)[i]);
      if (v) values4[i] = *v;
      else ok = false;
    }
    if (ok) m.lens_spec = values4;
  }

  if (const auto* creators = r.list("dc:creator"); creators != nullptr && !creators->empty()) {
    std::string joined;
    for (std::size_t i = 0; i < creators->size(); ++i) {
      if (i > 0) joined += "; ";
      joined += (*creators)[i];
    }
    m.creator = std::move(joined);
  }

  auto non_empty = [&](std::string_view path) {
    std::vector<std::string> out;
    if (const auto* l = r.list(path)) {
      for (const auto& s : *l) {
        if (!s.empty()) out.push_back(s);
      }
    }
    return out;
  };
  m.keywords = non_empty("dc:subject");
  m.hierarchical_subjects = non_empty("lr:hierarchicalSubject");

  for (std::string_view path : {"exif:DateTimeOriginal", "photoshop:DateCreated", "xmp:CreateDate"}) {
    if (auto t = r.first(path)) {
      if (auto dt = DateTime::parse_iso(*t)) {
        m.captured = *dt;
        break;
      }
    }
  }

  if (auto fired_text = r.first("exif:Flash/exif:Fired")) {
    const bool fired = Reader::equals_ci(*fired_text, "True");
    std::uint16_t value = fired ? 1 : 0;
    value |= static_cast<std::uint16_t>((r.code("exif:Flash/exif:Return").value_or(0) & 3u) << 1);
    value |= static_cast<std::uint16_t>((r.code("exif:Flash/exif:Mode").value_or(0) & 3u) << 3);
    if (r.is_true("exif:Flash/exif:Function")) value |= 1u << 5;
    if (r.is_true("exif:Flash/exif:RedEyeMode")) value |= 1u << 6;
    m.flash = Flash{value, fired};
  }

  {
    auto lat = r.first("exif:GPSLatitude");
    auto lon = r.first("exif:GPSLongitude");
    std::optional<double> la = lat ? parse_gps_coord(*lat) : std::nullopt;
    std::optional<double> lo = lon ? parse_gps_coord(*lon) : std::nullopt;
    if (la && lo) {
      Gps g{*la, *lo, std::nullopt};
      if (auto alt = r.number("exif:GPSAltitude")) {
        g.altitude = r.first("exif:GPSAltitudeRef") == std::optional<std::string>("1") ? -*alt : *alt;
      }
      m.gps = g;
    }
  }

  m.regions = parse_regions(values);
  return m;
}

}  // namespace

std::optional<std::string> XmpValue::text() const {
  if (const auto* s = std::get_if<std::string>(&value)) return std::string(trim(*s));
  if (const auto* l = std::get_if<List>(&value); l != nullptr && !l->empty()) return l->front().text();
  return std::nullopt;
}

const XmpValue* XmpValue::field(std::string_view name) const {
  const auto* s = std::get_if<Struct>(&value);
  if (s == nullptr) return nullptr;
  auto it = s->find(name);
  return it == s->end() ? nullptr : &it->second;
}

std::string XmpError::display() const {
  if (kind_ == Kind::TooLarge) return "XMP packet too deeply nested or too large";
  return "XMP is not well-formed XML: " + message_;
}

bool is_rdf_meta_attr(std::string_view name) {
  return name.starts_with("xmlns") || name == "rdf:ID" || name == "xml:lang" || name == "rdf:about" ||
         name == "rdf:nodeID" || name == "rdf:resource" || name == "rdf:datatype" || name == "rdf:parseType";
}

std::optional<char32_t> entity(std::string_view name) { return xml::reference_character(name); }

std::string canonical(std::string_view name, const std::vector<Scope>& scopes) {
  const auto colon = name.find(':');
  const std::string_view prefix = colon == std::string_view::npos ? std::string_view{} : name.substr(0, colon);
  const std::string_view local = colon == std::string_view::npos ? name : name.substr(colon + 1);
  if (prefix == "xml" || prefix == "xmlns") return std::string(name);
  for (auto s = scopes.rbegin(); s != scopes.rend(); ++s) {
    for (auto b = s->rbegin(); b != s->rend(); ++b) {
      if (b->first != prefix) continue;
      for (const Namespace& ns : NAMESPACES) {
        if (ns.uri == b->second) {
          std::string out(ns.prefix);
          out += ':';
          out += local;
          return out;
        }
      }
      return std::string(name);
    }
  }
  return std::string(name);
}

std::expected<XmpData, XmpError> parse_xmp(std::string_view text) {
  auto root = build_tree(text);
  if (!root) return std::unexpected(std::move(root.error()));
  if (auto resolved = resolve_node_ids(*root); !resolved) return std::unexpected(std::move(resolved.error()));
  std::vector<const Node*> descriptions;
  find_descriptions(*root, descriptions);
  XmpData data;
  for (const Node* d : descriptions) collect_description(*d, "", data.props);
  for (const Node* d : descriptions) {
    XmpValue s = node_struct(*d);
    for (auto& [k, v] : std::get<XmpValue::Struct>(s.value)) data.values.insert_or_assign(k, std::move(v));
  }
  data.meta = metadata_of(data.props, data.values);
  if (auto it = data.props.find("qv:settings"); it != data.props.end() && !it->second.empty()) {
    data.settings = it->second.front();
  }
  return data;
}

}  // namespace osprane::meta::xmp

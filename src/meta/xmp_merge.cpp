#include "meta/xmp_merge.h"

#include <algorithm>
#include <set>
#include <variant>

#include "base/text.h"
#include "xml/tokenizer.h"

namespace osprane::meta::xmp_merge {
namespace {

using xmp::XmpError;

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kRdfUri = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";

struct KindOther {};
struct KindRdf {};
struct KindDescription {
  std::size_t index;
};
struct KindProperty {
  std::string name;
  std::size_t desc;
  std::size_t start;
};
using Kind = std::variant<KindOther, KindRdf, KindDescription, KindProperty>;

std::string lossy(std::string_view bytes) { return base::utf8_lossy(bytes); }

bool owned_by(const std::vector<std::string>& patterns, std::string_view name) {
  return std::any_of(patterns.begin(), patterns.end(), [&](const std::string& p) { return matches(p, name); });
}

struct Edit {
  std::size_t start;
  std::size_t end;
  std::string text;
};

std::size_t trim_back(std::string_view text, std::size_t i) {
  while (i > 0 && (text[i - 1] == ' ' || text[i - 1] == '\t')) --i;
  if (i > 0 && text[i - 1] == '\n') {
    --i;
    if (i > 0 && text[i - 1] == '\r') --i;
  }
  return i;
}

bool is_continuation(std::string_view text, std::size_t i) {
  return i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
}

}  // namespace

MergePolicy MergePolicy::sidecar() {
  return MergePolicy{
      {"xmp:Rating", "xmp:Label", "dc:title", "dc:description", "dc:rights", "dc:creator", "dc:subject",
       "Iptc4xmpCore:Location", "Iptc4xmpCore:AltTextAccessibility", "Iptc4xmpCore:ExtDescrAccessibility",
       "photoshop:City", "photoshop:State", "photoshop:Country", "xmpRights:Marked", "xmpRights:UsageTerms",
       "xmpRights:WebStatement", "qv:*"},
      {"exif:DateTimeOriginal", "photoshop:DateCreated", "exif:GPSLatitude", "exif:GPSLongitude"},
      // A position moves as a whole: an altitude left from another place
      // would put the photo at that place's height.
      {{"exif:GPSLatitude", "exif:GPSLongitude", "exif:GPSAltitude", "exif:GPSAltitudeRef"}}};
}

bool matches(std::string_view pattern, std::string_view name) {
  if (!pattern.empty() && pattern.back() == '*') return name.starts_with(pattern.substr(0, pattern.size() - 1));
  return pattern == name;
}

bool is_meta_attr(std::string_view name) { return xmp::is_rdf_meta_attr(name); }

std::expected<Scan, XmpError> scan(std::string_view text) {
  xml::Options options;
  options.skip_bom = false;
  options.check_end_names = true;
  options.malformed_attribute = xml::MalformedAttribute::Fail;
  options.repeated_attribute = xml::RepeatedAttribute::Fail;
  options.references = xml::References::Verbatim;
  xml::Tokenizer tok(text, options);

  std::vector<xmp::Scope> scopes;
  scopes.push_back(xmp::Scope{{"xml", std::string(xmp::kXmlNamespace)}});
  std::vector<Kind> kinds;
  Scan out;
  std::size_t count = 0;

  while (true) {
    auto ev = tok.next();
    if (!ev) return std::unexpected(XmpError::malformed(ev.error().message));
    switch (ev->kind) {
      case xml::EventKind::StartTag:
      case xml::EventKind::EmptyTag: {
        ++count;
        if (count > xmp::kMaxElements || kinds.size() > xmp::kMaxOpenElements) {
          return std::unexpected(XmpError::too_large());
        }
        xmp::Scope scope;
        std::vector<Attr> attrs;
        std::set<std::string, std::less<>> seen;
        for (const xml::Attribute& a : ev->attributes) {
          std::string raw = lossy(a.name);
          if (!seen.insert(raw).second) return std::unexpected(XmpError::malformed("repeated attribute " + raw));
          std::string value = lossy(a.value);
          if (raw == "xmlns") scope.emplace_back("", value);
          else if (raw.starts_with("xmlns:")) scope.emplace_back(raw.substr(6), value);
          attrs.push_back(Attr{std::move(raw), {}, std::move(value)});
        }
        scopes.push_back(std::move(scope));
        for (Attr& a : attrs) a.name = xmp::canonical(a.raw, scopes);
        const std::string raw_name = lossy(ev->name);
        const std::string name = xmp::canonical(raw_name, scopes);
        const bool self_closing = ev->kind == xml::EventKind::EmptyTag;
        Kind role = KindOther{};
        const Kind* parent = kinds.empty() ? nullptr : &kinds.back();
        if (parent != nullptr && std::holds_alternative<KindRdf>(*parent) && name == "rdf:Description") {
          Desc d;
          d.raw_name = raw_name;
          d.attrs = std::move(attrs);
          d.start = ev->begin;
          d.tag_end = ev->end;
          d.end = ev->end;
          d.empty = self_closing;
          out.descs.push_back(std::move(d));
          role = KindDescription{out.descs.size() - 1};
        } else if (parent != nullptr && std::holds_alternative<KindDescription>(*parent)) {
          role = KindProperty{name, std::get<KindDescription>(*parent).index, ev->begin};
        } else if (name == "rdf:RDF" && !out.rdf_end) {
          role = KindRdf{};
        }
        if (self_closing) {
          scopes.pop_back();
          if (auto* p = std::get_if<KindProperty>(&role)) {
            out.descs[p->desc].props.push_back(Prop{p->name, p->start, ev->end});
          }
        } else {
          kinds.push_back(std::move(role));
        }
        break;
      }
      case xml::EventKind::EndTag: {
        if (kinds.empty()) return std::unexpected(XmpError::malformed("unbalanced end tag"));
        scopes.pop_back();
        Kind role = std::move(kinds.back());
        kinds.pop_back();
        if (std::holds_alternative<KindRdf>(role)) {
          if (!out.rdf_end) out.rdf_end = ev->begin;
        } else if (auto* d = std::get_if<KindDescription>(&role)) {
          out.descs[d->index].end = ev->end;
        } else if (auto* p = std::get_if<KindProperty>(&role)) {
          out.descs[p->desc].props.push_back(Prop{p->name, p->start, ev->end});
        }
        break;
      }
      case xml::EventKind::EndOfInput:
        if (!kinds.empty()) return std::unexpected(XmpError::malformed("unclosed element"));
        return out;
      default:
        break;
    }
  }
}

std::expected<std::string, XmpError> merge_xmp(std::string_view existing_in, std::string_view packet,
                                               const MergePolicy& policy) {
  std::string_view existing = existing_in;
  const bool had_bom = existing.starts_with(kBom);
  if (had_bom) existing.remove_prefix(kBom.size());

  if (auto read = xmp::parse_xmp(existing); !read) return std::unexpected(std::move(read.error()));
  auto old_scan = scan(existing);
  if (!old_scan) return std::unexpected(std::move(old_scan.error()));
  if (!old_scan->rdf_end) return std::unexpected(XmpError::malformed("no rdf:RDF element"));
  auto new_scan = scan(packet);
  if (!new_scan) return std::unexpected(std::move(new_scan.error()));
  if (new_scan->descs.empty()) return std::unexpected(XmpError::malformed("the new packet has no rdf:Description"));
  const Desc& d0 = new_scan->descs.front();

  std::set<std::string, std::less<>> present;
  for (const Prop& p : d0.props) present.insert(p.name);
  std::vector<std::string> together;  // members of the groups the packet carries
  for (const auto& group : policy.owned_together) {
    const bool carried = std::any_of(present.begin(), present.end(),
                                     [&](const std::string& name) { return owned_by(group, name); });
    if (carried) together.insert(together.end(), group.begin(), group.end());
  }
  auto owned = [&](std::string_view name) {
    return owned_by(policy.owned, name) || owned_by(together, name) ||
           (owned_by(policy.owned_if_present, name) && present.find(name) != present.end());
  };
  // What the program may write at all: the names its packet's values are
  // copied and checked for.
  auto writable = [&](std::string_view name) {
    return owned_by(policy.owned, name) || owned_by(policy.owned_if_present, name) || owned_by(together, name);
  };

  std::vector<Edit> edits;
  for (const Desc& d : old_scan->descs) {
    std::vector<const Attr*> owned_attrs;
    bool all_attrs_removable = true;
    for (const Attr& a : d.attrs) {
      if (is_meta_attr(a.name)) continue;
      if (owned(a.name)) owned_attrs.push_back(&a);
      else all_attrs_removable = false;
    }
    std::vector<const Prop*> owned_props;
    bool all_props_owned = true;
    for (const Prop& p : d.props) {
      if (owned(p.name)) owned_props.push_back(&p);
      else all_props_owned = false;
    }
    if (owned_attrs.empty() && owned_props.empty()) continue;
    if (all_attrs_removable && all_props_owned) {
      edits.push_back(Edit{trim_back(existing, d.start), d.end, {}});
      continue;
    }
    if (!owned_attrs.empty()) {
      std::string tag = "<" + d.raw_name;
      for (const Attr& a : d.attrs) {
        if (!is_meta_attr(a.name) && owned(a.name)) continue;
        tag += "\n    ";
        tag += a.raw;
        tag += "=\"";
        for (char c : a.value) {
          if (c == '"') tag += "&quot;";
          else tag += c;
        }
        tag += '"';
      }
      tag += d.empty ? "/>" : ">";
      edits.push_back(Edit{d.start, d.tag_end, std::move(tag)});
    }
    for (const Prop* p : owned_props) edits.push_back(Edit{trim_back(existing, p->start), p->end, {}});
  }

  std::string desc = "\n  <rdf:Description rdf:about=\"\"\n    xmlns:rdf=\"";
  desc += kRdfUri;
  desc += '"';
  for (const Attr& a : d0.attrs) {
    if (!a.raw.starts_with("xmlns:") || a.raw == "xmlns:rdf") continue;
    desc += "\n    ";
    desc += a.raw;
    desc += "=\"";
    desc += a.value;
    desc += '"';
  }
  desc += '>';
  bool copied = false;
  for (const Prop& p : d0.props) {
    if (!writable(p.name)) continue;
    if (p.start > p.end || p.end > packet.size() || is_continuation(packet, p.start) ||
        is_continuation(packet, p.end)) {
      return std::unexpected(XmpError::malformed("bad property span"));
    }
    desc += "\n   ";
    desc += packet.substr(p.start, p.end - p.start);
    copied = true;
  }
  desc += "\n  </rdf:Description>";
  if (copied) {
    std::size_t p = *old_scan->rdf_end;
    while (p > 0 && (existing[p - 1] == ' ' || existing[p - 1] == '\t' || existing[p - 1] == '\n' ||
                     existing[p - 1] == '\r')) {
      --p;
    }
    edits.push_back(Edit{p, p, std::move(desc)});
  }

  std::stable_sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) {
    return a.start != b.start ? a.start < b.start : a.end < b.end;
  });
  std::string merged;
  merged.reserve(existing.size() + 4096 + (had_bom ? kBom.size() : 0));
  if (had_bom) merged += kBom;
  std::size_t at = 0;
  for (const Edit& e : edits) {
    if (e.start < at) return std::unexpected(XmpError::malformed("overlapping edits"));
    if (e.start > existing.size() || e.end > existing.size() || e.end < e.start || is_continuation(existing, e.start) ||
        is_continuation(existing, e.end)) {
      return std::unexpected(XmpError::malformed("bad span"));
    }
    merged.append(existing.substr(at, e.start - at));
    merged += e.text;
    at = e.end;
  }
  merged.append(existing.substr(at));

  auto merged_read = xmp::parse_xmp(merged);
  if (!merged_read) return std::unexpected(std::move(merged_read.error()));
  auto packet_read = xmp::parse_xmp(packet);
  if (!packet_read) return std::unexpected(std::move(packet_read.error()));
  for (const auto& [key, values] : packet_read->props) {
    const std::string_view top = std::string_view(key).substr(0, std::string_view(key).find('/'));
    if (!writable(top)) continue;
    auto it = merged_read->props.find(key);
    if (it == merged_read->props.end() || it->second != values) {
      return std::unexpected(XmpError::malformed(key + " did not survive the merge"));
    }
  }
  return merged;
}

}  // namespace osprane::meta::xmp_merge

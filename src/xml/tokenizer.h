// A pull tokenizer for XML text: splits a document into markup and character
// data events without building a tree and without expanding any entity.
//
// Every reader of XML in the program (lens database, XMP packets, sidecar
// merge, GPX track logs) runs this one tokenizer and fixes its behaviour
// through `Options`. It works on bytes: names, values and character data are
// slices of the input, handed over as they stand (no UTF-8 validation, no
// white-space or line-end normalisation). Entity and character references
// are reported, never resolved here: xml/references.h says what a reference
// stands for, and each reader decides what an unresolved one becomes.
// Declarations inside a DTD are skipped over and never take effect.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace osprane::xml {

enum class EventKind : std::uint8_t {
  StartTag,               // <a ...>
  EmptyTag,               // <a .../>, one event of its own
  EndTag,                 // </a>
  Text,                   // character data, delivered untrimmed
  CData,                  // <![CDATA[...]]>: `text` is the content, verbatim
  Reference,              // &name;: `text` is the name between '&' and ';'
  Comment,                // <!--...-->: `text` is the body
  ProcessingInstruction,  // <?target ...?>: `name` the target, `text` the rest
  XmlDeclaration,         // <?xml ...?>: `text` is what follows "xml"
  Doctype,                // <!DOCTYPE ...>: `text` is everything inside
  EndOfInput,
};

// What happens to an attribute that does not read as a name, '=' and a
// quoted value (a bare name, an unquoted value).
enum class MalformedAttribute : std::uint8_t {
  Skip,  // dropped; reading goes on with the attribute after it
  Fail,  // the tag is an error
};

// What happens when one tag names the same attribute twice.
enum class RepeatedAttribute : std::uint8_t {
  Keep,  // every occurrence is delivered, in order
  Fail,  // error "repeated attribute {name}", the name in full
};

// How an '&' in character data is treated.
enum class References : std::uint8_t {
  // It must start a reference closed by ';' before the next '<', the next
  // '&' and the end of the input; the reference is an event of its own and
  // splits the surrounding character data.
  Split,
  // It is ordinary character data.
  Verbatim,
};

struct Options {
  // Skip one UTF-8 byte-order mark at the very start.
  bool skip_bom = true;
  // Refuse an end tag whose name differs from the open element's. Trailing
  // white space in an end tag's name is ignored either way (`</a >`).
  bool check_end_names = false;
  MalformedAttribute malformed_attribute = MalformedAttribute::Skip;
  RepeatedAttribute repeated_attribute = RepeatedAttribute::Keep;
  References references = References::Split;
};

struct Attribute {
  std::string_view name;
  // The raw bytes between the quotes; references are left as written.
  std::string_view value;
  std::size_t begin = 0;  // offset of the name's first byte
  std::size_t end = 0;    // offset just after the closing quote
};

struct Event {
  EventKind kind = EventKind::EndOfInput;
  // Byte offsets into the input before the event's first byte and after its
  // last one.
  std::size_t begin = 0;
  std::size_t end = 0;
  std::string_view name;  // element name (tags), target (processing instructions)
  std::string_view text;  // see EventKind
  // Start and empty tags only; valid until the next call of `next`.
  std::span<const Attribute> attributes;
};

struct Error {
  // A plain description of the fault ending with the byte offset where it
  // lies; a repeated attribute gives exactly "repeated attribute {name}".
  std::string message;
  std::size_t offset = 0;
};

class Tokenizer {
 public:
  explicit Tokenizer(std::string_view input, Options options = {});

  // The next event. After EndOfInput, EndOfInput again; after an error, the
  // same error again. An element left open at the end is not an error here:
  // `depth` tells the reader, which decides.
  std::expected<Event, Error> next();

  // Elements open after the last event.
  std::size_t depth() const { return depth_; }

 private:
  std::expected<Event, Error> fail(std::string message, std::size_t offset, bool name_offset = true);
  std::expected<Event, Error> markup();
  std::expected<Event, Error> element_tag();
  std::expected<Event, Error> end_tag();
  std::expected<Event, Error> doctype();
  std::expected<Event, Error> character_data();
  std::expected<Event, Error> reference();

  std::string_view in_;
  Options options_;
  std::size_t pos_ = 0;
  std::size_t depth_ = 0;
  std::vector<std::string_view> open_names_;  // kept only when end names are checked
  std::vector<Attribute> attributes_;
  bool failed_ = false;
  Error error_;
};

}  // namespace osprane::xml

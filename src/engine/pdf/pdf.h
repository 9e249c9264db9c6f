// The smallest useful PDF: version 1.4, every page one JPEG stretched over
// the whole page. Objects are written as they are added; only their byte
// offsets and the page object numbers stay in memory, and finish() writes
// the catalog, the page tree, the cross-reference table and the trailer.
// Nothing is compressed or parsed: the JPEG bytes go out unchanged.
//
// Object numbers are fixed: 1 the catalog, 2 the page tree, then for page
// k the page dictionary 3k+3, its content stream 3k+4 and its image 3k+5.
#pragma once

#include <cstdint>
#include <cstdio>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace osprane::engine::pdf {

// The header: "%PDF-1.4", then a comment of four bytes above 127 marking
// the file as binary.
inline constexpr std::string_view kHeader = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";

// The texts of the document, built apart from the writing.
std::string page_body(double width_pt, double height_pt, std::uint64_t image, std::uint64_t content,
                      std::string_view extra);
std::string page_content(double width_pt, double height_pt);
std::string image_dictionary(std::uint32_t width_px, std::uint32_t height_px);
std::string page_tree_body(std::span<const std::uint64_t> pages);
std::string catalog_body(std::string_view extra);
std::string xref_and_trailer(std::span<const std::uint64_t> offsets, std::uint64_t xref_at);

// Appends to a byte buffer, which may already hold bytes; never fails.
class MemoryOutput {
 public:
  explicit MemoryOutput(std::vector<std::uint8_t> bytes = {}) : bytes_(std::move(bytes)) {}
  std::expected<void, std::string> write(std::string_view data) {
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    return {};
  }
  std::expected<void, std::string> flush() { return {}; }
  std::vector<std::uint8_t>& bytes() { return bytes_; }
  std::vector<std::uint8_t> take() && { return std::move(bytes_); }

 private:
  std::vector<std::uint8_t> bytes_;
};

// Writes to an open file descriptor through a buffer of its own; syncing,
// closing and renaming the file stay with the caller.
class FileOutput {
 public:
  static constexpr std::size_t kBuffer = 8192;
  explicit FileOutput(int fd) : fd_(fd) { buffer_.reserve(kBuffer); }
  std::expected<void, std::string> write(std::string_view data);
  std::expected<void, std::string> flush();
  int fd() const { return fd_; }

 private:
  int fd_;
  std::string buffer_;
};

template <class Out>
class Pdf {
 public:
  // Writes the header; an error text when that write fails.
  static std::expected<Pdf, std::string> create(Out out) {
    Pdf pdf(std::move(out));
    if (auto done = pdf.put(kHeader); !done) return std::unexpected(std::move(done.error()));
    return pdf;
  }

  // One page of width × height points showing the JPEG (three components;
  // its pixel size as given) over the whole page. `extra` goes verbatim
  // into the page dictionary before its closing ">>" (empty, or text that
  // begins with a blank).
  std::expected<void, std::string> image_page(std::span<const std::uint8_t> jpeg, std::uint32_t width_px,
                                              std::uint32_t height_px, double width_pt, double height_pt,
                                              std::string_view extra) {
    const std::uint64_t k = pages_.size();
    const std::uint64_t page = 3 * k + 3, content = page + 1, image = page + 2;
    if (auto done = object(page, page_body(width_pt, height_pt, image, content, extra)); !done) return done;
    if (auto done = stream(content, "", page_content(width_pt, height_pt)); !done) return done;
    const std::string_view data(reinterpret_cast<const char*>(jpeg.data()), jpeg.size());
    if (auto done = stream(image, image_dictionary(width_px, height_px), data); !done) return done;
    pages_.push_back(page);
    return {};
  }

  // Closes the document and hands back the output (flushed). `extra` goes
  // verbatim into the catalog dictionary before its closing ">>".
  std::expected<Out, std::string> finish(std::string_view extra) && {
    if (pages_.empty()) return std::unexpected(std::string("PDF: no pages"));
    if (auto done = object(2, page_tree_body(pages_)); !done) return std::unexpected(std::move(done.error()));
    if (auto done = object(1, catalog_body(extra)); !done) return std::unexpected(std::move(done.error()));
    const std::string tail = xref_and_trailer(offsets_, position_);
    if (auto done = put(tail); !done) return std::unexpected(std::move(done.error()));
    if (auto done = out_.flush(); !done) return std::unexpected("PDF: " + done.error());
    return std::move(out_);
  }

  std::uint64_t position() const { return position_; }
  std::size_t page_count() const { return pages_.size(); }
  const std::vector<std::uint64_t>& offsets() const { return offsets_; }

 private:
  explicit Pdf(Out out) : out_(std::move(out)), offsets_(3, 0) {}

  std::expected<void, std::string> put(std::string_view data) {
    if (auto done = out_.write(data); !done) return std::unexpected("PDF: " + done.error());
    const std::uint64_t room = UINT64_MAX - position_;
    position_ = data.size() > room ? UINT64_MAX : position_ + data.size();
    return {};
  }

  std::expected<void, std::string> object(std::uint64_t number, std::string_view body) {
    if (offsets_.size() < number + 1) offsets_.resize(number + 1, 0);
    offsets_[number] = position_;
    if (auto done = put(std::to_string(number) + " 0 obj\n"); !done) return done;
    if (auto done = put(body); !done) return done;
    return put("\nendobj\n");
  }

  std::expected<void, std::string> stream(std::uint64_t number, std::string_view dictionary, std::string_view data) {
    std::string body = "<< ";
    body += dictionary;
    body += " /Length " + std::to_string(data.size()) + " >>\nstream\n";
    body += data;
    body += "\nendstream";
    return object(number, body);
  }

  Out out_;
  std::vector<std::uint64_t> offsets_;
  std::vector<std::uint64_t> pages_;
  std::uint64_t position_ = 0;
};

}  // namespace osprane::engine::pdf

#include "engine/pdf/pdf.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/format.h"

namespace osprane::engine::pdf {

std::string page_body(double width_pt, double height_pt, std::uint64_t image, std::uint64_t content,
                      std::string_view extra) {
  return base::format(
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {:.2} {:.2}] /Resources << /XObject << /Im {} 0 R >> >> "
      "/Contents {} 0 R{} >>",
      width_pt, height_pt, image, content, extra);
}

std::string page_content(double width_pt, double height_pt) {
  return base::format("q {:.2} 0 0 {:.2} 0 0 cm /Im Do Q", width_pt, height_pt);
}

std::string image_dictionary(std::uint32_t width_px, std::uint32_t height_px) {
  return base::format(
      "/Type /XObject /Subtype /Image /Width {} /Height {} /ColorSpace /DeviceRGB /BitsPerComponent 8 "
      "/Filter /DCTDecode",
      width_px, height_px);
}

std::string page_tree_body(std::span<const std::uint64_t> pages) {
  std::string kids;
  for (const std::uint64_t page : pages) {
    if (!kids.empty()) kids += ' ';
    kids += base::format("{} 0 R", page);
  }
  return base::format("<< /Type /Pages /Count {} /Kids [{}] >>", pages.size(), kids);
}

std::string catalog_body(std::string_view extra) { return base::format("<< /Type /Catalog /Pages 2 0 R{} >>", extra); }

std::string xref_and_trailer(std::span<const std::uint64_t> offsets, std::uint64_t xref_at) {
  std::string out = base::format("xref\n0 {}\n0000000000 65535 f \n", offsets.size());
  for (std::size_t i = 1; i < offsets.size(); ++i) {
    std::string digits = std::to_string(offsets[i]);
    if (digits.size() < 10) digits.insert(0, 10 - digits.size(), '0');
    out += digits;
    out += " 00000 n \n";
  }
  out += base::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", offsets.size(), xref_at);
  return out;
}

namespace {

std::expected<void, std::string> pdf_write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::string(std::strerror(errno)));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

std::expected<void, std::string> FileOutput::write(std::string_view data) {
  if (buffer_.size() + data.size() > kBuffer) {
    if (auto done = flush(); !done) return done;
  }
  if (data.size() >= kBuffer) return pdf_write_all(fd_, data);
  buffer_ += data;
  return {};
}

std::expected<void, std::string> FileOutput::flush() {
  auto done = pdf_write_all(fd_, buffer_);
  buffer_.clear();
  return done;
}

}  // namespace osprane::engine::pdf

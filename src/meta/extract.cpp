#include "meta/extract.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "io/signature.h"
#include "meta/container.h"
#include "meta/cr3.h"
#include "meta/exif.h"
#include "meta/framing.h"
#include "meta/internal/file_reads.h"
#include "meta/iptc.h"
#include "meta/xmp.h"
#include "tiff/makernote.h"
#include "tiff/reader.h"
#include "tiff/tags.h"
#include "tiff/tiff.h"

namespace osprane::meta {
namespace {

// What the container walk would read as a TIFF file: a TIFF or raw-TIFF
// header that no other container claims (they all begin differently, but
// CR3 is recognised by its brand at offset 4 alone).
bool is_tiff_file(std::span<const std::uint8_t> file) {
  return !io::has_signature(file, io::Signature::Cr3) && tiff::Tiff::sniff(file).has_value();
}

// ---- Reading a file in parts ---------------------------------------------
//
// The container walks and the TIFF reader take the whole file as one span.
// Instead of reading the whole file, a span of the file's length is laid
// out in which only the ranges the walks will look at hold the file's bytes
// (everything else is zero). Which ranges those are is found by walking the
// container's framing with bounded reads: JPEG segment headers up to the
// image data, PNG and WebP chunk headers, CR3 top-level boxes, TIFF
// directories with their values and maker notes. Sample data is never read.

using file_reads::ReadSizes;

inline constexpr int kMaxMakerNotes = 8;  // maker-note entries whose directories are loaded

// The file's length of zeros, kept per thread and reused: only the pages
// that ever held file bytes are touched, and they are zeroed again after
// each file.
class Arena {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena() { std::free(data_); }

  std::uint8_t* zeros(std::uint64_t size) {
    if (size > capacity_) {
      std::free(data_);
      data_ = static_cast<std::uint8_t*>(std::calloc(static_cast<std::size_t>(size), 1));
      capacity_ = data_ == nullptr ? 0 : size;
    }
    return data_;
  }

 private:
  std::uint8_t* data_ = nullptr;
  std::uint64_t capacity_ = 0;
};

class SparseFile {
 public:
  SparseFile(int fd, std::uint64_t size, std::uint8_t* zeros, std::uint64_t block)
      : fd_(fd), size_(size), block_(block), data_(zeros) {}
  SparseFile(const SparseFile&) = delete;
  SparseFile& operator=(const SparseFile&) = delete;
  // Leaves the arena all zeros for the next file.
  ~SparseFile() {
    for (const auto& [start, end] : loaded_) std::memset(data_ + start, 0, static_cast<std::size_t>(end - start));
  }

  std::span<const std::uint8_t> bytes() const { return {data_, static_cast<std::size_t>(size_)}; }
  std::uint64_t size() const { return size_; }
  const std::error_code& error() const { return error_; }

  // Makes [start, end) (cut at the end of the file) hold the file's bytes;
  // false once a read has failed or come up short.
  bool load(std::uint64_t start, std::uint64_t end) {
    end = std::min(end, size_);
    if (start >= end) return !error_;
    start = start / block_ * block_;
    end = std::min(size_, end + (block_ - end % block_) % block_);
    // The gaps first: reading changes the list of loaded ranges.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> gaps;
    std::uint64_t at = start;
    for (const auto& [ls, le] : loaded_) {
      if (le <= at) continue;
      if (ls >= end) break;
      if (ls > at) gaps.emplace_back(at, ls);
      at = le;
      if (at >= end) break;
    }
    if (at < end) gaps.emplace_back(at, end);
    for (const auto& [gs, ge] : gaps) {
      if (!read(gs, ge)) return false;
    }
    return !error_;
  }

  // The big- or little-endian number at a position, loading it first.
  std::optional<std::uint64_t> number(std::uint64_t at, int width, bool big_endian) {
    if (at > size_ || size_ - at < static_cast<std::uint64_t>(width) || !load(at, at + width)) return std::nullopt;
    std::uint64_t v = 0;
    for (int i = 0; i < width; ++i) {
      const std::uint64_t byte = data_[at + (big_endian ? i : width - 1 - i)];
      v = (v << 8) | byte;
    }
    return v;
  }

  // True when the bytes at a position carry the signature, loading them first.
  bool has_signature_at(std::uint64_t at, io::Signature signature) {
    if (at > size_) return false;
    const std::uint64_t end = at + std::min<std::uint64_t>(size_ - at, io::SIGNATURE_BYTES);
    return load(at, end) && io::has_signature(io::Bytes(data_ + at, end - at), signature);
  }

 private:
  bool read(std::uint64_t start, std::uint64_t end) {
    std::uint64_t at = start;
    while (at < end) {
      const ssize_t n = ::pread(fd_, data_ + at, static_cast<std::size_t>(end - at), static_cast<off_t>(at));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // The file is shorter than it was a moment ago, or unreadable.
        error_ = n < 0 ? std::error_code(errno, std::system_category()) : std::make_error_code(std::errc::io_error);
        mark(start, at);
        return false;
      }
      at += static_cast<std::uint64_t>(n);
    }
    mark(start, end);
    return true;
  }

  void mark(std::uint64_t start, std::uint64_t end) {
    if (start >= end) return;
    auto it = std::lower_bound(loaded_.begin(), loaded_.end(), std::pair{start, end});
    it = loaded_.insert(it, {start, end});
    // Merge with the neighbours it touches.
    if (it != loaded_.begin() && std::prev(it)->second >= it->first) {
      std::prev(it)->second = std::max(std::prev(it)->second, it->second);
      it = std::prev(loaded_.erase(it));
    }
    while (std::next(it) != loaded_.end() && std::next(it)->first <= it->second) {
      it->second = std::max(it->second, std::next(it)->second);
      loaded_.erase(std::next(it));
    }
  }

  int fd_;
  std::uint64_t size_;
  std::uint64_t block_;
  std::uint8_t* data_;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> loaded_;  // sorted, disjoint
  std::error_code error_;
};

// JPEG: every segment header up to the image data, and the payloads of the
// APP1 (EXIF, XMP) and APP13 (IPTC) segments; the same steps as the
// container walk, over [begin, end) of the file.
void load_jpeg(SparseFile& f, std::uint64_t begin, std::uint64_t end) {
  framing::jpeg_segments(f, begin, end, [&](std::uint8_t marker, std::uint64_t start, std::uint64_t stop) {
    return !(marker == 0xE1 || marker == 0xED) || f.load(start, stop);
  });
}

// PNG: chunk headers, and the data of eXIf and iTXt chunks.
void load_png(SparseFile& f) {
  framing::png_chunks(f, [&](std::uint32_t type, std::uint64_t start, std::uint64_t stop) {
    return !(type == framing::fourcc("eXIf") || type == framing::fourcc("iTXt")) || f.load(start, stop);
  });
}

// WebP: chunk headers, and the data of the EXIF and XMP chunks.
void load_webp(SparseFile& f) {
  framing::webp_chunks(f, [&](std::uint32_t type, std::uint64_t start, std::uint64_t stop) {
    return !(type == framing::fourcc("EXIF") || type == framing::fourcc("XMP ")) || f.load(start, stop);
  });
}

// Photoshop documents: the resource headers, and the data of the EXIF, XMP
// and IPTC resources.
void load_psd(SparseFile& f) {
  framing::psd_resources(f, [&](std::uint16_t id, std::uint64_t start, std::uint64_t stop) {
    return !(id == 0x0422 || id == 0x0424 || id == 0x0404) || f.load(start, stop);
  });
}

// JPEG XL containers: the box headers, and the data of the Exif and XMP boxes.
void load_jxl(SparseFile& f) {
  framing::jxl_boxes(f, [&](std::uint32_t type, std::uint64_t start, std::uint64_t stop) {
    return !(type == framing::fourcc("Exif") || type == framing::fourcc("xml ")) || f.load(start, stop);
  });
}

// CR3: the top-level boxes one after another, with the whole of `moov` (the
// metadata boxes and tracks) and of the XMP box; `mdat` is passed over.
void load_cr3(SparseFile& f) {
  static constexpr std::array<std::uint8_t, 16> kXmpUuid = {0xbe, 0x7a, 0xcf, 0xcb, 0x97, 0xa9, 0x42, 0xe8,
                                                            0x9c, 0x71, 0x99, 0x94, 0x91, 0xe3, 0xaf, 0xac};
  constexpr std::uint64_t kLongestBoxHeader = 32;  // size, kind, 64-bit size, uuid
  std::uint64_t p = 0;
  for (std::uint32_t boxes = 0; boxes < cr3::kBoxBudget && p < f.size(); ++boxes) {
    if (!f.load(p, p + kLongestBoxHeader)) return;
    std::uint32_t budget = 1;
    const auto found = cr3::boxes(f.bytes(), p, f.size(), budget);
    if (found.empty()) return;
    const cr3::Cr3Box& box = found.front();
    const std::string_view kind(box.kind.data(), box.kind.size());
    if ((kind == "moov" || (kind == "uuid" && box.uuid == kXmpUuid)) && !f.load(box.start, box.end)) return;
    if (box.end <= p) return;
    p = box.end;
  }
}

// TIFF: what the TIFF reader will read, found with its own framing: every
// directory reachable through the chains and the child pointers, its table
// and every value, and the directories of maker notes.
class TiffLoader {
 public:
  TiffLoader(SparseFile& f, tiff::ByteOrder order, bool bigtiff) : f_(f), order_(order), bigtiff_(bigtiff) {}

  void directory(std::uint64_t offset, std::uint64_t base, std::uint64_t level) {
    const tiff::TiffLimits limits = tiff::TiffLimits::defaults();
    if (level > limits.max_depth || seen_.size() >= limits.max_ifds || !seen_.insert(offset).second) return;
    const std::uint64_t count_size = bigtiff_ ? 8 : 2;
    if (!f_.load(offset, offset + count_size)) return;
    const auto head = tiff::reader::directory_entries(f_.bytes(), offset, order_, bigtiff_, limits.max_entries);
    if (!head) return;
    const std::uint64_t table_end = head->first_entry + head->entries * head->entry_size + (bigtiff_ ? 8 : 4);
    if (!f_.load(head->first_entry, table_end)) return;
    for (std::uint64_t i = 0; i < head->entries; ++i) {
      const auto span = tiff::reader::entry_span(f_.bytes(), head->first_entry + i * head->entry_size, order_,
                                                 bigtiff_, base);
      if (!span || span->offset > f_.size() || span->length > f_.size() - span->offset) continue;
      if (!f_.load(span->offset, span->offset + span->length)) return;
      if (is_child_pointer(span->tag)) {
        const auto value = tiff::reader::decode(
            order_, span->type, f_.bytes().subspan(static_cast<std::size_t>(span->offset),
                                                   static_cast<std::size_t>(span->length)));
        for (const std::uint64_t raw : value.to_u64_vec()) directory(raw + base, base, level + 1);
      } else if (span->tag == tiff::tag::MakerNote && notes_.size() < kMaxMakerNotes) {
        notes_.push_back(*span);
      }
    }
    if (head->entries == head->declared) {
      const std::optional<std::uint64_t> next =
          bigtiff_ ? tiff::reader::read_u64(f_.bytes(), table_end - 8, order_)
                   : std::optional<std::uint64_t>(tiff::reader::read_u32(f_.bytes(), table_end - 4, order_));
      if (next && *next != 0) directory(*next + base, base, level);
    }
  }

  // The maker notes' own directories, read the way the EXIF reader reads
  // them (offsets against the whole file, each note's base and order).
  void maker_notes() {
    const auto notes = notes_;
    for (const auto& span : notes) {
      const auto note = tiff::makernote::parse_makernote(f_.bytes(), span.offset, span.count, order_);
      if (!note) continue;
      TiffLoader inner(f_, note->byte_order, false);
      inner.directory(note->ifd.offset, note->base, 0);
    }
  }

 private:
  static bool is_child_pointer(std::uint16_t tag) {
    return tag == tiff::tag::SubIfds || tag == tiff::tag::ExifIfd || tag == tiff::tag::GpsIfd ||
           tag == tiff::tag::InteropIfd;
  }

  SparseFile& f_;
  tiff::ByteOrder order_;
  bool bigtiff_;
  std::unordered_set<std::uint64_t> seen_;
  std::vector<tiff::reader::EntrySpan> notes_;
};

void load_tiff(SparseFile& f) {
  const auto header = tiff::reader::header_with(f.bytes(), true);
  if (!header) return;
  TiffLoader loader(f, header->byte_order, header->bigtiff);
  loader.directory(header->first_offset, 0, 0);
  loader.maker_notes();
}

// Loads what `extract` will look at, choosing the container as
// `container::embedded` does.
void load_for_extract(SparseFile& f, std::uint64_t head) {
  if (!f.load(0, head)) return;
  const std::uint64_t n = f.size();
  if (n <= head) return;
  if (f.has_signature_at(0, io::Signature::Raf)) {
    const auto start = f.number(84, 4, true);
    const auto length = f.number(88, 4, true);
    if (start && length && *start != 0 && *start <= n) {
      const std::uint64_t end = std::min(*start + *length, n);
      if (f.has_signature_at(*start, io::Signature::JpegStart)) load_jpeg(f, *start, end);
    }
  } else if (f.has_signature_at(0, io::Signature::Cr3)) {
    load_cr3(f);
  } else if (f.has_signature_at(0, io::Signature::JpegStart)) {
    load_jpeg(f, 0, n);
  } else if (f.has_signature_at(0, io::Signature::Png)) {
    load_png(f);
  } else if (f.has_signature_at(0, io::Signature::WebP)) {
    load_webp(f);
  } else if (f.has_signature_at(0, io::Signature::Psd)) {
    load_psd(f);
  } else if (f.has_signature_at(0, io::Signature::JxlContainer)) {
    load_jxl(f);
  } else {
    load_tiff(f);
  }
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

Metadata iptc_record(std::span<const std::uint8_t> block) {
  iptc::IptcFields f = iptc::parse_iptc(block);
  Metadata m;
  m.title = std::move(f.title);
  m.keywords = std::move(f.keywords);
  m.captured = f.captured;
  m.creator = std::move(f.creator);
  m.copyright = std::move(f.copyright);
  m.description = std::move(f.description);
  return m;
}

Metadata extract(std::span<const std::uint8_t> file) {
  // A TIFF file is its own EXIF block, and the EXIF reader already merges
  // the IPTC and XMP blocks a TIFF stream carries, with the same precedence
  // as below; reading it in place spares a copy of the whole file (a raw
  // file's sample data included).
  if (is_tiff_file(file)) return exif::read_exif(file);
  container::Embedded blocks = container::embedded(file);
  Metadata m;
  if (blocks.exif) m = exif::read_exif(*blocks.exif);
  // A modification date gives way to the creation date IPTC or XMP state.
  std::optional<DateTime> modified;
  if (m.captured && (blocks.iptc || blocks.xmp) && exif::capture_is_modify_date(*blocks.exif)) {
    modified = std::exchange(m.captured, std::nullopt);
  }
  if (blocks.iptc) fill_missing(m, iptc_record(*blocks.iptc));
  if (blocks.xmp) {
    if (auto x = xmp::parse_xmp(*blocks.xmp)) {
      overlay_user_fields(m, x->meta);
      fill_missing(m, x->meta);
    }
  }
  if (!m.captured) m.captured = modified;
  return m;
}

std::expected<Metadata, std::error_code> extract_file(const std::filesystem::path& path) {
  return file_reads::extract_file(path, ReadSizes{});
}

std::expected<Metadata, std::error_code> file_reads::extract_file(const std::filesystem::path& path,
                                                                  const ReadSizes& sizes) {
  const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(std::error_code(errno, std::system_category()));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(std::error_code(errno, std::system_category()));
  if (!S_ISREG(info.st_mode)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (size > kMaxFileSize) return std::unexpected(std::make_error_code(std::errc::file_too_large));
  if (size == 0) return extract({});

  thread_local Arena arena;
  std::uint8_t* zeros = arena.zeros(size);
  if (zeros == nullptr) return std::unexpected(std::make_error_code(std::errc::not_enough_memory));
  SparseFile file(fd.get(), size, zeros, std::max<std::uint64_t>(sizes.block, 1));
  load_for_extract(file, std::max<std::uint64_t>(sizes.head, 16));
  if (file.error()) return std::unexpected(file.error());
  return extract(file.bytes());
}

}  // namespace osprane::meta

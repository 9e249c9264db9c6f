#include "codecs/internal/tiff_memory.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace osprane::codecs::internal {

namespace {

TiffMemoryFile& file_of(thandle_t h) { return *static_cast<TiffMemoryFile*>(h); }

tmsize_t read_proc(thandle_t h, void* buf, tmsize_t size) {
  auto& f = file_of(h);
  if (size <= 0 || f.pos >= f.data.size()) return 0;
  const std::uint64_t n = std::min<std::uint64_t>(static_cast<std::uint64_t>(size), f.data.size() - f.pos);
  std::memcpy(buf, f.data.data() + f.pos, n);
  f.pos += n;
  return static_cast<tmsize_t>(n);
}

tmsize_t write_proc(thandle_t h, void* buf, tmsize_t size) {
  auto& f = file_of(h);
  if (size <= 0) return 0;
  std::uint64_t end = 0;
  if (__builtin_add_overflow(f.pos, static_cast<std::uint64_t>(size), &end) || end > f.written.max_size()) return -1;
  if (end > f.written.size()) {
    if (end > f.written.capacity()) f.written.reserve(std::max<std::uint64_t>(end, f.written.capacity() * 2));
    f.written.resize(end);
  }
  std::memcpy(f.written.data() + f.pos, buf, static_cast<std::size_t>(size));
  f.pos = end;
  f.data = f.written;
  return size;
}

toff_t seek_proc(thandle_t h, toff_t off, int whence) {
  auto& f = file_of(h);
  const std::uint64_t base = whence == SEEK_CUR ? f.pos : whence == SEEK_END ? f.data.size() : 0;
  std::uint64_t to = 0;
  if (__builtin_add_overflow(base, static_cast<std::uint64_t>(off), &to)) return static_cast<toff_t>(-1);
  f.pos = to;
  return to;
}

int close_proc(thandle_t) { return 0; }
toff_t size_proc(thandle_t h) { return file_of(h).data.size(); }

// Only a file being read is mapped: a written one moves as it grows.
int map_proc(thandle_t h, void** base, toff_t* size) {
  auto& f = file_of(h);
  if (!f.written.empty()) return 0;
  *base = const_cast<std::uint8_t*>(f.data.data());
  *size = f.data.size();
  return 1;
}
void unmap_proc(thandle_t, void*, toff_t) {}

int on_error(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
  auto& f = *static_cast<TiffMemoryFile*>(user);
  char text[512];
  std::vsnprintf(text, sizeof text, fmt, ap);
  f.error = module && *module ? std::string(module) + ": " + text : std::string(text);
  return 1;
}

int on_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

}  // namespace

TIFF* open_tiff_memory(TiffMemoryFile& file, const char* mode, tmsize_t max_single_allocation) {
  TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
  if (max_single_allocation > 0) TIFFOpenOptionsSetMaxSingleMemAlloc(opts, max_single_allocation);
  TIFFOpenOptionsSetErrorHandlerExtR(opts, on_error, &file);
  TIFFOpenOptionsSetWarningHandlerExtR(opts, on_warning, &file);
  TIFF* tif = TIFFClientOpenExt("memory", mode, &file, read_proc, write_proc, seek_proc, close_proc, size_proc,
                                map_proc, unmap_proc, opts);
  TIFFOpenOptionsFree(opts);
  return tif;
}

}  // namespace osprane::codecs::internal

// raw_dump: decodes a raw file through the dispatcher and writes its
// samples plus its header summary and levels as JSON, so that scripts and
// benchmarks compare any file with LibRaw's unprocessed_raw and dcraw.
//
//   raw_dump [--header-only] FILE OUT
//
// OUT ending in .npy gets a NumPy array (height x width, or height x width
// x planes; uint16 or float32); .pgm or .pam gets a 16-bit Netpbm image
// (integer samples only). The JSON goes to OUT.json. With --header-only no
// samples are decoded and only OUT.json is written.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "json/writer.h"
#include "raw/decode.h"
#include "raw/info.h"
#include "read_file.h"

namespace {

using namespace osprane;

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// NumPy's .npy format, version 1.0: magic, header length, a Python dict
// header padded with spaces to a multiple of 64 bytes, then the data.
bool write_npy(const std::string& path, const raw::RawImage& image) {
  const bool floats = image.data.is_f32();
  std::string shape = "(" + std::to_string(image.height) + ", " + std::to_string(image.width);
  shape += image.samples_per_pixel == 1 ? ")" : ", " + std::to_string(image.samples_per_pixel) + ")";
  std::string header = std::string("{'descr': '") + (floats ? "<f4" : "<u2") +
                       "', 'fortran_order': False, 'shape': " + shape + ", }";
  const std::size_t unpadded = 10 + header.size() + 1;
  header.append((64 - unpadded % 64) % 64, ' ');
  header.push_back('\n');
  std::ofstream out(path, std::ios::binary);
  out.write("\x93NUMPY\x01\x00", 8);
  const auto length = static_cast<std::uint16_t>(header.size());
  const char length_bytes[2] = {static_cast<char>(length & 0xFF), static_cast<char>(length >> 8)};
  out.write(length_bytes, 2);
  out << header;
  // Little-endian on every machine this runs on (x86-64).
  if (floats) {
    const auto& s = *image.data.f32();
    out.write(reinterpret_cast<const char*>(s.data()), static_cast<std::streamsize>(s.size() * sizeof(float)));
  } else {
    const auto& s = *image.data.u16();
    out.write(reinterpret_cast<const char*>(s.data()), static_cast<std::streamsize>(s.size() * 2));
  }
  return static_cast<bool>(out);
}

// 16-bit PGM for one sample per pixel, PAM otherwise; samples big-endian.
bool write_netpbm(const std::string& path, const raw::RawImage& image) {
  const auto* samples = image.data.u16();
  if (!samples) {
    std::cerr << "raw_dump: floating-point samples need an .npy output\n";
    return false;
  }
  std::ofstream out(path, std::ios::binary);
  if (image.samples_per_pixel == 1) {
    out << "P5\n" << image.width << " " << image.height << "\n65535\n";
  } else {
    out << "P7\nWIDTH " << image.width << "\nHEIGHT " << image.height << "\nDEPTH " << image.samples_per_pixel
        << "\nMAXVAL 65535\nTUPLTYPE " << (image.samples_per_pixel == 3 ? "RGB" : "RGB_ALPHA") << "\nENDHDR\n";
  }
  std::vector<char> bytes(samples->size() * 2);
  for (std::size_t i = 0; i < samples->size(); ++i) {
    bytes[2 * i] = static_cast<char>((*samples)[i] >> 8);
    bytes[2 * i + 1] = static_cast<char>((*samples)[i] & 0xFF);
  }
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

template <class W>
void rect(W& w, std::string_view key, const raw::Rect& r) {
  w.key(key);
  w.begin_object();
  w.key("x"); w.u64(r.x);
  w.key("y"); w.u64(r.y);
  w.key("width"); w.u64(r.width);
  w.key("height"); w.u64(r.height);
  w.end_object();
}

template <class W>
void floats(W& w, std::string_view key, const std::vector<float>& values) {
  w.key(key);
  w.begin_array();
  for (float v : values) w.f32(v);
  w.end_array();
}

template <class W>
void summary(W& w, const raw::RawInfo& info, const raw::RawImage* image, double decode_seconds) {
  w.begin_object();
  w.key("format"); w.string(raw::format_name(info.format));
  w.key("make"); info.metadata.make ? w.string(*info.metadata.make) : w.null();
  w.key("model"); info.metadata.model ? w.string(*info.metadata.model) : w.null();
  w.key("width"); w.u64(info.width);
  w.key("height"); w.u64(info.height);
  w.key("samples_per_pixel"); w.u64(info.samples_per_pixel);
  w.key("bits_per_sample"); w.u64(info.bits_per_sample);
  w.key("cfa"); info.cfa ? w.string(info.cfa->name()) : w.null();
  if (info.cfa) {
    w.key("cfa_width"); w.u64(info.cfa->width);
    w.key("cfa_height"); w.u64(info.cfa->height);
  }
  rect(w, "active_area", info.active_area);
  rect(w, "crop", info.crop);
  const auto [dw, dh] = info.developed_size();
  w.key("developed_width"); w.u64(dw);
  w.key("developed_height"); w.u64(dh);
  w.key("pixel_aspect"); w.f32(info.pixel_aspect);
  w.key("orientation"); w.u64(static_cast<std::uint64_t>(geom::exif_number(info.orientation)));
  w.key("as_shot_wb");
  if (info.as_shot_wb) {
    w.begin_array();
    for (float v : *info.as_shot_wb) w.f32(v);
    w.end_array();
  } else {
    w.null();
  }
  w.key("baseline_exposure"); w.f64(info.color.baseline_exposure);
  w.key("opcodes");
  w.begin_array();
  w.u64(info.opcodes.list1.size());
  w.u64(info.opcodes.list2.size());
  w.u64(info.opcodes.list3.size());
  w.end_array();
  if (image) {
    w.key("black");
    w.begin_object();
    floats(w, "values", image->black.values);
    w.key("repeat_rows"); w.u64(image->black.repeat_rows);
    w.key("repeat_cols"); w.u64(image->black.repeat_cols);
    floats(w, "column_deltas", image->black.column_deltas);
    floats(w, "row_deltas", image->black.row_deltas);
    w.end_object();
    floats(w, "white", image->white);
    w.key("linearized"); w.boolean(image->linearized);
    w.key("samples"); w.u64(image->data.size());
    w.key("sample_type"); w.string(image->data.is_f32() ? "f32" : "u16");
    w.key("decode_seconds"); w.f64(decode_seconds);
  }
  w.end_object();
}

}  // namespace

int main(int argc, char** argv) {
  bool header_only = false;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--header-only") == 0) {
      header_only = true;
    } else {
      args.emplace_back(argv[i]);
    }
  }
  if (args.size() != 2) {
    std::cerr << "usage: raw_dump [--header-only] FILE OUT(.npy|.pgm|.pam)\n";
    return 2;
  }
  const std::string& out = args[1];
  const bool npy = ends_with(out, ".npy");
  if (!header_only && !npy && !ends_with(out, ".pgm") && !ends_with(out, ".pam")) {
    std::cerr << "raw_dump: OUT must end in .npy, .pgm or .pam\n";
    return 2;
  }
  const auto read = tools::MappedFile::open(args[0]);
  if (!read || read->bytes().empty()) {
    std::cerr << "raw_dump: cannot read " << args[0] << "\n";
    return 1;
  }
  const io::Bytes file = read->bytes();

  const auto start = std::chrono::steady_clock::now();
  auto image = raw::decode_with(file, header_only);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!image) {
    std::cerr << "raw_dump: " << image.error().message() << "\n";
    return 1;
  }
  if (!header_only && !(npy ? write_npy(out, *image) : write_netpbm(out, *image))) {
    std::cerr << "raw_dump: cannot write " << out << "\n";
    return 1;
  }
  std::ofstream json_file(out + ".json", std::ios::binary);
  json::StreamSink sink(json_file);
  json::PrettyTextWriter writer(sink);
  summary(writer, raw::info(*image), header_only ? nullptr : &*image, seconds);
  sink.put('\n');
  if (!sink.flush() || !json_file) {
    std::cerr << "raw_dump: cannot write " << out << ".json\n";
    return 1;
  }
  return 0;
}

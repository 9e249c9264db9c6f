// The one error type of every catalog operation.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "catalog/model/ids.h"

namespace osprane::catalog {

enum class CatalogErrorKind : std::uint8_t {
  NoSuchPhoto,
  NoSuchAlbum,
  NoSuchStack,
  Invalid,
  KeywordExists,
  Corrupt,
  Storage,
  TooNew,
};

struct CatalogError {
  CatalogErrorKind kind = CatalogErrorKind::Invalid;
  std::uint64_t id = 0;  // the photo, album or stack of the NoSuch kinds
  std::string text;      // the argument of the other kinds

  static CatalogError no_such_photo(model::PhotoId id) { return {CatalogErrorKind::NoSuchPhoto, id, {}}; }
  static CatalogError no_such_album(model::AlbumId id) { return {CatalogErrorKind::NoSuchAlbum, id, {}}; }
  static CatalogError no_such_stack(model::StackId id) { return {CatalogErrorKind::NoSuchStack, id, {}}; }
  static CatalogError invalid(std::string text) { return {CatalogErrorKind::Invalid, 0, std::move(text)}; }
  static CatalogError keyword_exists(std::string text) { return {CatalogErrorKind::KeywordExists, 0, std::move(text)}; }
  static CatalogError corrupt(std::string text) { return {CatalogErrorKind::Corrupt, 0, std::move(text)}; }
  static CatalogError storage(std::string text) { return {CatalogErrorKind::Storage, 0, std::move(text)}; }
  static CatalogError too_new(std::string text) { return {CatalogErrorKind::TooNew, 0, std::move(text)}; }

  // "no such photo PhotoId(9)", "invalid: rating must be 0..=5", ...
  std::string display() const;
  friend bool operator==(const CatalogError&, const CatalogError&) = default;
};

template <class T>
using CatalogResult = std::expected<T, CatalogError>;

}  // namespace osprane::catalog

#include "catalog/error.h"

namespace osprane::catalog {

std::string CatalogError::display() const {
  switch (kind) {
    case CatalogErrorKind::NoSuchPhoto: return "no such photo " + model::photo_id_text(id);
    case CatalogErrorKind::NoSuchAlbum: return "no such album " + model::album_id_text(id);
    case CatalogErrorKind::NoSuchStack: return "no such stack " + model::stack_id_text(id);
    case CatalogErrorKind::Invalid: return "invalid: " + text;
    case CatalogErrorKind::KeywordExists: return "there is a keyword \u201c" + text + "\u201d already";
    case CatalogErrorKind::Corrupt: return "corrupt catalog data: " + text;
    case CatalogErrorKind::Storage: return "catalog storage: " + text;
    case CatalogErrorKind::TooNew:
      return "this library was written by a newer version of Pellora (" + text +
             "); update Pellora to open it. The library was left unchanged.";
  }
  return text;
}

}  // namespace osprane::catalog

#include "engine/error.h"

#include <string>

#include <gtest/gtest.h>

namespace osprane::engine {
namespace {

TEST(EngineError, DisplayTextsOfEveryVariant) {
  struct Case {
    EngineError error;
    EngineError::Kind kind;
    std::string text;
  };
  const Case cases[] = {
      {EngineError::unknown_command("nope.cmd"), EngineError::Kind::UnknownCommand, "unknown command `nope.cmd`"},
      {EngineError::unavailable("edit.undo", "nothing to undo"), EngineError::Kind::Unavailable,
       "command `edit.undo` is not available right now: nothing to undo"},
      {EngineError::invalid_params("develop.set", "missing number `value`"), EngineError::Kind::InvalidParams,
       "invalid parameters for `develop.set`: missing number `value`"},
      {EngineError::catalog(catalog::CatalogError::no_such_photo(9)), EngineError::Kind::Catalog,
       catalog::CatalogError::no_such_photo(9).display()},
      {EngineError::not_saved("disk full"), EngineError::Kind::NotSaved,
       "saved in memory but not written to disk: disk full; Pellora will retry"},
      {EngineError::locked("the library is open in another window"), EngineError::Kind::Locked,
       "the library is open in another window"},
      {EngineError::lightroom_catalog(std::nullopt, "/p/Cat.lrcat"), EngineError::Kind::LightroomCatalog,
       "/p/Cat.lrcat is a Lightroom Classic catalog, not a Pellora library; import it into a Pellora library with "
       "File \u25B8 Import Lightroom Catalog\u2026"},
      {EngineError::lightroom_catalog("/p/Cat.lrcat", "/p"), EngineError::Kind::LightroomCatalog,
       "/p is a Lightroom Classic catalog, not a Pellora library; import it into a Pellora library with "
       "File \u25B8 Import Lightroom Catalog\u2026 (/p/Cat.lrcat)"},
      {EngineError::cancelled("import cancelled"), EngineError::Kind::Cancelled, "import cancelled"},
      {EngineError::categorized(1, "the AI mask model is missing"), EngineError::Kind::Categorized,
       "the AI mask model is missing"},
      {EngineError::message("`x` failed unexpectedly: boom"), EngineError::Kind::Message,
       "`x` failed unexpectedly: boom"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.kind(), c.kind) << c.text;
    EXPECT_EQ(c.error.display(), c.text);
    EXPECT_EQ(to_string(c.error), c.text);
  }
  EXPECT_EQ(EngineError::categorized(1, "x").get<EngineError::Categorized>()->category, 1);
  EXPECT_EQ(EngineError::message("a"), EngineError::message("a"));
  EXPECT_NE(EngineError::message("a"), EngineError::cancelled("a"));
  EXPECT_NE(EngineError::unavailable("x", "r"), EngineError::unavailable("x", "s"));
}

TEST(EngineError, InvalidParamsIdCanBeFilledLater) {
  EngineError e = EngineError::invalid_params("", "`ids` must be photo ids (whole numbers)");
  EXPECT_EQ(e.display(), "invalid parameters for ``: `ids` must be photo ids (whole numbers)");
  e.get<EngineError::InvalidParams>()->id = "photo.rate";
  EXPECT_EQ(e.display(), "invalid parameters for `photo.rate`: `ids` must be photo ids (whole numbers)");
}

}  // namespace
}  // namespace osprane::engine

// Name templates: tokens, date directives, sanitising, folder templates and
// the token help.
#include "engine/rename/templates.h"

#include <gtest/gtest.h>

#include "json/codec.h"
#include "json/value.h"

namespace osprane::engine::rename {
namespace {

Photo plain(std::string_view name) {
  return Photo::make(1, catalog::model::Source::file("/x/y/" + std::string(name)), name, "JPEG", 10, 10,
                     "2025-07-04T11:22:33");
}

TEST(NameTemplates, TokensOfTheSamplePhoto) {
  const Photo sample = sample_photo();
  struct Case {
    const char* tmpl;
    std::uint64_t seq;
    const char* expected;
  };
  const Case cases[] = {
      {"{SEQ:3}", 1, "001"},
      {"{ seq :3}", 1, "001"},
      {"{seq: 3}", 1, "1"},
      {"{seq:0}", 7, "7"},
      {"{seq:12}", 1, "000000001"},
      {"{seq:+4}", 1, "0001"},
      {"{seq:-4}", 1, "1"},
      {"{seq:x}", 1, "1"},
      {"{seq:}", 1, "1"},
      {"{seq:+}", 1, "1"},
      {"{seq:99999999999999999999999}", 1, "1"},
      {"{seq:3}", 1234, "1234"},
      {"{n:2}", 5, "05"},
      {"{date:}", 1, ""},
      {"{date:%H:%M}", 1, "05:58"},
      {"{date:%q}", 1, "%q"},
      {"{date:%Y%}", 1, "2026%"},
      {"{date:%%Y}", 1, "%Y"},
      {"{date:%y-%m-%d %S}", 1, "26-01-14 48"},
      {"{{seq}}", 1, "{{seq}}"},
      {"abc{seq", 1, "abc{seq"},
      {"{Cameras}", 1, "{Cameras}"},
      {"{name}_{num}.{ext}", 1, "IMG_0042_0042.CR3"},
      {"{filename}", 1, "IMG_0042"},
      {"{folder}", 1, "DCIM"},
      {"{camera}|{lens}|{iso}|{rating}|{title}|{creator}", 1, "Canon EOS R5|RF24-70mm F2.8|400|4|Harbour|Ona Ruv"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(expand_tokens(c.tmpl, sample, c.seq, 1), c.expected) << c.tmpl;
  }
}

TEST(NameTemplates, DatesFallBackAndShortTexts) {
  Photo photo = plain("a.jpg");
  EXPECT_EQ(expand_tokens("{date:%Y-%m-%d_%H%M%S}", photo, 1, 1), "2025-07-04_112233");
  photo.imported = "2025-07";
  EXPECT_EQ(expand_tokens("{date:%Y|%m|%d|%H}", photo, 1, 1), "2025|07|00|00");
  photo.imported = "20";
  EXPECT_EQ(expand_tokens("{date:%Y}", photo, 1, 1), "00");
  // A cut through a multi-byte character gives 00 rather than half of it.
  photo.imported = "2025-0\xC3\xA9-01";
  EXPECT_EQ(expand_tokens("{date:%m}", photo, 1, 1), "00");
  photo.captured = "2024-02-03T04:05:06+02:00";
  EXPECT_EQ(expand_tokens("{date}", photo, 1, 1), "20240203");
}

TEST(NameTemplates, MissingMetadataLeavesAGap) {
  const Photo photo = plain("IMG.jpg");
  EXPECT_EQ(expand_tokens("a{Camera}b{iso}c{num}", photo, 1, 1), "abc");
  EXPECT_EQ(unknown_tokens("{Cameras}x{Cameras}{seq}{bogus:1}"), (std::vector<std::string>{"{Cameras}", "{bogus:1}"}));
  EXPECT_TRUE(unknown_tokens("{{seq}").size() == 1);
}

TEST(NameTemplates, ExpandMakesSafeNames) {
  struct Case {
    const char* file;
    const char* tmpl;
    const char* expected;
  };
  const Case cases[] = {
      {"IMG_1.CR3", "", "IMG_1.CR3"},
      {"IMG_1.CR3", ".", "IMG_1.CR3"},
      {"IMG_1.CR3", "   ", "IMG_1.CR3"},
      {"IMG_1.CR3", " . . ", "IMG_1.CR3"},
      {"IMG_1.CR3", "///", "---.CR3"},
      {"....CR3", "", "photo.CR3"},
      {"IMG_1.CR3", "a/b:c", "a-b-c.CR3"},
      {"IMG_1.CR3", "x{ext}", "xCR3.CR3"},
      {".hidden", "{name}", "hidden"},
      {"noext", "{name}-{seq:2}", "noext-01"},
      {"IMG_1.CR3", " .trip. ", "trip.CR3"},
      {"IMG_1.CR3", "a\x01" "b\x7f" "c\xC2\x85" "d", "a-b-c-d.CR3"},
      {"IMG_1.CR3", "Über*?\"<>|", "Über------.CR3"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(expand(c.tmpl, plain(c.file), 1), c.expected) << c.tmpl;
  }
}

TEST(NameTemplates, FolderTemplates) {
  const Photo sample = sample_photo();
  EXPECT_EQ(expand_folder("a/b:c", sample, 1), (std::vector<std::string>{"a", "b-c"}));
  EXPECT_EQ(expand_folder("x//y", sample, 1), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(expand_folder("{camera}/{date:%Y}\\{title}", sample, 1),
            (std::vector<std::string>{"Canon EOS R5", "2026", "Harbour"}));
  EXPECT_EQ(expand_folder("{lens}/../{seq:2}", plain("a.jpg"), 3), (std::vector<std::string>{"unknown", "03"}));

  struct Case {
    const char* tmpl;
    const char* error;
  };
  const char* relative = "the folder template must be relative to the destination (no leading /, \\, ~ or drive)";
  const char* dots = "the folder template may not contain . or .. folders";
  const Case cases[] = {
      {"", "the folder template is empty"},       {"   ", "the folder template is empty"},
      {"/a", relative},                           {"\\a", relative},
      {"~/a", relative},                          {"C:x", relative},
      {"a/../b", dots},                           {"a/ . /b", dots},
      {"x//y", nullptr},                          {"{date:%Y}/{date:%m}", nullptr},
  };
  for (const Case& c : cases) {
    auto error = folder_template_error(c.tmpl);
    if (c.error) {
      EXPECT_EQ(error, std::optional<std::string>(c.error)) << c.tmpl;
    } else {
      EXPECT_FALSE(error) << c.tmpl;
    }
  }
}

TEST(NameTemplates, HookWinsOverBuiltIns) {
  const Photo sample = sample_photo();
  TokenHook hook = [](std::string_view name, std::optional<std::string_view> arg, std::string_view raw) {
    if (name == "camera") return std::optional<std::string>("cam(" + std::string(raw) + ")");
    if (name == "slide") return std::optional<std::string>(arg ? std::string(*arg) : "none");
    return std::optional<std::string>();
  };
  EXPECT_EQ(expand_tokens_with("{ Camera }-{slide}-{slide:}-{seq}", sample, 2, 1, hook), "cam( Camera )-none--2");
}

TEST(NameTemplates, TokenHelpForTheSamplePhoto) {
  const json::Value help = token_help_json();
  const auto text = json::to_text(help);
  EXPECT_EQ(text.substr(0, 18), R"({"dateDirectives":)");
  const auto& tokens = *help.find("tokens")->if_array();
  ASSERT_EQ(tokens.size(), 14u);
  const char* examples[] = {"IMG_0042", "0042", "1",           "001",     "20260114", "20260114_055848", "DCIM",
                            "Canon EOS R5", "RF24-70mm F2.8", "400", "4", "Harbour", "Ona Ruv", "CR3"};
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    EXPECT_EQ(*tokens[i].find("example")->if_string(), examples[i]) << i;
  }
  EXPECT_EQ(json::to_text(tokens[0]),
            R"({"aliases":["{filename}"],"example":"IMG_0042","meaning":"Original file name without its extension","tag":"{name}"})");
  EXPECT_EQ(help.find("dateDirectives")->if_array()->size(), 8u);
  const auto& notes = *help.find("notes")->if_array();
  ASSERT_EQ(notes.size(), 6u);
  EXPECT_EQ(*notes[5].if_string(),
            "Characters not allowed in file names (/ \\ : * ? \" < > |) become -; an existing name gets -1, -2….");
  EXPECT_EQ(*help.find("sample")->if_string(), "IMG_0042.CR3, captured 2026-01-14 05:58:48");
}

}  // namespace
}  // namespace osprane::engine::rename

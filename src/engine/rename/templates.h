// Name templates: "{date}_{seq:3}" or "{camera}/{date:%Y}" turned into a
// file name or a list of folder names for one photo. Literal text is copied;
// a token runs from a "{" to the first "}" after it, with no escapes and no
// nesting; unknown tokens stay as typed. Everything here is a pure function
// and touches no file.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/model/photo.h"
#include "json/value.h"

namespace osprane::engine::rename {

using catalog::model::Photo;

// Asked first for every token: (name, argument or none, raw token text);
// a returned text wins over the built-in tokens.
using TokenHook =
    std::function<std::optional<std::string>(std::string_view name, std::optional<std::string_view> argument,
                                             std::string_view raw)>;

// One row of the token help.
struct TokenHelp {
  std::string_view tag;
  std::vector<std::string_view> aliases;
  std::string_view meaning;
};

// Padding widths above this are cut to it.
inline constexpr std::uint64_t kMaxSeqWidth = 9;

// The raw expansion: no sanitising, no extension.
std::string expand_tokens_with(std::string_view tmpl, const Photo& photo, std::uint64_t seq, std::uint64_t width,
                               const TokenHook& hook);
std::string expand_tokens(std::string_view tmpl, const Photo& photo, std::uint64_t seq, std::uint64_t width);

// A complete new file name: the sanitised body (the original stem when it
// comes out empty, else "photo") plus the original extension.
std::string expand(std::string_view tmpl, const Photo& photo, std::uint64_t seq);

// One safe file-name component: separators, reserved and control
// characters become "-", then outer blanks and dots are stripped.
std::string sanitize(std::string_view text);

// The folder names, outermost first, a folder template gives.
std::vector<std::string> expand_folder(std::string_view tmpl, const Photo& photo, std::uint64_t seq);

// Why a folder template cannot be used, or none.
std::optional<std::string> folder_template_error(std::string_view tmpl);

// The template's unknown tokens with their braces, each once, in order.
std::vector<std::string> unknown_tokens(std::string_view tmpl);

// The raw expansion for the sample photo, sequence number 1.
std::string token_example(std::string_view tmpl);

// The fixed photo the examples are made for.
Photo sample_photo();

// The rows of the token help, in their order.
const std::vector<TokenHelp>& token_help();

// {"dateDirectives", "notes", "sample", "tokens"}: what the rename dialog
// shows about templates.
json::Value token_help_json();

// The original name's stem and extension (a leading dot does not count).
std::pair<std::string_view, std::string_view> split_name(std::string_view name);

}  // namespace osprane::engine::rename

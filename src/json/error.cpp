#include "json/error.h"

#include <utility>

namespace osprane::json {

std::string Error::display() const {
  if (line == 0) return message;
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

namespace {

Error data(std::string message) {
  return Error{ErrorKind::Data, std::move(message), 0, 0};
}

}  // namespace

Error invalid_type(std::string_view found, std::string_view expected) {
  std::string m = "invalid type: ";
  m.append(found).append(", expected ").append(expected);
  return data(std::move(m));
}

Error invalid_value(std::string_view found, std::string_view expected) {
  std::string m = "invalid value: ";
  m.append(found).append(", expected ").append(expected);
  return data(std::move(m));
}

Error invalid_length(std::size_t length, std::string_view expected) {
  std::string m = "invalid length " + std::to_string(length) + ", expected ";
  m.append(expected);
  return data(std::move(m));
}

Error missing_field(std::string_view key) {
  std::string m = "missing field `";
  m.append(key).append("`");
  return data(std::move(m));
}

Error duplicate_field(std::string_view key) {
  std::string m = "duplicate field `";
  m.append(key).append("`");
  return data(std::move(m));
}

std::string one_of(const std::string_view* names, std::size_t count) {
  std::string out;
  auto quoted = [&](std::string_view n) { out.append("`").append(n).append("`"); };
  if (count == 0) return out;
  if (count == 1) {
    quoted(names[0]);
  } else if (count == 2) {
    quoted(names[0]);
    out += " or ";
    quoted(names[1]);
  } else {
    out += "one of ";
    for (std::size_t i = 0; i < count; ++i) {
      if (i) out += ", ";
      quoted(names[i]);
    }
  }
  return out;
}

Error unknown_field(std::string_view key, const std::string_view* names, std::size_t count) {
  std::string m = "unknown field `";
  m.append(key).append("`, ");
  if (count == 0) m += "there are no fields";
  else m.append("expected ").append(one_of(names, count));
  return data(std::move(m));
}

Error unknown_variant(std::string_view name, const std::string_view* names, std::size_t count) {
  std::string m = "unknown variant `";
  m.append(name).append("`, ");
  if (count == 0) m += "there are no variants";
  else m.append("expected ").append(one_of(names, count));
  return data(std::move(m));
}

Error unknown_field(std::string_view key, std::initializer_list<std::string_view> expected) {
  return unknown_field(key, expected.begin(), expected.size());
}

Error unknown_variant(std::string_view name, std::initializer_list<std::string_view> expected) {
  return unknown_variant(name, expected.begin(), expected.size());
}

Error custom_error(std::string message) { return data(std::move(message)); }

}  // namespace osprane::json

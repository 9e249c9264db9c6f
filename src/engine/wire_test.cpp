#include "engine/wire.h"

#include "engine/cmd/table.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/shared_data.h"
#include "json/value.h"

namespace osprane::engine::wire {
namespace {

// A stream of the given bytes, handed out `chunk` bytes at a time.
LineReader reader_of(std::string bytes, std::size_t chunk = kReadBuffer) {
  auto pos = std::make_shared<std::size_t>(0);
  auto data = std::make_shared<std::string>(std::move(bytes));
  return LineReader([pos, data, chunk](char* buffer, std::size_t size, std::string*) -> ssize_t {
    std::size_t n = std::min({size, chunk, data->size() - *pos});
    std::copy_n(data->data() + *pos, n, buffer);
    *pos += n;
    return static_cast<ssize_t>(n);
  });
}

std::vector<std::string> lines_of(LineReader& reader, LineReader::Status* last) {
  std::vector<std::string> out;
  for (;;) {
    LineReader::Status s = reader.next();
    if (s != LineReader::Status::Line) {
      *last = s;
      return out;
    }
    out.emplace_back(reader.line());
  }
}

TEST(WireLines, SplitsOnLineFeedsAndDropsOneCarriageReturn) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"plain", "a\nb\n", {"a", "b"}},
      {"crlf", "a\r\nb\r\n", {"a", "b"}},
      {"two carriage returns keep one", "a\r\r\n", {"a\r"}},
      {"lf lf gives an empty line", "a\n\nb\n", {"a", "", "b"}},
      {"last line without line feed", "a\nb", {"a", "b"}},
      {"empty stream", "", {}},
      {"only a line feed", "\n", {""}},
  };
  for (const Case& c : cases) {
    for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, kReadBuffer}) {
      LineReader reader = reader_of(c.bytes, chunk);
      LineReader::Status last{};
      EXPECT_EQ(lines_of(reader, &last), c.lines) << c.name << " chunk " << chunk;
      EXPECT_EQ(last, LineReader::Status::End) << c.name;
    }
  }
}

TEST(WireLines, LengthLimitCountsTheCarriageReturn) {
  const std::string full(kMaxRequestLine, 'x');
  {
    LineReader reader = reader_of(full + "\nok\n");
    ASSERT_EQ(reader.next(), LineReader::Status::Line);
    EXPECT_EQ(reader.line().size(), kMaxRequestLine);
    ASSERT_EQ(reader.next(), LineReader::Status::Line);
    EXPECT_EQ(reader.line(), "ok");
  }
  for (std::string tail : {std::string("x\n"), std::string("\r\n"), std::string("x")}) {
    LineReader reader = reader_of(full + tail);
    EXPECT_EQ(reader.next(), LineReader::Status::TooLong) << tail.size();
  }
  {
    // The last line, without a line feed, at the limit.
    LineReader reader = reader_of(full);
    EXPECT_EQ(reader.next(), LineReader::Status::Line);
  }
}

TEST(WireLines, ReadErrorsCarryTheSystemText) {
  LineReader reader([](char*, std::size_t, std::string* error) -> ssize_t {
    *error = "Connection reset by peer";
    return -1;
  });
  EXPECT_EQ(reader.next(), LineReader::Status::Error);
  EXPECT_EQ(reader.error(), "Connection reset by peer");
  std::string line;
  auto ended = serve(reader, [](Request&) { return json::Value(); },
                     [&line](std::string_view l) { line += l; return true; });
  EXPECT_EQ(ended, Ended::ProtocolError);
  EXPECT_EQ(line, "{\"error\":\"Connection reset by peer\",\"ok\":false}\n");
}

TEST(WireLines, ReadsAPipe) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string bytes = "{\"method\":\"m\"}\r\n\n";
  ASSERT_EQ(::write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fds[1]);
  LineReader reader = LineReader::from_fd(fds[0]);
  LineReader::Status last{};
  EXPECT_EQ(lines_of(reader, &last), (std::vector<std::string>{"{\"method\":\"m\"}", ""}));
  EXPECT_EQ(last, LineReader::Status::End);
  ::close(fds[0]);
}

std::string nested(std::size_t depth) {
  // The request object is the first level; arrays make up the rest.
  std::string params(depth - 1, '[');
  params += std::string(depth - 1, ']');
  return "{\"method\":\"m\",\"params\":" + params + "}";
}

TEST(WireRequests, ParsesOrRefusesEachLine) {
  struct Case {
    std::string line;
    const char* method;   // accepted request
    const char* id;       // its id as compact JSON
    const char* params;   // its params as compact JSON
    std::string error;    // else the protocol error (prefix for bad JSON)
  };
  const std::string bad = "bad JSON (";
  const Case cases[] = {
      {R"({"method":"engine.execute","params":{"id":"edit.undo"},"id":7})", "engine.execute", "7",
       R"({"id":"edit.undo"})", ""},
      {R"({"method":"m"})", "m", "null", "{}", ""},
      {R"({"method":"m","params":null})", "m", "null", "null", ""},
      {R"({"method":"m","id":{"a":[1,"x"]},"extra":true})", "m", R"({"a":[1,"x"]})", "{}", ""},
      {"  \t{\"method\":\"m\"}\t ", "m", "null", "{}", ""},
      {"\xE2\x80\x83{\"method\":\"m\"}\xC2\xA0", "m", "null", "{}", ""},
      {nested(128), "m", "null", nullptr, ""},
      {nested(129), nullptr, nullptr, nullptr, bad},
      {R"({"method":"m"}{"method":"m"})", nullptr, nullptr, nullptr, bad},
      {R"({"method":"m"} x)", nullptr, nullptr, nullptr, bad},
      {R"({"method":)", nullptr, nullptr, nullptr, bad},
      {"[1]", nullptr, nullptr, nullptr, not_an_object_text()},
      {"\"method\"", nullptr, nullptr, nullptr, not_an_object_text()},
      {R"({"id":1})", nullptr, nullptr, nullptr, missing_method_text()},
      {R"({"method":1})", nullptr, nullptr, nullptr, missing_method_text()},
      {R"({"method":null})", nullptr, nullptr, nullptr, missing_method_text()},
      {"{\"method\":\"\xFF\"}", nullptr, nullptr, nullptr, invalid_utf8_text()},
      {"{\"method\":\"\xED\xA0\x80\"}", nullptr, nullptr, nullptr, invalid_utf8_text()},
  };
  for (const Case& c : cases) {
    auto r = parse_request(c.line);
    if (c.method != nullptr) {
      ASSERT_TRUE(r.has_value()) << c.line << ": " << r.error();
      ASSERT_TRUE(r->has_value()) << c.line;
      EXPECT_EQ((*r)->method, c.method);
      EXPECT_EQ(json::print((*r)->id), c.id) << c.line;
      if (c.params != nullptr) {
        EXPECT_EQ(json::print((*r)->params), c.params) << c.line;
      }
    } else {
      ASSERT_FALSE(r.has_value()) << c.line;
      EXPECT_EQ(r.error().substr(0, c.error.size()), c.error) << c.line;
      if (c.error == bad) {
        EXPECT_TRUE(r.error().ends_with("); expected one JSON request object per line; closing the connection"));
        EXPECT_NE(r.error().find(" at line 1 column "), std::string::npos) << r.error();
      }
    }
  }
  for (std::string_view blank : {"", " ", "\t \t", "\r"}) {
    auto r = parse_request(blank);
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(r->has_value());
  }
}

TEST(WireReplies, CompactSortedWithTheIdEchoed) {
  auto id = json::parse(R"({"b":1,"a":"x"})");
  ASSERT_TRUE(id);
  EXPECT_EQ(success_reply(*id, json::Value(json::Value::Array{json::Value(1), json::Value("é")})),
            R"({"id":{"a":"x","b":1},"ok":true,"result":[1,"é"]})");
  EXPECT_EQ(failure_reply(json::Value(), "unknown command `x`"),
            R"({"error":"unknown command `x`","id":null,"ok":false})");
  EXPECT_EQ(protocol_error_reply(line_too_long_text()),
            R"({"error":"request line longer than 4194304 bytes; closing the connection","ok":false})");
  EXPECT_EQ(reply(json::Value(3), std::unexpected(std::string("no"))), R"({"error":"no","id":3,"ok":false})");
  auto ui = json::parse(R"({"ok":true,"result":1,"id":"theirs"})");
  ASSERT_TRUE(ui);
  EXPECT_EQ(finish_reply(*ui, json::Value(5)), R"({"id":5,"ok":true,"result":1})");
  EXPECT_EQ(finish_reply(json::Value("odd"), json::Value(5)), R"("odd")");
}

TEST(WireServe, AnswersInOrderSkipsBlankLinesAndStopsAtAProtocolError) {
  LineReader reader = reader_of(
      "{\"method\":\"echo\",\"params\":[1],\"id\":1}\n"
      "   \n"
      "\n"
      "{\"method\":\"fail\",\"id\":\"two\"}\r\n"
      "{\"method\":\"echo\"}\n"
      "[]\n"
      "{\"method\":\"echo\",\"id\":9}\n");
  std::string out;
  std::vector<std::string> methods;
  auto ended = serve(
      reader,
      [&methods](Request& r) -> std::expected<json::Value, std::string> {
        methods.push_back(r.method);
        if (r.method == "fail") return std::unexpected(std::string("it failed"));
        return r.params;
      },
      [&out](std::string_view line) { out += line; return true; });
  EXPECT_EQ(ended, Ended::ProtocolError);
  EXPECT_EQ(methods, (std::vector<std::string>{"echo", "fail", "echo"}));
  EXPECT_EQ(out,
            "{\"id\":1,\"ok\":true,\"result\":[1]}\n"
            "{\"error\":\"it failed\",\"id\":\"two\",\"ok\":false}\n"
            "{\"id\":null,\"ok\":true,\"result\":{}}\n"
            "{\"error\":\"not a control request (expected a JSON object); closing the connection\",\"ok\":false}\n");
}

TEST(WireServe, StopsWhenAReplyCannotBeWritten) {
  LineReader reader = reader_of("{\"method\":\"a\"}\n{\"method\":\"b\"}\n");
  int calls = 0;
  auto ended = serve(reader, [&calls](Request&) { ++calls; return json::Value(); },
                     [](std::string_view) { return false; });
  EXPECT_EQ(ended, Ended::WriteFailed);
  EXPECT_EQ(calls, 1);
}

// Every reply is its own jq -cS form: compact, keys in byte order, and
// escapes only where JSON needs them. jq rewrites floats with a zero
// fraction or an exponent (1.0 as 1), so the floats here are plain ones.
TEST(WireReplies, EqualTheirJqSortedCompactForm) {
  if (!osprane::testing::have_tool("jq")) GTEST_SKIP() << "jq is not installed";
  std::vector<std::string> replies;
  auto value = [](const char* text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v) << text;
    return v ? *v : json::Value();
  };
  replies.push_back(success_reply(json::Value(1), value(R"({"z":[3,-4,0.5,2.25,true,null],"a":{"y":"","b":{}}})")));
  replies.push_back(success_reply(value(R"({"k":[1,2],"a":null})"), json::Value::array()));
  replies.push_back(success_reply(json::Value("id\u00e9\u2028"), value(R"(["tab\t","nl\n","q\"","bs\\","\u0001\u001f","/"])")));
  replies.push_back(success_reply(json::Value(-9007199254740991), value(R"({"é":1,"e":2,"E":3,"~":4,"\u0000":5})")));
  replies.push_back(failure_reply(json::Value(), "command `slideshow.export` is not available right now: "
                                                 "not in this build yet (subsystem 57)"));
  replies.push_back(failure_reply(value("[\"a\",{\"b\":[]}]"), "invalid parameters for `photo.rate`: rating must be 0..5"));
  replies.push_back(protocol_error_reply(bad_json_text("trailing characters at line 1 column 15")));
  replies.push_back(protocol_error_reply(missing_method_text()));

  osprane::testing::TempDir dir;
  const auto path = dir.path() / "replies.jsonl";
  {
    std::ofstream out(path, std::ios::binary);
    for (const auto& r : replies) out << r << '\n';
  }
  int status = 0;
  std::string jq = osprane::testing::run_command("jq -cS . '" + path.string() + "'", &status);
  ASSERT_EQ(status, 0);
  std::string ours;
  for (const auto& r : replies) ours += r + "\n";
  EXPECT_EQ(jq, ours);
}

// The longest reply the driver writes without a photo in it: the command
// list, with every row's help text and disabled reason.
TEST(WireReplies, CommandListReplyEqualsItsJqForm) {
  if (!osprane::testing::have_tool("jq")) GTEST_SKIP() << "jq is not installed";
  json::Value list = json::Value::array();
  for (const cmd::CommandSpec& spec : cmd::command_specs()) {
    list.push_back(cmd::to_json(cmd::command_info(spec, cmd::AvailabilityContext{})));
  }
  const std::string line = success_reply(json::Value("commands"), std::move(list));
  osprane::testing::TempDir dir;
  const auto path = dir.path() / "commands.json";
  std::ofstream(path, std::ios::binary) << line << '\n';
  int status = 0;
  std::string jq = osprane::testing::run_command("jq -cS . '" + path.string() + "'", &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(jq, line + "\n");
  // And jq reads the same 370 ids back.
  std::string ids = osprane::testing::run_command("jq -r '.result[].id' '" + path.string() + "' | wc -l", &status);
  EXPECT_EQ(ids, "370\n");
}

}  // namespace
}  // namespace osprane::engine::wire

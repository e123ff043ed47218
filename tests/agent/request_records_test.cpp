/*
 * Feeds JSON text to the readers of a JSON-RPC request and checks what comes back.
 * read_json_rpc_request is checked for the members it fills in, for its nesting limit and for the
 * parts of its error: whether the syntax is at fault, the path of the member, and a message with
 * the line. The last test sets read_plain_json_rpc_request, which may decline a body, against
 * json::from_text, which must read whatever the plain reader takes and give an equal request.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/json_rpc_request.h"

namespace zorvane {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// A depth of 2 gives "[[]]", so the result nests exactly depth arrays.
std::string nested_arrays(int depth) {
  return std::string(static_cast<std::size_t>(depth), '[') +
         std::string(static_cast<std::size_t>(depth), ']');
}

TEST(JsonRpcRequest, ReadsOptionalMembers) {
  auto ping = agent::read_json_rpc_request(R"({"method":"ping"})");
  ASSERT_TRUE(ping) << ping.error().message;
  EXPECT_EQ(ping->jsonrpc, std::nullopt);
  EXPECT_EQ(ping->id, std::nullopt);
  EXPECT_TRUE(ping->params.is_null());

  auto full = agent::read_json_rpc_request(
      R"({"jsonrpc":"2.0","id":null,"method":"tools/call","params":{"name":"x"},"extra":[1]})");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->jsonrpc, std::optional<std::string>("2.0"));
  // An id of null reads the same as no id at all.
  EXPECT_EQ(full->id, std::nullopt);
  EXPECT_EQ(full->method, "tools/call");
  ASSERT_NE(full->params.find("name"), nullptr);

  auto numbered = agent::read_json_rpc_request(R"({"id":7,"method":"ping","params":null})");
  ASSERT_TRUE(numbered);
  EXPECT_EQ(numbered->id, std::optional<json::Value>(json::Value(7)));
}

TEST(JsonRpcRequest, NestingLimitCountsTheRequestObject) {
  // The object around params is a level too: 126 arrays make 127 levels and pass, while 127 arrays
  // make 128 and are refused as a syntax error.
  EXPECT_TRUE(
      agent::read_json_rpc_request(R"({"method":"m","params":)" + nested_arrays(126) + "}"));
  auto deep = agent::read_json_rpc_request(R"({"method":"m","params":)" + nested_arrays(127) + "}");
  ASSERT_FALSE(deep);
  EXPECT_TRUE(deep.error().syntax);
  EXPECT_THAT(deep.error().message, StartsWith("recursion limit exceeded at line 1"));
  // An unknown member is skipped however deep it nests.
  EXPECT_TRUE(
      agent::read_json_rpc_request(R"({"skip":)" + nested_arrays(200) + R"(,"method":"m"})"));
}

TEST(JsonRpcRequest, FailuresTellSyntaxShapeAndMember) {
  struct Case {
    std::string body;
    bool syntax;
    std::string path;
    std::string message_start;
  };
  // With syntax false the text is well-formed JSON that does not fit a request; with true the text
  // itself is broken or goes on after the value. Where a member has the wrong type the path names
  // it, as "method" does for the 5.
  const Case cases[] = {
      {R"({"id":1})", false, "", "missing field `method`"},
      {R"({"method":5})", false, "method", "invalid type: integer `5`, expected a string"},
      {R"({"jsonrpc":2,"method":"m"})", false, "jsonrpc",
       "invalid type: integer `2`, expected a string"},
      {R"({"method":"a","method":"b"})", false, "", "duplicate field `method`"},
      {R"([{"method":"ping"}])", false, "", ""},
      {R"({"method":"m"} {})", true, "", "trailing characters"},
      {"", true, "", "EOF while parsing a value"},
      {R"({"method":)", true, "", "EOF while parsing"},
  };
  for (const Case& c : cases) {
    auto got = agent::read_json_rpc_request(c.body);
    ASSERT_FALSE(got) << c.body;
    EXPECT_EQ(got.error().syntax, c.syntax) << c.body << ": " << got.error().message;
    EXPECT_EQ(got.error().path, c.path) << c.body;
    EXPECT_THAT(got.error().message, StartsWith(c.message_start)) << c.body;
    EXPECT_THAT(got.error().message, HasSubstr(" at line ")) << c.body;
  }
}

// The plain reader takes the usual messages and, whatever it takes, reads
// what the general reader reads: checked on a table and on every one-byte
// deletion or change of the usual message.
TEST(JsonRpcRequest, PlainReaderAgreesWithTheGeneralReader) {
  const std::string usual = R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})";
  const std::string taken[] = {
      usual,
      R"({"method":"ping"})",
      " {\t\"id\" : \"a-1\" ,\r\n\"method\":\"initialize\" , \"jsonrpc\":\"2.0\"}\n",
      R"({"id":0,"method":"tools/list"})",
      R"({"id":999999999999999999,"method":"tools/list"})",
  };
  // Being left is no verdict on the body: params or a null id are fine for the general reader. The
  // longest id taken has 18 digits, so 1000000000000000000 with 19 is left although a signed
  // 64-bit integer could hold it.
  const std::string left[] = {
      R"({"id":1,"method":"tools/call","params":{}})",
      R"({"id":null,"method":"ping"})",
      R"({"id":-1,"method":"ping"})",
      R"({"id":1.0,"method":"ping"})",
      R"({"id":01,"method":"ping"})",
      R"({"id":1e2,"method":"ping"})",
      R"({"id":1000000000000000000,"method":"ping"})",
      R"({"id":"\u0061","method":"ping"})",
      R"({"method":"ping","method":"ping"})",
      R"({"jsonrpc":null,"method":"ping"})",
      R"({"id":1})",
      R"({"method":"cafÃ©"})",
      R"({"method":"ping"} x)",
      R"({"method":"ping","x":1})",
      "{}",
  };
  // Checks one direction only: a body the plain reader declines passes without a look at the
  // general one.
  const auto agrees = [](const std::string& body) {
    auto plain = agent::read_plain_json_rpc_request(body);
    if (!plain) return;
    auto general = json::from_text<agent::JsonRpcRequest>(body);
    ASSERT_TRUE(general) << body;
    EXPECT_EQ(*plain, *general) << body;
  };
  for (const std::string& body : taken) {
    // agrees() is silent when the plain reader declines, so the taking needs a check of its own.
    EXPECT_TRUE(agent::read_plain_json_rpc_request(body)) << body;
    agrees(body);
  }
  for (const std::string& body : left) EXPECT_FALSE(agent::read_plain_json_rpc_request(body)) << body;
  for (std::size_t i = 0; i < usual.size(); ++i) {
    agrees(usual.substr(0, i) + usual.substr(i + 1));
    // Each position gets 15 replacements, among them quotes, digits, separators, a control byte
    // and a byte outside ASCII. A 9 in place of the id's 1, for one, leaves a valid request with
    // another id.
    for (char c : std::string_view("\"\\09 },:{x-.e\x80\x01")) {
      std::string changed = usual;
      changed[i] = c;
      agrees(changed);
    }
  }
  auto usual_read = agent::read_json_rpc_request(usual);
  ASSERT_TRUE(usual_read);
  EXPECT_EQ(usual_read->id, std::optional<json::Value>(json::Value(1)));
  EXPECT_EQ(usual_read->method, "tools/list");
}

}  // namespace
}  // namespace zorvane

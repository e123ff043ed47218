/*
 * Fixes how the typed getters of CommandArgs read a command's arguments and the exact error texts
 * they give. Each test builds a request by hand, with either a JSON text or a raw byte body, wraps
 * it in CommandArgs and asks for keys by name. A getter returns a value or an error, and the
 * errors compared here share the outer sentence that frame builds.
 */
#include "app/command_args.h"

#include <gtest/gtest.h>

namespace zorvane {
namespace {

handles::CommandRequest json_request(std::string name, std::string args) {
  handles::CommandRequest r;
  r.name = std::move(name);
  r.args_json = std::move(args);
  return r;
}

// Only the part after the colon differs between failures, so the tests list that part as why and
// add the rest here.
std::string frame(std::string_view key, std::string_view command, std::string_view why) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, why);
}

TEST(CommandArgs, EveryKindReadsItsValues) {
  // The numbers sit on the upper limits: 4294967295 for u32, 65535 for u16, 0 and 255 for a byte.
  // A null and an absent key both read as no value for optional kinds, and the unread key extra
  // causes no error.
  app::CommandArgs args(json_request(
      "write_preblur_frame",
      R"({"workDir":"/w","frameIndex":4294967295,"jpegBytes":[0,255],"flag":true,"port":65535,"nul":null,"extra":1})"));
  EXPECT_EQ(args.text("workDir").value(), "/w");
  EXPECT_EQ(args.u32("frameIndex").value(), 4294967295u);
  EXPECT_EQ(args.bytes("jpegBytes").value(), (std::vector<std::uint8_t>{0, 255}));
  EXPECT_EQ(args.boolean("flag").value(), true);
  EXPECT_EQ(args.optional_u16("port").value(), std::optional<std::uint16_t>(65535));
  EXPECT_EQ(args.optional_u16("nul").value(), std::nullopt);
  EXPECT_EQ(args.optional_u32("absent").value(), std::nullopt);
}

TEST(CommandArgs, FailuresAreFramed) {
  const std::string cmd = "write_preblur_frame";
  app::CommandArgs args(json_request(
      cmd,
      R"({"neg":-1,"frac":1.5,"big":4294967296,"str":"5","nul":null,"bytes":[1,256],"notlist":{},"port":65536,"b":"true"})"));
  struct Case {
    Result<std::string> got;  // the error side only matters
    std::string key, why;
  };
  // The getters return different result types, so this brings them all to one. A getter that
  // wrongly succeeds stays a success and is caught by ASSERT_FALSE below.
  auto err = [](auto r) -> Result<std::string> {
    if (r) return std::string("unexpected success");
    return fail(r.error());
  };
  const Case cases[] = {
      {err(args.text("missing")), "missing",
       "command write_preblur_frame missing required key missing"},
      {err(args.u32("neg")), "neg", "invalid value: integer `-1`, expected u32"},
      {err(args.u32("frac")), "frac", "invalid type: floating point `1.5`, expected u32"},
      {err(args.u32("big")), "big", "invalid value: integer `4294967296`, expected u32"},
      {err(args.u32("str")), "str", "invalid type: string \"5\", expected u32"},
      {err(args.text("nul")), "nul", "invalid type: null, expected a string"},
      {err(args.boolean("b")), "b", "invalid type: string \"true\", expected a boolean"},
      {err(args.bytes("bytes")), "bytes", "invalid value: integer `256`, expected u8"},
      {err(args.bytes("notlist")), "notlist", "invalid type: map, expected a sequence"},
      {err(args.optional_u16("port")), "port", "invalid value: integer `65536`, expected u16"},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.got) << c.key;
    EXPECT_EQ(c.got.error(), frame(c.key, cmd, c.why));
  }
}

TEST(CommandArgs, RawBodyHasNoKeys) {
  handles::CommandRequest r;
  r.name = "reveal_in_explorer";
  // A raw body has no keys at all, so an optional argument cannot be treated as merely absent.
  r.raw_body = std::vector<std::uint8_t>{1, 2, 3};
  app::CommandArgs args(r);
  const std::string why =
      "command reveal_in_explorer expected a value for key path but the IPC call used a bytes "
      "payload";
  EXPECT_EQ(args.text("path").error(), frame("path", "reveal_in_explorer", why));
  // Optional kinds fail too.
  EXPECT_FALSE(args.optional_u32("path"));
}

TEST(CommandArgs, PayloadThatIsNotAnObjectHasNoKeys) {
  // An array, a number, broken JSON and empty text all end in the same missing-key error. It
  // appears when a key is asked for, not when CommandArgs is built.
  for (const char* payload : {"[1,2]", "5", "not json", ""}) {
    app::CommandArgs args(json_request("delete_render_job", payload));
    EXPECT_EQ(
        args.text("jobId").error(),
        frame("jobId", "delete_render_job", "command delete_render_job missing required key jobId"))
        << payload;
  }
}

}  // namespace
}  // namespace zorvane

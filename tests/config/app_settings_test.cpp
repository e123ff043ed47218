/*
 * Covers the settings record by itself: its defaults, strict reading from JSON text or a parsed
 * value, the refusals with their messages, and writing in compact and pretty form. The reading
 * tests build their text from one shared set of members, to which a case appends its own. Reading
 * and writing are tied together at the end, where a written record must read back equal.
 */
#include "config/app_settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_home.h"

namespace zorvane {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The members are kept without braces so that doc() can add more behind them. Several values
// differ from the defaults, such as port 18000 against 17860, so a reader that ignored the text
// and returned defaults would be noticed.
constexpr std::string_view kRequired =
    R"("modelsDir":"/m","enginesDir":"/e","outputsDir":"/o","language":"en",)"
    R"("idleUnloadSecs":60,"mcpEnabled":true,"mcpPort":18000)";

// The comma is added just when there is something to append, since a trailing comma is not valid
// JSON. Extra members come last, so a repeated key in them is the second occurrence.
std::string doc(std::string_view extra = "") {
  std::string text = "{" + std::string(kRequired);
  if (!extra.empty()) text += "," + std::string(extra);
  return text + "}";
}

TEST(AppSettingsRecord, DefaultsFromKnownFolders) {
  testing::TempHome home;
  config::AppSettings s = config::default_settings();
  EXPECT_EQ(s.models_dir, home.home() / ".pellum" / "models");
  EXPECT_EQ(s.engines_dir, home.data_folder() / "engines");
  EXPECT_EQ(s.outputs_dir, home.data_folder() / "outputs" / "Zorvane AI Studio");
  EXPECT_EQ(s.language, "th");
  EXPECT_EQ(s.idle_unload_secs, 180u);
  EXPECT_EQ(s.mcp_port, 17860);
  EXPECT_FALSE(s.mcp_enabled);
  EXPECT_EQ(s.setup_completed, std::optional<bool>(false));
  EXPECT_EQ(s.last_app_version, std::nullopt);
  EXPECT_EQ(config::default_settings(), s);

  // Once the desktop's user folder file names a videos folder, the outputs default moves there
  // from the data folder. The same process asks again after the file appears, so the answer must
  // not be remembered from the earlier calls.
  std::filesystem::create_directories(home.root() / "config");
  std::ofstream(home.root() / "config" / "user-dirs.dirs") << "XDG_VIDEOS_DIR=\"$HOME/Vids\"\n";
  EXPECT_EQ(config::default_settings().outputs_dir, home.home() / "Vids" / "Zorvane AI Studio");
}

TEST(AppSettingsRecord, ReadingDefaultsAndAccepts) {
  auto only_required = config::deserialize_app_settings(doc());
  ASSERT_TRUE(only_required) << only_required.error();
  EXPECT_EQ(only_required->storyboard_cooldown_secs, 10u);
  EXPECT_EQ(only_required->gpu_load_mode, "smooth");
  EXPECT_EQ(only_required->openrouter_model, "google/gemini-3.8-flash");
  EXPECT_FALSE(only_required->live_preview);
  EXPECT_TRUE(only_required->upscale_low_vram);
  // An absent key reads as "not known", which is different from the false that default_settings()
  // gives to a fresh record.
  EXPECT_EQ(only_required->setup_completed, std::nullopt);
  EXPECT_EQ(only_required->last_app_version, std::nullopt);
  EXPECT_EQ(only_required->models_dir, "/m");
  EXPECT_EQ(only_required->mcp_port, 18000);

  struct Case {
    std::string text;
    std::function<void(const config::AppSettings&)> check;
  };
  const Case accepted[] = {
      {doc(R"("setupCompleted":null)"),
       [](auto& s) { EXPECT_EQ(s.setup_completed, std::nullopt); }},
      {doc(R"("setupCompleted":true,"lastAppVersion":"0.3.9")"),
       [](auto& s) {
         EXPECT_EQ(s.setup_completed, std::optional<bool>(true));
         EXPECT_EQ(s.last_app_version, std::optional<std::string>("0.3.9"));
       }},
      {R"({"modelsDir":"","enginesDir":"","outputsDir":"","language":"","idleUnloadSecs":0,"mcpEnabled":false,"mcpPort":65535})",
       [](auto& s) {
         EXPECT_EQ(s.models_dir, "");
         EXPECT_EQ(s.idle_unload_secs, 0u);
         // 65535 is the largest port that fits 16 bits; the refusals below use 65536, one more.
         EXPECT_EQ(s.mcp_port, 65535);
       }},
      {doc(R"("gpuLoadMode":"turbo","ModelsDir":"/x","extra":{"deep":[[[1]]]})"),
       [](auto& s) {
         // The reader does not check the mode against a list, so "turbo" passes. Keys are matched
         // with case, which makes "ModelsDir" just another unknown key, skipped like the nested
         // "extra", and "/m" stays.
         EXPECT_EQ(s.gpu_load_mode, "turbo");
         EXPECT_EQ(s.models_dir, "/m");
       }},
      {" \n" + doc() + " \r\n\t", [](auto&) {}},
  };
  for (const Case& c : accepted) {
    auto s = config::deserialize_app_settings(c.text);
    ASSERT_TRUE(s) << c.text << ": " << s.error();
    c.check(*s);
  }
}

TEST(AppSettingsRecord, ReadingRefusals) {
  struct Case {
    std::string text;
    // Compared as a prefix. The empty one, used for the byte-order mark, matches any message, so
    // that case checks the refusal and the position but not the wording.
    std::string error_start;
  };
  // One fault per text. For example, the first 40 characters of doc() end inside the key
  // "outputsDir", after the two bytes /e and a comma, so the parser meets the end of input in the
  // middle of a string.
  const Case refused[] = {
      {doc(R"("livePreview":null)"), "invalid type: null, expected a boolean"},
      {R"({"modelsDir":"/m","enginesDir":"/e","outputsDir":"/o","language":"en","idleUnloadSecs":60,"mcpEnabled":true,"mcpPort":65536})",
       "invalid value: integer `65536`, expected u16"},
      {R"({"modelsDir":"/m","enginesDir":"/e","outputsDir":"/o","language":"en","idleUnloadSecs":60,"mcpEnabled":true,"mcpPort":-1})",
       "invalid value: integer `-1`, expected u16"},
      {R"({"modelsDir":"/m","enginesDir":"/e","outputsDir":"/o","language":"en","idleUnloadSecs":60,"mcpEnabled":true,"mcpPort":17860.0})",
       "invalid type: floating point `17860"},
      {R"({"ModelsDir":"/m","enginesDir":"/e","outputsDir":"/o","language":"en","idleUnloadSecs":60,"mcpEnabled":true,"mcpPort":1})",
       "missing field `modelsDir`"},
      {R"({"modelsDir":"/m","outputsDir":"/o","language":"en","idleUnloadSecs":60,"mcpEnabled":true})",
       "missing field `enginesDir`"},
      {doc(R"("language":"th")"), "duplicate field `language`"},
      {"\xEF\xBB\xBF" + doc(), ""},
      {doc() + "{}", "trailing characters"},
      {doc().substr(0, 40), "EOF while parsing"},
      {R"("settings")", "invalid type: string \"settings\", expected struct AppSettings"},
      {R"({"modelsDir":5})", "invalid type: integer `5`, expected path string"},
  };
  for (const Case& c : refused) {
    auto s = config::deserialize_app_settings(c.text);
    ASSERT_FALSE(s) << c.text;
    EXPECT_THAT(s.error(), StartsWith(c.error_start)) << c.text;
    // Errors from reading text carry a position after the message, which is why the table above
    // compares beginnings.
    EXPECT_THAT(s.error(), HasSubstr(" at line ")) << c.text;
  }
}

TEST(AppSettingsRecord, ValueReaderHasNoPosition) {
  // A parsed value no longer knows where it stood in the text, so the message here is compared
  // whole, without a position. The first missing field is the one reported.
  auto value = json::parse(R"({"modelsDir":"/m"})");
  ASSERT_TRUE(value);
  auto s = config::app_settings_from_value(*value);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "missing field `enginesDir`");
}

TEST(AppSettingsRecord, WrittenFormsKeepKeyOrder) {
  // A plain record has its scalar defaults but none of the folder defaults, and its setup state is
  // not known. That is why the expected text has language "th" but null for setupCompleted.
  config::AppSettings s;
  s.models_dir = "/models";
  s.engines_dir = "/engines";
  s.outputs_dir = "/out \"q\"";
  s.gpu_load_mode = "turbo";
  EXPECT_EQ(
      config::write_app_settings_json(s).value(),
      R"({"modelsDir":"/models","enginesDir":"/engines","outputsDir":"/out \"q\"","language":"th",)"
      R"("idleUnloadSecs":180,"storyboardCooldownSecs":10,"gpuLoadMode":"turbo",)"
      R"("openrouterModel":"google/gemini-3.8-flash","mcpEnabled":false,"mcpPort":17860,)"
      R"("livePreview":false,"upscaleLowVram":true,"setupCompleted":null,"lastAppVersion":null})");
  auto pretty = config::write_app_settings_pretty(s).value();
  EXPECT_THAT(pretty,
              StartsWith("{\n  \"modelsDir\": \"/models\",\n  \"enginesDir\": \"/engines\",\n"));
  EXPECT_THAT(pretty, HasSubstr("\n  \"setupCompleted\": null,\n  \"lastAppVersion\": null\n}"));
  // The pretty form ends at the closing brace, without a final newline.
  EXPECT_NE(pretty.back(), '\n');
  EXPECT_EQ(config::deserialize_app_settings(pretty).value(), s);

  auto value = config::app_settings_to_value(s).value();
  ASSERT_TRUE(value.is_object());
  // The two null members count as well: unknown values are written as null and not left out.
  EXPECT_EQ(value.as_object().size(), 14u);
  EXPECT_EQ(config::app_settings_from_value(value).value(), s);
}

TEST(AppSettingsRecord, NonUtf8FolderCannotBeWritten) {
  config::AppSettings s;
  // Byte 0xff cannot occur in UTF-8. A POSIX path may hold it but JSON text may not, so all three
  // writers must return an error.
  s.models_dir = std::string("/m\xff");
  for (auto result : {config::write_app_settings_json(s), config::write_app_settings_pretty(s)}) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "path contains invalid UTF-8 characters");
  }
  EXPECT_FALSE(config::app_settings_to_value(s));
}

}  // namespace
}  // namespace zorvane

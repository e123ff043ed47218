// The headless command runner answers a recorded session as the window would.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "json/json.h"
#include "support/temp_home.h"

namespace zorvane {
namespace {

std::vector<json::Value> run_session(const testing::TempHome& home, const std::string& input) {
  const auto in = home.root() / "in.jsonl";
  const auto out = home.root() / "out.jsonl";
  std::ofstream(in) << input;
  const std::string command = std::string(ZORVANE_BINARY_DIR) +
                              "/tools/command-runner/command-runner < '" + in.string() + "' > '" +
                              out.string() + "'";
  EXPECT_EQ(std::system(command.c_str()), 0);
  std::ifstream lines(out);
  std::vector<json::Value> values;
  std::string line;
  while (std::getline(lines, line)) {
    auto v = json::parse(line);
    EXPECT_TRUE(v) << line;
    if (v) values.push_back(*v);
  }
  return values;
}

TEST(CommandRunner, AnswersARecordedSession) {
  testing::TempHome home;
  const std::string session =
      "{\"id\":1,\"cmd\":\"get_settings\"}\n"
      "{\"id\":\"two\",\"cmd\":\"Get_settings\",\"args\":{}}\n"
      "\n"
      "{\"id\":3,\"cmd\":\"update_settings\",\"args\":{\"newSettings\":{\"modelsDir\":\"/ignored\","
      "\"enginesDir\":\"/e\",\"outputsDir\":\"/o\",\"language\":\"en\",\"idleUnloadSecs\":9,"
      "\"mcpEnabled\":false,\"mcpPort\":17861}}}\n"
      "{\"id\":4,\"cmd\":\"update_settings\",\"raw\":\"eHl6\"}\n"
      "this is not json\n"
      "{\"id\":[5],\"cmd\":\"cancel_models_relocation\"}\n";
  std::vector<json::Value> lines = run_session(home, session);

  std::map<std::string, json::Value> by_id;
  for (const auto& v : lines) {
    const json::Value* id = v.find("id");
    ASSERT_NE(id, nullptr) << json::write_compact(v);
    by_id[json::write_compact(*id)] = v;
  }
  ASSERT_EQ(by_id.size(), 6u);

  const json::Value* settings = by_id["1"].find("ok");
  ASSERT_NE(settings, nullptr);
  EXPECT_EQ(settings->find("language")->as_string(), "th");
  EXPECT_EQ(settings->find("lastAppVersion")->as_string(), ZORVANE_APP_VERSION);

  EXPECT_EQ(by_id["\"two\""].find("err")->as_string(), "Command Get_settings not found");

  const json::Value* updated = by_id["3"].find("ok");
  ASSERT_NE(updated, nullptr) << json::write_compact(by_id["3"]);
  EXPECT_EQ(updated->find("language")->as_string(), "en");
  EXPECT_EQ(updated->find("modelsDir")->as_string(), settings->find("modelsDir")->as_string());

  EXPECT_EQ(by_id["4"].find("err")->as_string(),
            "invalid args `newSettings` for command `update_settings`: command update_settings "
            "expected a value for key newSettings but the IPC call used a bytes payload");
  EXPECT_TRUE(by_id["null"].find("err") != nullptr);  // the line that is not JSON
  EXPECT_TRUE(by_id["[5]"].find("ok")->is_null());

  // The session's change is on disk for the next one.
  lines = run_session(home, "{\"id\":1,\"cmd\":\"get_settings\"}\n");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].find("ok")->find("idleUnloadSecs")->as_u64(), std::optional<std::uint64_t>(9));
}

}  // namespace
}  // namespace zorvane

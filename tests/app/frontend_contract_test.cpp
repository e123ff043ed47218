// The contract between the front end and the back end, read from the front
// end's own sources: every command backend.ts calls is a command of the
// back end, and every key a record type of types.ts names is a key the back
// end writes for that record (its json::Record field list).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>

#include "agent/agent_records.h"
#include "app/command_table.h"
#include "config/app_settings.h"
#include "downloads/download_progress.h"
#include "engine/engine_result_records.h"
#include "engine/manager.h"
#include "engine/pellum_doctor.h"
#include "engine/preview_frame.h"
#include "handles/work_gate.h"
#include "models/licenses.h"
#include "models/local_files.h"
#include "models/resolver.h"
#include "queue/job_record.h"
#include "queue/submit_input.h"
#include "queue/upscale_rules.h"
#include "system/drives.h"
#include "system/hardware_assessment.h"
#include "system/render_budget.h"
#include "system/telemetry.h"
#include "updater/app_update.h"

namespace zorvane {
namespace {

std::string frontend_file(const std::string& relative) {
  std::ifstream in(std::string(ZORVANE_SOURCE_DIR) + "/frontend/src/" + relative);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The command names of invoke("name", ...) and invokeRaw("name", ...).
std::set<std::string> invoked_commands(const std::string& source) {
  static const std::regex call(R"re(\binvoke(?:Raw)?\s*(?:<[^()]*?>)?\(\s*"([^"]+)")re");
  std::set<std::string> names;
  for (std::sregex_iterator it(source.begin(), source.end(), call), end; it != end; ++it)
    names.insert((*it)[1]);
  return names;
}

// The top-level keys of each `export interface Name { ... }`; nested object
// types and index signatures are not keys of the record itself.
std::map<std::string, std::set<std::string>> interface_keys(const std::string& source) {
  static const std::regex head(R"(^export interface (\w+)[^{]*\{\s*$)");
  static const std::regex key(R"(^\s*(\w+)\??\s*:)");
  std::map<std::string, std::set<std::string>> out;
  std::istringstream lines(source);
  std::string line, current;
  int depth = 0;
  std::smatch m;
  while (std::getline(lines, line)) {
    if (current.empty()) {
      if (std::regex_match(line, m, head)) current = m[1], depth = 1, out[current];
      continue;
    }
    if (depth == 1 && std::regex_search(line, m, key)) out[current].insert(m[1]);
    for (char c : line) depth += c == '{' ? 1 : c == '}' ? -1 : 0;
    if (depth <= 0) current.clear();
  }
  return out;
}

template <class T>
std::set<std::string> written_keys() {
  std::set<std::string> keys;
  std::apply([&](const auto&... field) { (keys.insert(std::string(field.key)), ...); },
             json::Record<T>::fields);
  return keys;
}

// Each record type of the front end with the back end's record it reads.
const std::map<std::string, std::set<std::string>>& back_end_records() {
  static const std::map<std::string, std::set<std::string>> records = {
      {"AppSettings", written_keys<config::AppSettings>()},
      {"LiveTelemetry", written_keys<system::LiveTelemetry>()},
      {"HardwareIssue", written_keys<system::PreflightIssue>()},
      {"HardwareReport", written_keys<system::HardwareReport>()},
      {"RenderBudgetRequest", written_keys<system::RenderBudgetRequest>()},
      {"RenderBudgetVerdict", written_keys<system::RenderBudgetVerdict>()},
      {"EngineStatus", written_keys<engine::EngineStatus>()},
      {"PostUpdateEnginePlan", written_keys<engine::PostUpdateEnginePlan>()},
      {"DoctorReport", written_keys<engine::DoctorReport>()},
      {"ModelEntryStatus", written_keys<models::ModelEntryStatus>()},
      {"FeatureReadiness", written_keys<models::FeatureReadiness>()},
      {"ModelsOverview", written_keys<models::ModelsOverview>()},
      {"DownloadProgress", written_keys<downloads::DownloadProgress>()},
      {"LicenseStatus", written_keys<models::LicenseStatus>()},
      {"LocalFileEntry", written_keys<models::LocalFileEntry>()},
      {"SubmitRenderInput", written_keys<queue::SubmitRenderInput>()},
      {"RenderJobRecord", written_keys<queue::RenderJobRecord>()},
      {"PreviewFrame", written_keys<engine::PreviewFrame>()},
      {"JobLogLine", written_keys<queue::JobLogLine>()},
      {"UpscaleAvailability", written_keys<queue::UpscaleAvailability>()},
      {"BusyEntry", written_keys<handles::BusyReason>()},
      {"DriveInfo", written_keys<system::DriveInfo>()},
      {"StorageChoices", written_keys<system::StorageChoices>()},
      {"PreblurFrames", written_keys<engine::PreblurFrames>()},
      {"AgentServerStatus", written_keys<agent::AgentServerStatus>()},
      {"AppUpdateStatus", written_keys<updater::AppUpdateStatus>()},
  };
  return records;
}

TEST(FrontendContract, EveryCommandTheFrontEndCallsIsDeclaredOnceInTheBackEnd) {
  std::map<std::string_view, int> declared;
  for (const app::CommandSpec& spec : app::command_table()) ++declared[spec.name];
  for (const auto& [name, count] : declared) EXPECT_EQ(count, 1) << name << " is declared twice";
  EXPECT_EQ(app::find_command_spec("Get_settings"), nullptr);  // exact names only

  const std::set<std::string> called = invoked_commands(frontend_file("lib/backend.ts"));
  ASSERT_GT(called.size(), 40u) << "backend.ts could not be read or its calls not found";
  for (const std::string& name : called) {
    if (name.starts_with("shell:")) continue;  // answered by the window itself
    EXPECT_NE(app::find_command_spec(name), nullptr) << "backend.ts calls " << name;
  }
}

// Keys types.ts declares that no screen reads from the record and the back
// end does not write: to go from types.ts, and from here with them.
const std::map<std::string, std::set<std::string>> kDeclaredButUnread = {};

TEST(FrontendContract, RecordKeysTheFrontEndReadsAreKeysTheBackEndWrites) {
  const auto interfaces = interface_keys(frontend_file("lib/types.ts"));
  for (auto [type, keys] : back_end_records()) {
    if (auto unread = kDeclaredButUnread.find(type); unread != kDeclaredButUnread.end())
      keys.insert(unread->second.begin(), unread->second.end());
    const auto found = interfaces.find(type);
    if (found == interfaces.end()) {
      ADD_FAILURE() << "types.ts has no interface " << type;
      continue;
    }
    for (const std::string& k : found->second)
      EXPECT_TRUE(keys.contains(k)) << type << "." << k << " is not written by the back end";
  }
}

}  // namespace
}  // namespace zorvane

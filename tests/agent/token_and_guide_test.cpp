// The API token (form, storage, preview, comparison) and the prompting
// guide's modes.

#include <gmock/gmock.h>

#include "agent/agent_token.h"
#include "agent/prompting_guide.h"
#include "agent/request_log.h"
#include "platform/memory_credential_store.h"
#include "platform/uuid.h"

namespace zorvane::testing {
namespace {

using agent::kAgentTokenUser;
using platform::kCredentialService;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;

TEST(AgentToken, HasThePrefixAndTwoVersion4Uuids) {
  const std::string token = agent::create_agent_token(platform::system_uuid_source());
  EXPECT_THAT(token, MatchesRegex("qn_[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}"
                                  "[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}"));
  EXPECT_NE(token, agent::create_agent_token(platform::system_uuid_source()));
}

TEST(AgentToken, LoadedTrimmedOrCreatedAndStored) {
  auto& uuids = platform::system_uuid_source();
  platform::MemoryCredentialStore store;
  store.put(kCredentialService, kAgentTokenUser, "  qn_kept \n");
  EXPECT_EQ(agent::load_or_create_agent_token(&store, uuids), "qn_kept");
  EXPECT_EQ(store.get(kCredentialService, kAgentTokenUser), "  qn_kept \n");  // not rewritten

  store.put(kCredentialService, kAgentTokenUser, "   ");
  const std::string fresh = agent::load_or_create_agent_token(&store, uuids);
  EXPECT_EQ(fresh.size(), 67u);
  EXPECT_EQ(store.get(kCredentialService, kAgentTokenUser), fresh);

  platform::MemoryCredentialStore broken;
  broken.fail_open("no session bus");
  EXPECT_EQ(agent::load_or_create_agent_token(&broken, uuids).size(), 67u);
}

TEST(AgentToken, PreviewCountsCharactersNotBytes) {
  const std::string bullets = "••••••••";
  EXPECT_EQ(agent::preview_agent_token("abcdefghijkl"), bullets);
  EXPECT_EQ(agent::preview_agent_token("abcdefghijklm"), "abcdefg" + bullets + "jklm");
  EXPECT_EQ(agent::preview_agent_token("ééééééééééééé"), "ééééééé" + bullets + "éééé");
  EXPECT_EQ(agent::preview_agent_token(""), bullets);
}

TEST(AgentToken, ComparisonNeedsEqualLengthAndBytes) {
  EXPECT_TRUE(agent::tokens_match("qn_abc", "qn_abc"));
  EXPECT_FALSE(agent::tokens_match("qn_abd", "qn_abc"));
  EXPECT_FALSE(agent::tokens_match("qn_abcd", "qn_abc"));
  EXPECT_FALSE(agent::tokens_match("", "qn_abc"));
  EXPECT_FALSE(agent::tokens_match(std::string_view("qn_a\0c", 6), "qn_abc"));
}

std::vector<std::string> keys_of(const json::Value& v) {
  std::vector<std::string> keys;
  for (const auto& [key, _] : v.as_object()) keys.push_back(key);
  return keys;
}

TEST(AgentToken, ACellIsReadAfreshOnceChangedAndNeverThroughAnother) {
  // One thread reading two cells in turn, before and after a change: the
  // copy a thread keeps is never the other cell's or an older one.
  agent::TokenCell first("qn_first");
  agent::TokenCell second("qn_second");
  const auto read = [](const agent::TokenCell& cell) {
    return cell.with([](std::string_view token) { return std::string(token); });
  };
  EXPECT_EQ(read(first), "qn_first");
  EXPECT_EQ(read(second), "qn_second");
  first.set("qn_renewed");
  EXPECT_EQ(read(first), "qn_renewed");
  EXPECT_EQ(read(second), "qn_second");
  EXPECT_EQ(read(first), "qn_renewed");
}

TEST(PromptingGuide, ModesGiveTheirPieces) {
  const std::vector<std::string> whole = {
      "mode",        "officialSources", "photorealismAndNeverList", "sixSectionSchema",
      "speechRules", "templates"};
  for (const char* mode : {"all", "", "Ref2va", "ref2va ", "anything"}) {
    const json::Value guide = agent::build_prompting_guide(mode);
    EXPECT_EQ(keys_of(guide), whole) << mode;
    EXPECT_EQ(guide.find("mode")->as_string(), "all");
  }
  const json::Value all = agent::build_prompting_guide("all");
  EXPECT_THAT(keys_of(*all.find("templates")),
              ElementsAre("fl2va", "h3_image", "ideogram", "ref2va", "swap"));
  EXPECT_EQ(all.find("officialSources")->as_array().size(), 4u);

  for (const char* mode : {"ref2va", "fl2va", "h3_image", "swap"}) {
    const json::Value guide = agent::build_prompting_guide(mode);
    EXPECT_EQ(guide.find("mode")->as_string(), mode);
    EXPECT_NE(guide.find("sixSectionSchema"), nullptr);
    EXPECT_EQ(guide.find("template")->as_string(), all.find("templates")->find(mode)->as_string());
  }
  const json::Value ideogram = agent::build_prompting_guide("ideogram");
  EXPECT_THAT(keys_of(ideogram), ElementsAre("license", "mode", "officialSources", "template"));
  EXPECT_EQ(ideogram.find("officialSources")->as_array().size(), 2u);

  const std::string ref2va = all.find("templates")->find("ref2va")->as_string();
  EXPECT_THAT(ref2va, ::testing::StartsWith("subject_definitions:"));
  EXPECT_THAT(ref2va, ::testing::EndsWith("non_diegetic_music: N/A"));
}

}  // namespace
}  // namespace zorvane::testing

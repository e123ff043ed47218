// The API token (form, storage, preview, comparison) and the prompting
// guide's modes.

#include <gmock/gmock.h>

#include <map>
#include <thread>
#include <vector>

#include "agent/agent_token.h"
#include "agent/prompting_guide.h"
#include "agent/request_log.h"
#include "platform/memory_credential_store.h"
#include "platform/uuid.h"
#include "support/fixed_clock.h"
#include "support/sequence_uuid_source.h"

namespace zorvane::testing {
namespace {

using agent::kAgentTokenUser;
using platform::kCredentialService;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;

TEST(AgentToken, HasThePrefixAndTwoVersion4Uuids) {
  const std::string token = agent::create_agent_token(platform::system_uuid_source());
  // Each uuid is 32 hex digits without dashes: 12, the version digit 4, 3 more, a variant digit
  // from 8 to b, and 15. With the prefix that makes 3 + 32 + 32 = 67 characters, the size checked
  // further down.
  EXPECT_THAT(token, MatchesRegex("qn_[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}"
                                  "[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}"));
  EXPECT_NE(token, agent::create_agent_token(platform::system_uuid_source()));
}

TEST(AgentToken, LoadedTrimmedOrCreatedAndStored) {
  auto& uuids = platform::system_uuid_source();
  platform::MemoryCredentialStore store;
  // A stored token with blanks around it comes back trimmed, and the candidate passed in is
  // dropped.
  store.put(kCredentialService, kAgentTokenUser, "  qn_kept \n");
  EXPECT_EQ(agent::load_or_create_agent_token(&store, agent::create_agent_token(uuids)).token,
            "qn_kept");
  EXPECT_EQ(store.get(kCredentialService, kAgentTokenUser), "  qn_kept \n");  // not rewritten

  // Blanks alone count as no token, so the candidate is returned and replaces them in the store.
  store.put(kCredentialService, kAgentTokenUser, "   ");
  const std::string fresh =
      agent::load_or_create_agent_token(&store, agent::create_agent_token(uuids)).token;
  EXPECT_EQ(fresh.size(), 67u);
  EXPECT_EQ(store.get(kCredentialService, kAgentTokenUser), fresh);

  platform::MemoryCredentialStore broken;
  broken.fail_open("no session bus");
  EXPECT_EQ(
      agent::load_or_create_agent_token(&broken, agent::create_agent_token(uuids)).token.size(),
      67u);
}

TEST(AgentToken, PreviewCountsCharactersNotBytes) {
  const std::string bullets = "••••••••";
  // Twelve characters are hidden whole; thirteen show the first seven and the last four, which
  // hides only h and i.
  EXPECT_EQ(agent::preview_agent_token("abcdefghijkl"), bullets);
  EXPECT_EQ(agent::preview_agent_token("abcdefghijklm"), "abcdefg" + bullets + "jklm");
  // Each é takes two bytes in UTF-8, so a cut after seven bytes would split the fourth one.
  EXPECT_EQ(agent::preview_agent_token("ééééééééééééé"), "ééééééé" + bullets + "éééé");
  EXPECT_EQ(agent::preview_agent_token(""), bullets);
}

TEST(AgentToken, ComparisonNeedsEqualLengthAndBytes) {
  EXPECT_TRUE(agent::tokens_match("qn_abc", "qn_abc"));
  EXPECT_FALSE(agent::tokens_match("qn_abd", "qn_abc"));
  EXPECT_FALSE(agent::tokens_match("qn_abcd", "qn_abc"));
  EXPECT_FALSE(agent::tokens_match("", "qn_abc"));
  // The explicit length keeps the zero byte and the c after it. Both sides are then six bytes
  // long, and only the comparison of bytes can tell them apart.
  EXPECT_FALSE(agent::tokens_match(std::string_view("qn_a\0c", 6), "qn_abc"));
  // A token of whole words and a tail: a difference anywhere counts.
  const std::string token = "qn_0123456789abcdef4123456789abcdef0123456789abcdef4123456789abcdef";
  // For a comparison in words of eight bytes, 7 and 8 lie on either side of the first boundary,
  // and 66, the last index of the 67 bytes, lies in the tail of three that starts at 64.
  for (std::size_t at :
       {std::size_t{0}, std::size_t{7}, std::size_t{8}, std::size_t{33}, token.size() - 1}) {
    std::string other = token;
    other[at] ^= 1;
    EXPECT_FALSE(agent::tokens_match(other, token)) << at;
  }
  EXPECT_TRUE(agent::tokens_match(std::string(token), token));
}

// Gives the keys in the order the object yields them. The callers compare that order too, which is
// why their expected lists stand in alphabetical order.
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

// Threads record into shards of their own; a read merges them back into
// the order of recording, and the count stays exact under many at once.
TEST(RequestLog, EntriesFromManyThreadsKeepTheOrderOfRecording) {
  FixedClock clock;
  SequenceUuidSource uuids{1};
  agent::RequestLog log(clock, uuids);
  const auto record_on_new_thread = [&](std::string action) {
    // The join ends each thread before the next begins, which fixes the order although every entry
    // comes from a thread of its own.
    std::thread([&] { log.record("MCP", action, 200, true, "ok"); }).join();
  };
  for (int i = 0; i < 60; ++i) record_on_new_thread("one after another " + std::to_string(i));
  auto entries = log.entries();
  // Of the 60 recorded only the newest 50 are returned, newest first: index 0 holds number 59 and
  // index 49 holds number 10.
  ASSERT_EQ(entries.size(), 50u);
  for (std::size_t i = 0; i < entries.size(); ++i)
    EXPECT_EQ(entries[i].action, "one after another " + std::to_string(59 - i)) << i;

  constexpr int kThreads = 12, kEach = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i)
        log.record("REST", std::to_string(t) + " " + std::to_string(i), 200, true, "ok");
    });
  }
  for (auto& thread : threads) thread.join();
  // The count covers entries no longer returned too: 60 + 12 * 500 = 6060.
  EXPECT_EQ(log.count(), 60u + kThreads * kEach);
  entries = log.entries();
  ASSERT_EQ(entries.size(), 50u);
  // Each thread's entries appear newest first and are its last ones.
  std::map<int, int> last_seen;
  // An action such as "3 499" splits at the blank into thread 3 and step 499; the next entry of
  // thread 3 must then be step 498. The earlier actions, which do not start with a number, are out
  // of the 50 by now because 6000 newer ones followed.
  for (const auto& e : entries) {
    const int t = std::stoi(e.action);
    const int i = std::stoi(e.action.substr(e.action.find(' ') + 1));
    if (auto seen = last_seen.find(t); seen != last_seen.end()) {
      EXPECT_EQ(i, seen->second - 1) << e.action;
    } else {
      EXPECT_EQ(i, kEach - 1) << e.action;
    }
    last_seen[t] = i;
  }
}

// An entry's id is made when it is first read and then kept; entries read
// for the first time together get theirs oldest first.
TEST(RequestLog, AnEntryKeepsTheIdItWasFirstReadWith) {
  FixedClock clock;
  SequenceUuidSource uuids{1};
  agent::RequestLog log(clock, uuids);
  log.record("MCP", "first", 200, true, "ok");
  log.record("MCP", "second", 200, true, "ok");
  const auto before = log.entries();
  ASSERT_EQ(before.size(), 2u);
  // Both get their ids in this first read. The older entry draws the first id although it stands
  // last, and the newer one the second.
  EXPECT_EQ(before[0].id, SequenceUuidSource::nth(2));
  EXPECT_EQ(before[1].id, SequenceUuidSource::nth(1));
  std::thread([&] { log.record("REST", "third", 200, true, "ok"); }).join();
  const auto after = log.entries();
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[0].action, "third");
  EXPECT_EQ(after[0].id, SequenceUuidSource::nth(3));
  EXPECT_EQ(after[1].id, before[0].id);
  EXPECT_EQ(after[2].id, before[1].id);
}

TEST(PromptingGuide, ModesGiveTheirPieces) {
  const std::vector<std::string> whole = {
      "mode",        "officialSources", "photorealismAndNeverList", "sixSectionSchema",
      "speechRules", "templates"};
  // Mode names must match exactly: a capital letter or a trailing blank gives the whole guide,
  // which then calls itself "all".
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
    // A single mode carries its text under "template", and it must equal the entry of that name
    // under "templates" in the whole guide.
    EXPECT_EQ(guide.find("template")->as_string(), all.find("templates")->find(mode)->as_string());
  }
  const json::Value ideogram = agent::build_prompting_guide("ideogram");
  // The ideogram guide differs in shape: it has a license, no sixSectionSchema, and two sources
  // where the whole guide has four.
  EXPECT_THAT(keys_of(ideogram), ElementsAre("license", "mode", "officialSources", "template"));
  EXPECT_EQ(ideogram.find("officialSources")->as_array().size(), 2u);

  const std::string ref2va = all.find("templates")->find("ref2va")->as_string();
  EXPECT_THAT(ref2va, ::testing::StartsWith("subject_definitions:"));
  EXPECT_THAT(ref2va, ::testing::EndsWith("non_diegetic_music: N/A"));
}

}  // namespace
}  // namespace zorvane::testing

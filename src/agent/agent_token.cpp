#include "agent/agent_token.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "base/trim.h"

namespace zorvane::agent {
namespace {

std::string simple_uuid(platform::UuidSource& uuids) {
  std::string text = uuids.new_v4();
  std::erase(text, '-');
  return text;
}

// Start of each UTF-8 encoded character (bytes that are not continuation
// bytes), so the preview never cuts a character in two.
std::vector<std::size_t> character_starts(std::string_view text) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
  }
  return starts;
}

}  // namespace

std::string create_agent_token(platform::UuidSource& uuids) {
  return "qn_" + simple_uuid(uuids) + simple_uuid(uuids);
}

LoadedToken load_or_create_agent_token(platform::CredentialStore* store, std::string fresh) {
  if (store == nullptr) return {std::move(fresh), TokenStorage::unsaved};
  auto entry = store->open(platform::kCredentialService, kAgentTokenUser);
  if (!entry) return {std::move(fresh), TokenStorage::unsaved};
  if (auto stored = (*entry)->read(); stored && *stored) {
    std::string token(base::trim_whitespace(**stored));
    if (!token.empty()) return {std::move(token), TokenStorage::stored};
  }
  const bool kept = (*entry)->write(fresh).has_value();
  return {std::move(fresh), kept ? TokenStorage::stored : TokenStorage::unsaved};
}

std::string_view token_storage_name(TokenStorage storage) {
  switch (storage) {
    case TokenStorage::pending:
      return "pending";
    case TokenStorage::stored:
      return "stored";
    case TokenStorage::unsaved:
      break;
  }
  return "unsaved";
}

std::string preview_agent_token(std::string_view token) {
  static constexpr std::string_view kBullets = "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022";
  const std::vector<std::size_t> starts = character_starts(token);
  if (starts.size() <= 12) return std::string(kBullets);
  const std::size_t head_end = starts[7];
  const std::size_t tail_start = starts[starts.size() - 4];
  return std::string(token.substr(0, head_end)) + std::string(kBullets) +
         std::string(token.substr(tail_start));
}

bool tokens_match(std::string_view presented, std::string_view stored) {
  if (presented.size() != stored.size()) return false;
  // Every byte pair is combined into one accumulator, eight at a time. The
  // empty asm hides the accumulator from the optimiser, which then cannot
  // turn the loop into an early-exit comparison such as memcmp.
  const char* a = presented.data();
  const char* b = stored.data();
  const std::size_t size = presented.size();
  std::uint64_t difference = 0;
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t x = 0, y = 0;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    difference |= x ^ y;
    asm volatile("" : "+r"(difference));
  }
  for (; i < size; ++i) {
    difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    asm volatile("" : "+r"(difference));
  }
  return difference == 0;
}

}  // namespace zorvane::agent

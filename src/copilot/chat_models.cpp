/*
 * Turns the service's JSON model listing into an ordered list of models that take both pictures
 * and text and answer in text alone. usable_chat_models drives the work: it reads each listed
 * model, drops those is_usable_chat_model refuses, and sorts the rest by preference_rank, then
 * age, then id. One built-in table serves twice, giving the rank of known ids and standing in as
 * the whole list when the answer yields nothing usable. Nothing is kept between calls.
 */
#include "copilot/chat_models.h"

#include <algorithm>
#include <array>

#include "base/ascii.h"

namespace zorvane::copilot {

namespace {

struct BuiltInModel {
  std::string_view id;
  std::string_view name;
  std::uint64_t context_length;
  std::string_view pricing_prompt;
  std::uint64_t created;
};

// Row order matters: a row's index is its rank, so moving a row reorders the sorted list as well
// as the built-in one. The array size must match the rows, since a larger one would add entries
// with empty ids.
constexpr std::array<BuiltInModel, 17> kRecommended = {{
    {"google/gemini-3.8-flash", "Google: Gemini 3.8 Flash (Recommended — Fast Vision)", 1048576,
     "0.000000825", 1788500000},
    {"google/gemini-4-hydrogen", "Google: Gemini 4 Hydrogen (Fast Workhorse Vision)", 1048576,
     "0.0000015", 1794506460},
    {"google/gemini-4-carbon", "Google: Gemini 4 Carbon (Flagship Vision)", 1048576, "0.000004",
     1794326871},
    {"minimax/minimax-m4", "MiniMax: MiniMax M4 (Flagship Native Multimodal)", 1000000, "0.0000008",
     1796311489},
    {"minimax/minimax-m3.1-flash", "MiniMax: MiniMax M3.1 Flash (Ultra-Low Cost)", 1048576,
     "0.000000075", 1792379569},
    {"qwen/qwen4-35b-a3b", "Qwen: Qwen4 35B A3B (Ultra-Low Cost Vision)", 1048576, "0.00000006",
     1796350868},
    {"qwen/qwen4-max", "Qwen: Qwen4 Max (Flagship Vision)", 1000000, "0.000001425", 1794795526},
    {"openai/gpt-6-luna", "OpenAI: GPT-6 Luna (Fast & Low Cost)", 1050000, "0.0000001", 1790100786},
    {"openai/gpt-6.2-sol", "OpenAI: GPT-6.2 Sol (Balanced High-Detail Vision)", 1050000, "0.000002",
     1794938371},
    {"anthropic/claude-haiku-5.5", "Anthropic: Claude Haiku 5.5 (Fast & Clean Prompt Craft)",
     1000000, "0.0000001", 1791397883},
    {"anthropic/claude-sonnet-5.5", "Anthropic: Claude Sonnet 5.5 (Top Structured Prompt Craft)",
     1000000, "0.000002", 1790618686},
    {"x-ai/grok-4.7", "xAI: Grok 4.7 (Direct Flagship Vision)", 500000, "0.000002", 1789900000},
    {"z-ai/glm-5.4", "Z.ai: GLM 5.4 (Native Multimodal Vision)", 1048576, "0.0000014", 1796186836},
    {"google/gemma-4-31b-it:free", "Google: Gemma 4 31B (Free — Best Free Vision)", 262144, "0",
     1785000000},
    {"nvidia/nemotron-3.5-super-vl:free", "NVIDIA: Nemotron 3.5 Super VL (Free)", 1000000, "0",
     1792076662},
    {"google/gemma-4-26b-a4b-it:free", "Google: Gemma 4 26B A4B (Free — Fast MoE)", 262144, "0",
     1785000000},
    {"meta/muse-ember-1.1:free", "Meta: Muse Ember 1.1 (Free)", 1048576, "0", 1796741635},
}};

// Matched only at the end of an id. ":free" is not among them, so the free variants in the table
// above can also come through from a listing.
constexpr std::array<std::string_view, 6> kVariantSuffixes = {":batch",    ":tee",   ":exacto",
                                                              ":extended", ":nitro", ":floor"};

// Image makers, safety filters, embeddings, speech and single-purpose tools.
constexpr std::array<std::string_view, 28> kNotChatWords = {
    "flux",        "imagen",    "dall-e",     "midjourney",   "seedream", "riverflow",
    "nano-banana", "recraft",   "ideogram",   "gpt-image",    "-image",   "image-preview",
    "guard",       "safeguard", "moderation", "embed",        "rerank",   "whisper",
    "transcribe",  "tts",       "lyria",      "ocr",          "legal",    "cyber",
    "router",      "summarize", "extract",    "deep-research"};

bool contains(std::span<const std::string> list, std::string_view item) {
  return std::ranges::find(list, item) != list.end();
}

// An absent or non-array value gives an empty list, which is_usable_chat_model then refuses; items
// that are not strings are skipped without rejecting the model.
std::vector<std::string> string_members(const json::Value* array) {
  std::vector<std::string> out;
  if (array == nullptr || !array->is_array()) return out;
  for (const json::Value& item : array->as_array())
    if (item.is_string()) out.push_back(item.as_string());
  return out;
}

const json::Value* member(const json::Value& object, std::string_view outer,
                          std::string_view inner) {
  const json::Value* first = object.find(outer);
  return first == nullptr ? nullptr : first->find(inner);
}

// A non-negative integer; fractions and negative numbers count as absent.
std::optional<std::uint64_t> whole_number(const json::Value* v) {
  if (v == nullptr || !v->is_integer()) return std::nullopt;
  return v->as_u64();
}

// Holds the sort keys beside the entry. A `created` of 0 stands for an unknown time, while the
// entry's own field is then left unset.
struct Candidate {
  ChatModelEntry entry;
  std::uint32_t rank = 999;
  std::uint64_t created = 0;
};

}  // namespace

// The rows are returned in table order and do not pass through is_usable_chat_model.
std::vector<ChatModelEntry> recommended_chat_models() {
  std::vector<ChatModelEntry> out;
  out.reserve(kRecommended.size());
  for (const BuiltInModel& m : kRecommended)
    out.push_back({std::string(m.id), std::string(m.name), m.context_length,
                   std::string(m.pricing_prompt), m.created});
  return out;
}

// The match is exact and case-sensitive: "google/gemini-4-carbon" is the third row and gets 2,
// while an id outside the table gets 999. The table must stay shorter than that for known models
// to sort first.
std::uint32_t preference_rank(std::string_view id) {
  for (std::size_t i = 0; i < kRecommended.size(); ++i)
    if (kRecommended[i].id == id) return static_cast<std::uint32_t>(i);
  return 999;
}

bool is_usable_chat_model(std::string_view id, std::span<const std::string> input_modalities,
                          std::span<const std::string> output_modalities) {
  if (!contains(input_modalities, "image") || !contains(input_modalities, "text")) return false;
  if (output_modalities.empty() || !contains(output_modalities, "text")) return false;
  // Text output is not enough: a model that answers with text and images is refused too.
  for (std::string_view media : {"image", "video", "audio"})
    if (contains(output_modalities, media)) return false;
  // The prefixes, suffixes and words compared below are all lower-case, so the id is folded once
  // first.
  const std::string lower = base::ascii_lower(id);
  if (lower.starts_with("~") || lower.starts_with("openrouter/")) return false;
  for (std::string_view suffix : kVariantSuffixes)
    if (lower.ends_with(suffix)) return false;
  // A word counts anywhere in the id, even inside a longer one: "embed" also refuses an id
  // containing "embedding". A new short word can therefore shut out unrelated models.
  for (std::string_view word : kNotChatWords)
    if (lower.find(word) != std::string::npos) return false;
  return true;
}

std::vector<ChatModelEntry> usable_chat_models(const json::Value& answer) {
  const json::Value* data = answer.find("data");
  // An answer without a "data" array, such as an error document, gives the built-in list instead
  // of an empty one.
  if (data == nullptr || !data->is_array()) return recommended_chat_models();
  std::vector<Candidate> kept;
  for (const json::Value& model : data->as_array()) {
    const json::Value* id = model.find("id");
    // The id is the one field a model cannot do without; a missing name, price, length or time
    // only leaves a gap or a substitute.
    if (id == nullptr || !id->is_string()) continue;
    const auto inputs = string_members(member(model, "architecture", "input_modalities"));
    const auto outputs = string_members(member(model, "architecture", "output_modalities"));
    if (!is_usable_chat_model(id->as_string(), inputs, outputs)) continue;
    Candidate c;
    c.entry.id = id->as_string();
    const json::Value* name = model.find("name");
    // The id stands in for a missing name, so it has to be set before this line.
    c.entry.name = name != nullptr && name->is_string() ? name->as_string() : c.entry.id;
    c.entry.context_length = whole_number(model.find("context_length"));
    const json::Value* price = member(model, "pricing", "prompt");
    if (price != nullptr && price->is_string()) c.entry.pricing_prompt = price->as_string();
    c.created = whole_number(model.find("created")).value_or(0);
    if (c.created != 0) c.entry.created = c.created;
    c.rank = preference_rank(c.entry.id);
    kept.push_back(std::move(c));
  }
  // Also reached when models were listed but the filter refused every one.
  if (kept.empty()) return recommended_chat_models();
  // Rank decides first, then the newer model, then the id. A model of rank 2 precedes one of rank
  // 999 however new that is; of two at 999 created at 100 and 200, the one at 200 comes first, and
  // one without a time comes after both. Repeated ids are not merged.
  std::ranges::stable_sort(kept, [](const Candidate& a, const Candidate& b) {
    if (a.rank != b.rank) return a.rank < b.rank;
    if (a.created != b.created) return a.created > b.created;
    return a.entry.id < b.entry.id;
  });
  std::vector<ChatModelEntry> out;
  out.reserve(kept.size());
  for (Candidate& c : kept) out.push_back(std::move(c.entry));
  return out;
}

}  // namespace zorvane::copilot

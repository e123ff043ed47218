/*
 * Turns a JSON request into a queued render job in three steps: a reader fills a
 * SubmitRenderInput, a check compares the named files with the mode, and a submission copies
 * settings and catalogue and calls the queue. The first step that fails ends the request with its
 * text, so nothing reaches the queue before reading and checking have passed. The two video
 * readers share one body that branches on the mode, and the image reader has its own defaults. The
 * small argument readers return an empty optional for an absent field, which leaves the choice of
 * default to the caller.
 */
#include "agent/render_requests.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/ascii.h"
#include "base/trim.h"
#include "platform/media_type.h"
#include "queue/render_rules.h"
#include "queue/submission.h"

namespace zorvane::agent {
namespace {

using queue::SubmitRenderInput;

// The smallest side the engine renders; a smaller one would silently
// become this.
constexpr std::uint32_t kLeastSide = 64;

// The member under `key`, or under `alias` only when `key` is absent.
const json::Value* member(const json::Value& request, std::string_view key,
                          std::string_view alias) {
  // Presence decides, not usability: a null under `key` still hides the alias. With "durationSecs"
  // null and "duration_secs" 8, the number reader sees the null and the video default of 5
  // applies.
  if (const json::Value* found = request.find(key)) return found;
  return alias.empty() ? nullptr : request.find(alias);
}

// A number too large for its field is refused: cut to fit, it would ask
// for something else than was sent.
std::string out_of_range(std::string_view key, const json::Value& v, std::string_view range) {
  return (fmt::format("Field '{}' is out of range: {} ({})", key, json::write_compact(v), range));
}

// A value that is present must be what the field holds: a default in its
// place would render something else than was asked for. Null counts as
// absent, as in every record.
std::string wrong_shape(std::string_view key, const json::Value& v, std::string_view shape) {
  return fmt::format("Field '{}' must be {}: {}", key, shape, json::write_compact(v));
}

// The whole number a JSON number stands for, also when it is written with
// a fraction or exponent (1e5, 7.0); none for 512.5 and for any other type.
std::optional<long double> whole_number(const json::Value& v) {
  // Integers are taken as integers first, so only a value held as a double reaches the fraction
  // test below.
  if (const auto u = v.as_u64()) return static_cast<long double>(*u);
  if (const auto i = v.as_i64()) return static_cast<long double>(*i);
  if (!v.is_double()) return std::nullopt;
  const double d = *v.as_f64();
  // The finite test is needed beside the truncation test: infinity equals its own truncation and
  // would otherwise pass as whole.
  if (!std::isfinite(d) || std::trunc(d) != d) return std::nullopt;
  return static_cast<long double>(d);
}

// Absent or null: none. Otherwise a whole number from `least` to 2^32 - 1.
Result<std::optional<std::uint32_t>> u32_arg(const json::Value& request, std::string_view key,
                                             std::uint32_t least, std::string_view alias = {}) {
  const json::Value* v = member(request, key, alias);
  // Success without a value, not a refusal; callers rely on the difference when they add
  // `value_or` after ZTRY.
  if (v == nullptr || v->is_null()) return std::nullopt;
  constexpr auto kMost = std::numeric_limits<std::uint32_t>::max();
  const std::optional<long double> n = whole_number(*v);
  // Tested before the lower bound so that a huge number gets the range text: steps 5000000000 is
  // refused here, while 0, 2.5 or "20" falls through to the shape text below.
  if (n && *n > kMost) return fail(out_of_range(key, *v, "at most 4294967295"));
  if (!n || *n < least)
    return fail(wrong_shape(key, *v, fmt::format("a whole number from {} to {}", least, kMost)));
  // Both bounds have been tested and the value is whole, so the cast loses nothing: 1e3 becomes
  // 1000.
  return std::optional<std::uint32_t>(static_cast<std::uint32_t>(*n));
}

Result<std::optional<std::int64_t>> i64_arg(const json::Value& request, std::string_view key) {
  const json::Value* v = request.find(key);
  if (v == nullptr || v->is_null()) return std::nullopt;
  // The direct integer path keeps every digit of a large seed, whatever precision long double has
  // on the platform. Only values such as 1e5, or integers beyond the signed range, go on to the
  // tests below.
  if (const auto i = v->as_i64()) return std::optional<std::int64_t>(*i);
  const std::optional<long double> n = whole_number(*v);
  // 2^63 is the first value beyond the range; every double below it that
  // is whole converts exactly.
  constexpr long double kBeyond = 9223372036854775808.0L;
  // The upper test includes equality and the lower one does not, because -2^63 fits the field and
  // 2^63 does not. The cast at the end depends on this, as converting a value outside the range is
  // undefined.
  if (n && (*n >= kBeyond || *n < -kBeyond))
    return fail(out_of_range(key, *v, "at most 9223372036854775807"));
  if (!n)
    return fail(
        wrong_shape(key, *v, "a whole number from -9223372036854775808 to 9223372036854775807"));
  return std::optional<std::int64_t>(static_cast<std::int64_t>(*n));
}

Result<std::optional<float>> f32_arg(const json::Value& request, std::string_view key) {
  const json::Value* v = request.find(key);
  if (v == nullptr || v->is_null()) return std::nullopt;
  // Written as "not greater than 0" so that a NaN, for which every comparison is false, is refused
  // along with zero and negatives.
  if (!v->is_number() || !(*v->as_f64() > 0))
    return fail(wrong_shape(key, *v, "a number greater than 0"));
  // Beyond a float's range it is infinite (which the request rules refuse),
  // as the record readers convert.
  const double d = *v->as_f64();
  // Tested before the cast, since converting a double beyond float's range is undefined. A cfg of
  // 1e39 therefore becomes infinity here.
  if (d > std::numeric_limits<float>::max()) return std::numeric_limits<float>::infinity();
  return std::optional<float>(static_cast<float>(d));
}

// Unlike the number readers this one never refuses: "true" as text or 1 counts as absent.
std::optional<bool> bool_arg(const json::Value& request, std::string_view key) {
  const json::Value* v = request.find(key);
  if (v == nullptr || !v->is_bool()) return std::nullopt;
  return v->as_bool();
}

Result<std::string> required_prompt(const json::Value& request) {
  // The text reader gives none for an absent, null, non-text or blank prompt alike, so all four
  // get the same refusal.
  auto prompt = json_string_arg(request, "prompt");
  if (!prompt) return fail("Missing required field 'prompt'");
  return std::move(*prompt);
}

// What every kind reads alike, in the readers' order up to "loras".
Status read_common(const json::Value& request, SubmitRenderInput& input) {
  // ZTRY leaves at the first failure, so the order of these reads decides which field a refusal
  // names. With both seed and cfg wrong, the text is about seed.
  input.prompt_neg = json_string_arg(request, "promptNeg", "prompt_neg");
  input.seed = ZTRY(i64_arg(request, "seed"));
  input.sampler = json_string_arg(request, "sampler");
  input.steps = ZTRY(u32_arg(request, "steps", 1));
  input.cfg = ZTRY(f32_arg(request, "cfg"));
  input.loras = json_string_list(request.find("loras"));
  input.source = std::string(queue::kAgentJobSource);
  input.pro_mode_override = false;
  return {};
}

Result<SubmitRenderInput> read_video_request(const json::Value& request, queue::StudioMode mode) {
  SubmitRenderInput input;
  input.mode = mode;
  // The prompt is read first, then the sides and the duration, then the common fields; a request
  // with no prompt and a bad width is told about the prompt.
  input.prompt = ZTRY(required_prompt(request));
  input.width = ZTRY(u32_arg(request, "width", kLeastSide)).value_or(768);
  input.height = ZTRY(u32_arg(request, "height", kLeastSide)).value_or(448);
  input.duration_secs = ZTRY(u32_arg(request, "durationSecs", 1, "duration_secs")).value_or(5);
  ZTRY_VOID(read_common(request, input));
  // Only the inputs of the chosen mode are read. A "firstFrame" sent with a ref2va request, or
  // "refs" with an fl2va one, is ignored without a refusal.
  if (mode == queue::StudioMode::ref2va) {
    input.refs = json_string_list(request.find("refs"));
  } else {
    input.first_frame = json_string_arg(request, "firstFrame", "first_frame");
    input.last_frame = json_string_arg(request, "lastFrame", "last_frame");
  }
  // Any non-blank text is passed on as it stands; this reader does not compare it with a list of
  // known modes.
  input.audio_mode = json_string_arg(request, "audioMode", "audio_mode").value_or("generate");
  input.audio_file = json_string_arg(request, "audioFile", "audio_file");
  input.quality_preset =
      json_string_arg(request, "qualityPreset", "quality_preset").value_or("turbo");
  return input;
}

// The lower-cased extension of the last path component, without the dot.
std::string extension_of(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  // A dot at the start of the name is not an extension: "/a/.safetensors" gives an empty one,
  // while "/a.b/Clip.MP3" gives "mp3". Cutting at the last slash first keeps a dot in a folder
  // name from counting.
  if (dot == std::string_view::npos || dot == 0) return {};
  return base::ascii_lower(name.substr(dot + 1));
}

bool one_of(std::string_view extension, std::initializer_list<std::string_view> allowed) {
  return std::ranges::find(allowed, extension) != allowed.end();
}

bool is_picture(std::string_view path) {
  return platform::media_kind(path) == platform::MediaKind::image;
}

}  // namespace

// Tests references, then frames, LoRAs and the audio file, and returns the first mismatch.
// Trimming serves the test only: `input` is const, so the texts go on to the queue with their
// spaces, and blank ones pass.
Status check_agent_input_kinds(const queue::SubmitRenderInput& input) {
  const bool videos_allowed = input.mode == queue::StudioMode::ref2va;
  for (const std::string& ref : input.refs) {
    const std::string_view path = base::trim_whitespace(ref);
    if (path.empty() || is_picture(path)) continue;
    if (videos_allowed && platform::media_kind(path) == platform::MediaKind::video) continue;
    if (videos_allowed)
      return fail(
          fmt::format("A reference must be a picture or a video (png, jpg, jpeg, webp, mp4, mov, "
                      "mkv, webm): {}",
                      path));
    return fail(fmt::format("A reference must be a picture (png, jpg, jpeg, webp): {}", path));
  }
  // Pointers into `input` avoid copying the texts; hence the double dereference below, once for
  // the pointer and once for the optional.
  const std::pair<std::string_view, const std::optional<std::string>*> frames[] = {
      {"first", &input.first_frame}, {"last", &input.last_frame}};
  for (const auto& [which, frame] : frames) {
    if (!*frame) continue;
    const std::string_view path = base::trim_whitespace(**frame);
    if (!path.empty() && !is_picture(path))
      return fail(
          fmt::format("The {} frame must be a picture (png, jpg, jpeg, webp): {}", which, path));
  }
  for (const std::string& spec : input.loras) {
    // Character-swap entries are exempt from the extension test.
    if (base::is_blank(spec) || queue::is_character_swap_lora(spec)) continue;
    const std::string_view trimmed = base::trim_whitespace(spec);
    // The part from the first colon on must go before the extension is taken. For
    // "style.safetensors:0.8" the last dot would otherwise give "8" and the file would be refused.
    // Without a colon, `find` returns npos and the whole text is kept.
    const std::string_view file = trimmed.substr(0, trimmed.find(':'));
    if (extension_of(file) != "safetensors")
      return fail(fmt::format("A LoRA must be a .safetensors file: {}", file));
  }
  if (input.audio_file) {
    const std::string_view path = base::trim_whitespace(*input.audio_file);
    if (!path.empty() &&
        !one_of(extension_of(path), {"mp3", "wav", "m4a", "aac", "ogg", "flac", "opus"}))
      return fail(fmt::format(
          "The audio file must be a sound file (mp3, wav, m4a, aac, ogg, flac, opus): {}", path));
  }
  return {};
}

std::optional<std::string> json_string_arg(const json::Value& request, std::string_view key,
                                           std::string_view alias) {
  const json::Value* v = member(request, key, alias);
  // A value of the wrong type ends as none even when the alias holds a usable text, because
  // `member` has already settled on `key`.
  if (v == nullptr || !v->is_string()) return std::nullopt;
  const std::string_view text = base::trim_whitespace(v->as_string());
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

std::vector<std::string> json_string_list(const json::Value* value) {
  std::vector<std::string> out;
  // `find` gives a null pointer for a missing key, so callers can pass its result straight in.
  if (value == nullptr || !value->is_array()) return out;
  for (const json::Value& item : value->as_array()) {
    // Other elements are dropped and the rest close up: ["a.png", 3, "b.png"] gives two entries.
    // Blank texts stay in the list.
    if (item.is_string()) out.push_back(item.as_string());
  }
  return out;
}

Result<SubmitRenderInput> read_fl2va_request(const json::Value& request) {
  return read_video_request(request, queue::StudioMode::fl2va);
}

Result<SubmitRenderInput> read_ref2va_request(const json::Value& request) {
  return read_video_request(request, queue::StudioMode::ref2va);
}

Result<SubmitRenderInput> read_image_request(const json::Value& request) {
  SubmitRenderInput input;
  input.mode = queue::StudioMode::h3_image;
  input.prompt = ZTRY(required_prompt(request));
  // Names are compared exactly, so "H3" is refused. For "h3", or no model at all, `image_model`
  // stays as the input was created.
  if (auto model = json_string_arg(request, "model", "imageModel")) {
    if (*model == "ideogram46") {
      input.image_model = "ideogram46";
    } else if (*model != "h3") {
      return fail(fmt::format("Unknown image model '{}': use 'h3' or 'ideogram46'.", *model));
    }
  }
  input.width = ZTRY(u32_arg(request, "width", kLeastSide)).value_or(1024);
  input.height = ZTRY(u32_arg(request, "height", kLeastSide)).value_or(1024);
  // Fixed for a picture; a "durationSecs" in the request is not read.
  input.duration_secs = 1;
  ZTRY_VOID(read_common(request, input));
  input.refs = json_string_list(request.find("refs"));
  input.audio_mode = "none";
  // Left empty when absent, where the video reader fills in "turbo".
  input.quality_preset = json_string_arg(request, "qualityPreset", "quality_preset");
  input.snapback = bool_arg(request, "snapback");
  return input;
}

Result<queue::RenderJobRecord> submit_agent_render_job(const AgentRequestState& state,
                                                       SubmitRenderInput input) {
  const AgentServices& s = state.services;
  // Declared outside the block so that the copy outlives the locks, which are released at the
  // closing brace. The queue call below thus runs without this function holding either one.
  queue::SettingsCatalogSnapshot snapshot;
  {
    // Code that takes both locks must keep this order, settings before catalogue, or two threads
    // could each wait for the other. A lock that fails ends the request with its error.
    auto settings = ZTRY(s.settings->lock());
    auto catalog = ZTRY(s.catalog->lock());
    snapshot = queue::SettingsCatalogSnapshot{
        .engines_dir = settings->engines_dir,
        .models_dir = settings->models_dir,
        .outputs_dir = settings->outputs_dir,
        .gpu_load_mode = settings->gpu_load_mode,
        .catalog = *catalog,
        .live_preview = settings->live_preview,
        .upscale_low_vram = settings->upscale_low_vram,
    };
  }
  queue::SubmissionServices services;
  services.slot = s.engine_slot;
  services.app = s.app;
  services.clock = s.clock;
  services.uuids = s.uuids;
  return queue::submit_agent_render_job_impl(*s.queue, std::move(input), snapshot, services,
                                             state.sinks);
}

Result<queue::RenderJobRecord> parse_fl2va_request(const AgentRequestState& state,
                                                   const json::Value& request) {
  SubmitRenderInput input = ZTRY(read_fl2va_request(request));
  // Must come before the submission, which moves `input` away.
  ZTRY_VOID(check_agent_input_kinds(input));
  return submit_agent_render_job(state, std::move(input));
}

Result<queue::RenderJobRecord> parse_ref2va_request(const AgentRequestState& state,
                                                    const json::Value& request) {
  SubmitRenderInput input = ZTRY(read_ref2va_request(request));
  // The mode set by the reader is ref2va, so videos pass as references here.
  ZTRY_VOID(check_agent_input_kinds(input));
  return submit_agent_render_job(state, std::move(input));
}

Result<queue::RenderJobRecord> parse_image_request(const AgentRequestState& state,
                                                   const json::Value& request) {
  SubmitRenderInput input = ZTRY(read_image_request(request));
  // With the image mode a video reference is refused; the frames and the audio file are not set by
  // this reader, so those tests have nothing to look at.
  ZTRY_VOID(check_agent_input_kinds(input));
  return submit_agent_render_job(state, std::move(input));
}

}  // namespace zorvane::agent

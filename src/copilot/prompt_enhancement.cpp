/*
 * Runs one prompt enhancement from the stored key to the cleaned reply. The key and the address
 * are checked first, then the media is prepared, the messages are built from what was really
 * prepared, and the request is sent. The reply passes through three stages: extracting its text,
 * removing a code fence, and checking that it is neither empty nor too long. The helpers keep no
 * state, so the message, body and answer steps can each be called alone with plain values.
 */
#include "copilot/prompt_enhancement.h"

#include <algorithm>
#include <chrono>
#include <exception>

#include <fmt/format.h>

#include "base/exception_text.h"
#include "base/trim.h"
#include "base/utf8.h"
#include "copilot/api_key.h"
#include "copilot/chat_service.h"
#include "copilot/system_prompts.h"
#include "net/http_client.h"
#include "net/url_parts.h"

namespace zorvane::copilot {

namespace {

constexpr std::string_view kFence = "```";

json::Value text_part(std::string text) {
  return json::Object{{"type", "text"}, {"text", std::move(text)}};
}

// The chat-completions format wants the URL wrapped in an object of its own, not given as a bare
// string.
json::Value picture_part(const std::string& url) {
  return json::Object{{"type", "image_url"}, {"image_url", json::Object{{"url", url}}}};
}

// The most of a service's own text that an error shows, in characters.
constexpr std::size_t kShownServiceText = 240;

// The message of an error answer: error.message when the body is JSON that
// has it, else the body; either cut to its first 240 characters, so a
// service cannot fill the screen (or the memory) with one message.
std::string error_message(std::string_view body) {
  // A body that is not JSON, such as a proxy's HTML page, or one whose message is not a string,
  // falls through to the raw body below.
  if (auto parsed = json::parse(body)) {
    const json::Value* error = parsed->find("error");
    const json::Value* message = error ? error->find("message") : nullptr;
    if (message != nullptr && message->is_string())
      return std::string(base::first_code_points(message->as_string(), kShownServiceText));
  }
  return std::string(base::first_code_points(body, kShownServiceText));
}

// The prompt (and the key) go only where the user's address says: a
// redirect may change the path, nothing else. Another port of the same
// host is another service.
bool same_origin(const std::optional<net::UrlOrigin>& from, std::string_view next) {
  const auto to = net::url_origin(next);
  return from && to && *from == *to;
}

// Counts the bytes that do not have the UTF-8 continuation form 10xxxxxx, so each character counts
// once. A Thai letter stored as E0 B8 81 has one lead byte and two continuation bytes and adds 1,
// not 3. This relies on valid UTF-8 input.
std::size_t code_points(std::string_view text) {
  return static_cast<std::size_t>(std::ranges::count_if(
      text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

// Collects the lines first and joins them at the end, so optional lines leave no gaps. The system
// prompts refer to these values, for example to the audio mode "generate" or "file" and to the
// clip duration, so the wording here and there must stay in step. The counts must be those of the
// prepared media.
std::string build_copilot_user_message(const EnhancePromptRequest& request, std::size_t images,
                                       std::size_t frames) {
  std::vector<std::string> lines;
  lines.push_back("Mode: " + request.task_kind);
  lines.push_back(fmt::format("Target clip duration: {} seconds",
                              std::max<std::uint32_t>(request.duration_secs, 1)));
  // Only an absent mode becomes "generate"; an empty string is passed on as it is.
  lines.push_back("Audio mode: " + request.audio_mode.value_or("generate"));
  lines.push_back(fmt::format("Attached media: {} reference image(s), {} sampled video frame(s).",
                              images, frames));
  if (request.swap_preset) lines.push_back("Swap preset: " + *request.swap_preset);
  if (request.use_blurred_guide) lines.push_back("Blurred guide with face landmarks: ON");
  const std::string_view idea = base::trim_whitespace(request.user_prompt);
  if (!idea.empty()) {
    lines.push_back("User idea / current prompt:\n" + std::string(idea));
  } else {
    lines.push_back(
        "User instruction: (none provided — infer the best natural MiniMax-H3 prompt directly "
        "from the attached visual media.)");
  }
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

// Drops the whole first line of a fenced reply, because the fence may carry a language tag.
// "```text\nA cat\n```" becomes "A cat\n```", then "A cat\n", then "A cat". A missing closing
// fence is tolerated, and text that does not begin with a fence is only trimmed.
std::string strip_code_fences(std::string_view text) {
  std::string_view s = base::trim_whitespace(text);
  if (s.size() > 2 && s.starts_with(kFence)) {
    const std::size_t line_end = s.find('\n');
    if (line_end != std::string_view::npos) s.remove_prefix(line_end + 1);
    s = base::trim_whitespace(s);
    if (s.ends_with(kFence)) s.remove_suffix(kFence.size());
    s = base::trim_whitespace(s);
  }
  return std::string(s);
}

// The user message is a list of parts: the text first, then a caption before each picture, so that
// the model can connect a tag such as <Picture 1> with the image that follows it. Two pictures and
// three frames give 1 + 4 + 6 = 11 parts.
json::Value build_enhance_body(std::string_view model, std::string_view system_prompt,
                               std::string_view user_message, const CopilotMedia& media) {
  json::Array parts;
  parts.push_back(text_part(std::string(user_message)));
  for (const CopilotAttachment& picture : media.pictures) {
    parts.push_back(text_part("Reference Image " + picture.label + ":"));
    parts.push_back(picture_part(picture.url));
  }
  for (const CopilotAttachment& frame : media.frames) {
    parts.push_back(text_part("Source Video " + frame.label + ":"));
    parts.push_back(picture_part(frame.url));
  }
  json::Array messages;
  messages.push_back(json::Object{{"role", "system"}, {"content", std::string(system_prompt)}});
  messages.push_back(json::Object{{"role", "user"}, {"content", std::move(parts)}});
  return json::Object{
      {"model", std::string(model)}, {"temperature", 0.4}, {"messages", std::move(messages)}};
}

// Accepts both forms of message content: one string, or a list of parts whose texts are joined by
// line breaks. Success can still carry an empty string, which the caller has to reject after
// cleaning.
Result<std::string> read_enhance_answer(long status, std::string_view body) {
  if (status < 200 || status > 299)
    return fail(
        fmt::format("OpenRouter error ({}): {}", net::status_text(status), error_message(body)));
  auto answer = json::parse(body);
  if (!answer) return fail("Invalid OpenRouter JSON response: " + answer.error());
  constexpr std::string_view kEmpty = "OpenRouter returned an empty prompt response";
  const json::Value* choices = answer->find("choices");
  // The emptiness test must come before front() below, which is undefined on an empty array. Only
  // the first choice is read.
  if (choices == nullptr || !choices->is_array() || choices->as_array().empty())
    return fail(std::string(kEmpty));
  const json::Value* message = choices->as_array().front().find("message");
  const json::Value* content = message ? message->find("content") : nullptr;
  if (content != nullptr && content->is_string()) return content->as_string();
  if (content == nullptr || !content->is_array()) return fail(std::string(kEmpty));
  std::string joined;
  // A flag rather than joined.empty(), because a first text that is itself empty still counts: ""
  // and "a" give "\na".
  bool first = true;
  for (const json::Value& part : content->as_array()) {
    const json::Value* text = part.find("text");
    if (text == nullptr || !text->is_string()) continue;
    if (!first) joined += '\n';
    joined += text->as_string();
    first = false;
  }
  return joined;
}

Result<EnhancePromptResult> request_prompt_enhancement(const EnhanceOptions& options,
                                                       const EnhancePromptRequest& request) {
  using namespace std::chrono_literals;
  // No credential store is treated like a store without a key. This comes before the media
  // preparation, so a missing key costs no ffmpeg run.
  const std::optional<std::string> key =
      options.credentials ? load_openrouter_api_key(*options.credentials) : std::nullopt;
  if (!key) return fail(std::string(kMissingKeyMessage));
  net::Request post{.method = "POST", .url = chat_service_url(kCompletionsPath)};
  if (auto allowed = check_key_transport(post.url); !allowed)
    return fail("OpenRouter request failed: " + allowed.error());

  std::string model = options.default_model;
  // A blank override counts as none and leaves the default model in place.
  if (request.model_override) {
    const std::string_view chosen = base::trim_whitespace(*request.model_override);
    if (!chosen.empty()) model = std::string(chosen);
  }

  CopilotMedia media;
  // prepare_media can be replaced by the caller and may throw anything; even an empty
  // std::function, which throws std::bad_function_call, ends as an ordinary failure here.
  try {
    media =
        options.prepare_media({.image_paths = request.image_paths,
                               .image_labels = request.image_labels,
                               .ffmpeg = options.ffmpeg,
                               .video_path = request.video_path,
                               .duration_hint = std::max<std::uint32_t>(request.duration_secs, 1)});
  } catch (...) {
    return fail("Vision media prep failed: " + base::current_exception_text("unknown error"));
  }

  const std::string system_prompt = select_copilot_system_prompt(request);
  const std::string user_message =
      build_copilot_user_message(request, media.pictures.size(), media.frames.size());
  post.headers = chat_headers(key);
  post.body = json::write_compact(build_enhance_body(model, system_prompt, user_message, media));
  post.content_type = "application/json";
  post.max_body_bytes = kMaxAnswerBytes;

  const std::optional<net::UrlOrigin> origin = net::url_origin(post.url);
  bool redirect_refused = false;
  // Captures locals by reference, which is sound because send() finishes before they go out of
  // scope.
  post.on_redirect = [&](const std::string& next) {
    redirect_refused = !same_origin(origin, next);
    return !redirect_refused;
  };

  const net::Client client({.total_timeout = 90s});
  auto reply = client.send(post);
  // Tested before the reply, so that a refused redirect gets its own message whatever send()
  // returned for it.
  if (redirect_refused)
    return fail(
        "OpenRouter request failed: the chat service redirected the request to another host, "
        "port or scheme, which is not followed");
  if (!reply) {
    if (reply.error().kind == net::Failure::too_large)
      return fail("Failed reading OpenRouter response: " + describe_failure(reply.error()));
    return fail("OpenRouter request failed: " + describe_failure(reply.error()));
  }
  // Invalid bytes are replaced before parsing, so one bad byte does not reach the parser, the
  // error text or the character count.
  const std::string body = base::lossy_utf8(reply->body);
  const std::string content = ZTRY(read_enhance_answer(reply->status, body));
  std::string cleaned = strip_code_fences(content);
  if (cleaned.empty()) return fail("Enhanced prompt was empty");
  if (const std::size_t length = code_points(cleaned); length > kLongestEnhancedPrompt)
    return fail(fmt::format(
        "The enhanced prompt is too long: {} characters, where a prompt can have at most {}. "
        "Try again, or ask for a shorter prompt.",
        length, kLongestEnhancedPrompt));
  // Reports the model that was asked for, not one named in the answer. The strings can be moved
  // because this is their last use.
  return EnhancePromptResult{std::move(cleaned), std::move(model), media.pictures.size(),
                             media.frames.size()};
}

}  // namespace zorvane::copilot

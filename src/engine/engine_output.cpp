/*
 * Turns raw engine bytes into trimmed lines, and lines into a stage with a percentage. The
 * reader's state machine collects bytes in a buffer and hands each finished line to its sink;
 * finish() must follow the last feed() or an unterminated line is lost. The parser tries its forms
 * in a fixed order and the first match wins, so moving a test changes results. Loading spans 4 to
 * 14, prompt encoding is 16, steps run up to 90 and decoding is 92. RunProgress adds the memory
 * between lines that the parser lacks.
 */
#include "engine/engine_output.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "base/trim.h"
#include "base/utf8.h"

namespace zorvane::engine {

EngineLineReader::EngineLineReader(LineSink on_line) : on_line_(std::move(on_line)) {
  buffer_.reserve(256);
}

void EngineLineReader::feed(std::string_view bytes) {
  for (const char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    switch (state_) {
      case State::Ground:
        // A line a carriage return ended waits for the next byte: a line
        // feed makes it an ordinary line, anything else a redraw.
        if (b == 0x0A) {
          flush_line(false);
        } else if (b == 0x0D) {
          // A second carriage return delivers the waiting line; the buffer is then empty, so
          // nothing is left pending.
          if (cr_pending_) flush_line(true);
          cr_pending_ = !buffer_.empty();
        } else {
          // The waiting line must go out before this byte is stored, or the two would join:
          // "10%\r20%\n" gives "10%" as a redraw, then "20%".
          if (cr_pending_) flush_line(true);
          if (b == 0x1B) {
            state_ = State::Escape;
          } else if (b == 0x09 || b > 0x1F) {
            // Bytes above 0x7F are kept as they come; a character split between chunks is whole
            // again when the line is decoded.
            buffer_.push_back(ch);
          }
        }
        break;
      case State::Escape:
        // After any other byte the escape is over, and that byte is dropped with it.
        state_ = b == '['   ? State::Csi
                 : b == ']' ? State::Osc
                 : b == '_' ? State::Apc
                            : State::Ground;
        break;
      case State::Csi:
        // Parameters lie below 0x40, so "ESC[31m" ends at the "m".
        if (b >= 0x40 && b <= 0x7E) state_ = State::Ground;
        break;
      case State::Osc:
        // An OSC string ends at BEL or at ESC followed by a backslash; the APC state below accepts
        // only the latter.
        if (b == 0x07)
          state_ = State::Ground;
        else if (b == 0x1B)
          state_ = State::OscEscape;
        break;
      case State::OscEscape:
        // An ESC without the backslash belongs to the string, which goes on.
        state_ = b == '\\' ? State::Ground : State::Osc;
        break;
      case State::Apc:
        if (b == 0x1B) state_ = State::ApcEscape;
        break;
      case State::ApcEscape:
        state_ = b == '\\' ? State::Ground : State::Apc;
        break;
    }
  }
  // Not held past the chunk: its progress is news now. (A line feed in the
  // next chunk then finds nothing to end.)
  if (cr_pending_) flush_line(true);
}

void EngineLineReader::finish() {
  // Never a redraw here, since feed() leaves no carriage return pending.
  flush_line(false);
  // A sequence cut off by the end of the stream is abandoned.
  state_ = State::Ground;
}

void EngineLineReader::flush_line(bool redraw) {
  cr_pending_ = false;
  if (buffer_.empty()) return;
  // Nearly every line is valid UTF-8: then the text is taken as it is.
  std::string repaired;
  // `text` may come to view `repaired`, which therefore has to outlive the sink call.
  std::string_view text = buffer_;
  if (!base::is_valid_utf8(text)) {
    repaired = base::lossy_utf8(text);
    text = repaired;
  }
  const std::string_view trimmed = base::trim_whitespace(text);
  // Set only around the sink call, which is why line_is_redraw() means nothing at other times.
  ending_with_cr_ = redraw;
  if (!trimmed.empty()) on_line_(std::string(trimmed));
  ending_with_cr_ = false;
  buffer_.clear();
}

namespace {

// A zero `den` can occur here; whoever divides by it checks first.
struct Fraction {
  std::uint32_t num;
  std::uint32_t den;
};

// "a/b", split at the first "/".
std::optional<Fraction> parse_fraction(std::string_view s) {
  const auto slash = s.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const auto a = base::parse_u32(s.substr(0, slash));
  const auto b = base::parse_u32(s.substr(slash + 1));
  if (!a || !b) return std::nullopt;
  return Fraction{*a, *b};
}

// Lets "[5/20]," be read as "5/20".
std::string_view trim_step_marks(std::string_view s) {
  constexpr std::string_view marks = ",:[]";
  while (!s.empty() && marks.find(s.front()) != std::string_view::npos) s.remove_prefix(1);
  while (!s.empty() && marks.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
  return s;
}

// `lower` must already be lower-case, as only `a` is folded.
bool equals_ascii_ci(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// Compares the whole token, so a line starting with "decoder" does not count as "decode".
bool first_token_is(std::string_view text, std::string_view word) {
  return base::TokenCursor(text).next() == word;
}

// Only upper-case ASCII and the two lead bytes of the special capitals
// change under lower_for_matching.
bool needs_lowering(std::string_view text) {
  for (const char c : text) {
    // Other characters share these lead bytes; a false hit costs only a needless lowering.
    if ((c >= 'A' && c <= 'Z') || c == '\xE2' || c == '\xC4') return true;
  }
  return false;
}

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

EngineProgress update(std::string_view line, std::string stage, std::optional<std::uint32_t> step,
                      std::optional<std::uint32_t> total, float progress) {
  return EngineProgress{std::move(stage), std::string(line), step, total, progress};
}

// Step c of d in window i of n: 18 to 90. The engine's own formula works in
// wrapping 32-bit products.
float window_progress(std::uint32_t i, std::uint32_t n, std::uint32_t c, std::uint32_t d) {
  // Windows count from 1, and a 0 is treated as the first. Window 2 of 4 at step 5 of 20 gives 25
  // of 80, so 40.5 percent.
  const std::uint32_t done = (i == 0 ? 0u : i - 1u) * d + c;
  const std::uint32_t all = n * d;
  // The product can also wrap to zero with both factors non-zero, so checking `n` and `d` alone
  // would not prevent the division.
  if (all == 0) return 18.0f;
  // The cap holds a step or window number beyond its total at 90.
  const float fraction = std::min(static_cast<float>(done) / static_cast<float>(all), 1.0f);
  return fraction * 72.0f + 18.0f;
}

std::optional<EngineProgress> window_step(std::string_view line,
                                          const std::vector<std::string_view>& tokens,
                                          std::optional<Fraction>* window_out) {
  // A reading is set by the first token of its kind and replaced by later
  // ones that carry a "/".
  bool window_seen = false, step_seen = false;
  std::optional<Fraction> window, step;
  for (const auto token : tokens) {
    if (token.starts_with("window=")) {
      const auto rest = token.substr(7);
      // "window=2/4 window=3" keeps 2/4, while "window=3 window=2/4" ends with 2/4. A later token
      // with a slash that does not parse clears the reading.
      if (!window_seen || contains(rest, "/")) window = parse_fraction(rest);
      window_seen = true;
    } else if (token.starts_with("step=")) {
      const auto rest = token.substr(5);
      if (!step_seen || contains(rest, "/")) step = parse_fraction(rest);
      step_seen = true;
    }
  }
  if (!window || !step || window->den == 0 || step->den == 0) return std::nullopt;
  // Written only once both readings are usable, so a failed attempt leaves the caller's window
  // empty.
  if (window_out) *window_out = *window;
  const std::uint32_t i = window->num, n = window->den, c = step->num, d = step->den;
  return update(line, "window_" + std::to_string(i) + "_of_" + std::to_string(n), c, d,
                window_progress(i, n, c, d));
}

// parse_engine_progress_line; a window step also gives its window reading.
std::optional<EngineProgress> parse_progress(std::string_view line,
                                             std::optional<Fraction>* window_out) {
  std::string lowered;
  // The lowered copy serves only to recognise a form; tokens and the reported line come from the
  // original text.
  const std::string_view w =
      needs_lowering(line) ? (lowered = base::lower_for_matching(line)) : line;
  // Resource read-outs carry step-like tokens that are not progress.
  if (contains(w, " res") && contains(w, "vram")) return std::nullopt;

  if (contains(w, "window_step")) {
    // Without a usable window the line falls through, and its "step=5/20" can still match as plain
    // denoising below.
    if (auto p = window_step(line, base::split_whitespace_tokens(line), window_out)) return p;
  }

  if ((contains(w, "loading") || contains(w, "calibrate")) && contains(w, "blocks")) {
    for (const auto token : base::split_whitespace_tokens(line)) {
      const auto f = parse_fraction(token);
      // Skips fractions that cannot be a count, such as 0/0 or 7/3. Block 10 of 40 gives 6.5
      // percent; with no fitting token the later forms are tried.
      if (f && f->den >= 1 && f->num <= f->den) {
        return update(line, "loading_model", f->num, f->den,
                      static_cast<float>(f->num) / static_cast<float>(f->den) * 10.0f + 4.0f);
      }
    }
  }

  if (contains(w, "loading text encoder") || contains(w, "qwen") || w.starts_with("encode ")) {
    return update(line, "encoding_prompt", std::nullopt, std::nullopt, 16.0f);
  }

  const bool vae_decode = contains(w, "vae") && contains(w, "decod");
  // The substring test is a cheap filter before the line is split for its first token.
  if (vae_decode || (contains(w, "decode") && first_token_is(w, "decode"))) {
    return update(line, "decoding_vae", std::nullopt, std::nullopt, 92.0f);
  }

  if (!contains(w, "step")) return std::nullopt;
  base::TokenCursor cursor(line);
  std::string_view token = cursor.next(), following;
  // Looks one token ahead, because "step 5/20" puts the numbers in the next token while
  // "step=5/20" holds them itself.
  for (; !token.empty(); token = following) {
    following = cursor.next();
    std::optional<Fraction> f;
    if (equals_ascii_ci(token, "step") && !following.empty()) {
      f = parse_fraction(trim_step_marks(following));
    } else if (token.starts_with("step=")) {
      f = parse_fraction(trim_step_marks(token.substr(5)));
    }
    // A misfit does not end the search; a later token may still match. Step 5 of 20 gives 37.5
    // percent.
    if (f && f->den >= 1 && f->num <= f->den) {
      return update(line, "denoising", f->num, f->den,
                    static_cast<float>(f->num) / static_cast<float>(f->den) * 70.0f + 20.0f);
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<EngineProgress> parse_engine_progress_line(std::string_view line) {
  return parse_progress(line, nullptr);
}

// Use one object per run: neither the window nor the highest figure is ever reset.
std::optional<EngineProgress> RunProgress::read(std::string_view line) {
  std::optional<Fraction> window;
  std::optional<EngineProgress> p = parse_progress(line, &window);
  if (!p) return p;
  if (window) {
    // A plain step line names no window, so the last one is kept for it: after window 2 of 4,
    // "step 5/20" reads 40.5 instead of 37.5.
    window_.emplace(window->num, window->den);
  } else if (window_ && p->stage == "denoising" && p->step && p->total_steps) {
    p->progress = window_progress(window_->first, window_->second, *p->step, *p->total_steps);
  }
  // Only the percentage is held up; stage and step stay as read. After a decode at 92, a further
  // denoising step still shows 92.
  high_ = std::max(high_, p->progress);
  p->progress = high_;
  return p;
}

}  // namespace zorvane::engine

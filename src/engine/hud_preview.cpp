/*
 * Runs terminal bytes through a state machine that keeps its place between feed() calls, so a
 * sequence may be split anywhere. Plain text gathers in text_line_ until a line end, then
 * forward_hud_line passes it on if its key has a new value. Half blocks become cells in the
 * current colours, and a cursor-up sequence turns the gathered rows into a picture. Graphics
 * commands collect base64 chunks and decode them after the last one. Both kinds of picture end in
 * emit_preview_frame and share its pacing and last shown frame, while sharp_active_ decides
 * whether linear pictures get that far.
 */
#include "engine/hud_preview.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "base/base64.h"
#include "base/utf8.h"

namespace zorvane::engine {
namespace {

constexpr std::size_t kMaxCsiParams = 64;
// text_line_ holds one byte more than this, because a byte is stored before the length is tested.
constexpr std::size_t kMaxTextLine = 4096;
constexpr std::size_t kMaxRowCells = 512;
constexpr std::size_t kMaxRows = 512;
constexpr std::size_t kMaxApc = 65536;
constexpr std::size_t kMaxImageText = 8388608;
constexpr std::uint64_t kMaxImagePixels = 4194304;
constexpr std::uint32_t kSharpMaxSide = 512;
constexpr auto kFrameInterval = std::chrono::milliseconds(120);
constexpr std::string_view kHalfBlock = "\xE2\x96\x80";

// The UTF-8 forms of the block and shade characters the HUD draws bars with.
bool is_bar_character(std::string_view s, std::size_t i) {
  if (i + 3 > s.size() || s[i] != '\xE2') return false;
  const auto b1 = static_cast<unsigned char>(s[i + 1]);
  const auto b2 = static_cast<unsigned char>(s[i + 2]);
  return b1 == 0x96 &&
         (b2 == 0x80 || b2 == 0x84 || b2 == 0x88 || b2 == 0x91 || b2 == 0x92 || b2 == 0x93);
}

bool is_middle_dot_run(std::string_view word) {
  if (word.size() < 4 || word.size() % 2 != 0) return false;  // two or more U+00B7
  for (std::size_t i = 0; i < word.size(); i += 2) {
    if (word[i] != '\xC2' || word[i + 1] != '\xB7') return false;
  }
  return true;
}

}  // namespace

// Each target pixel averages its own box of source pixels. Integer bounds make the boxes meet
// without gap or overlap: five columns reduced to two give columns 0-1 and 2-4.
RgbImage downscale_rgb(std::span<const std::uint8_t> rgb, std::uint32_t w, std::uint32_t h,
                       std::uint32_t m) {
  const std::uint32_t longest = std::max(w, h);
  if (longest <= m) return RgbImage{{rgb.begin(), rgb.end()}, w, h};
  const auto side = [&](std::uint32_t s) {
    const double scaled = static_cast<double>(std::uint64_t{s} * m) / longest;
    // A very thin image keeps at least one pixel on its short side: 2000 by 1 with a limit of 512
    // scales to 0.256, which would round to zero.
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::round(scaled)));
  };
  const std::uint32_t nw = side(w), nh = side(h);
  RgbImage out{std::vector<std::uint8_t>(std::size_t{nw} * nh * 3), nw, nh};
  for (std::uint32_t y = 0; y < nh; ++y) {
    const std::uint64_t y0 = std::uint64_t{h} * y / nh;
    const std::uint64_t y1 = std::max(std::uint64_t{h} * (y + 1) / nh, y0 + 1);
    for (std::uint32_t x = 0; x < nw; ++x) {
      const std::uint64_t x0 = std::uint64_t{w} * x / nw;
      const std::uint64_t x1 = std::max(std::uint64_t{w} * (x + 1) / nw, x0 + 1);
      std::uint64_t sum[3] = {0, 0, 0};
      for (std::uint64_t sy = y0; sy < y1; ++sy) {
        const std::uint8_t* p = rgb.data() + (sy * w + x0) * 3;
        for (std::uint64_t sx = x0; sx < x1; ++sx, p += 3) {
          sum[0] += p[0], sum[1] += p[1], sum[2] += p[2];
        }
      }
      const std::uint64_t n = (x1 - x0) * (y1 - y0);
      std::uint8_t* q = out.rgb.data() + (std::size_t{y} * nw + x) * 3;
      // Adding half of n rounds to the nearest value: a sum of 10 over 4 pixels gives 3, where
      // plain division gives 2.
      for (int c = 0; c < 3; ++c) q[c] = static_cast<std::uint8_t>((sum[c] + n / 2) / n);
    }
  }
  return out;
}

std::string clean_hud_text(std::string_view text) {
  std::string spaced;
  spaced.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (is_bar_character(text, i)) {
      spaced.push_back(' ');
      i += 2;
    } else {
      spaced.push_back(text[i]);
    }
  }
  std::string out;
  for (const auto word : base::split_whitespace_tokens(spaced)) {
    if (is_middle_dot_run(word)) continue;
    if (!out.empty()) out.push_back(' ');
    out.append(word);
  }
  return out;
}

// The first word, in the form lower_for_matching gives it, picks the key. The words in kOnce get
// an empty value, so one line for each passes in a whole stream, whatever its other words say.
std::pair<std::string, std::string> split_hud_key_value(std::string_view cleaned) {
  const auto words = base::split_whitespace_tokens(cleaned);
  const std::string first = words.empty() ? std::string() : base::lower_for_matching(words.front());
  static constexpr std::string_view kOnce[] = {
      "\xE2\x86\x92", "vram", "pellum", "refs", "sound", "guide", "encode", "decode", "compute"};
  for (const auto word : kOnce) {
    if (first == word) return {first, ""};
  }
  if (first == "step") {
    // Only the counter is compared: "step 3/20 1.2s" gives the value "3/20", so a changed time
    // alone does not send the line again.
    return {first, words.size() > 1 ? std::string(words[1]) : std::string()};
  }
  if (first == "loading" || first == "calibrate") {
    for (const auto word : words) {
      if (word.find('/') != std::string_view::npos) return {first, std::string(word)};
    }
    return {first, ""};
  }
  // All remaining lines share one key and are compared whole, so the same line is sent again only
  // after a different one of this kind.
  return {"other", std::string(cleaned)};
}

PreviewParser::PreviewParser(Sinks sinks, Clock now)
    : sinks_(std::move(sinks)), now_(std::move(now)) {}

void PreviewParser::feed(std::string_view bytes) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto* const end = p + bytes.size();
  // A local copy: stores through the char buffers below could alias a member.
  State state = state_;
  while (p < end) {
    const std::uint8_t b = *p;
    switch (state) {
      case State::Ground:
        if (b == 0x1B) {
          last_was_cr_ = false;
          state = State::Escape;
        } else if (b >= 0x20 && b != 0x80) {
          // Printable and not the end of a half block: only the length bound applies.
          last_was_cr_ = false;
          text_line_[text_len_++] = static_cast<char>(b);
          if (text_len_ > kMaxTextLine) text_len_ = 0;
        } else {
          // Control bytes and 0x80 need more care: 0x80 may complete a half block whose first two
          // bytes already sit in text_line_.
          ground_byte(b);
        }
        break;
      case State::Escape:
        if (b == '[') {
          csi_len_ = 0;
          state = State::Csi;
        } else if (b == ']') {
          state = State::Osc;
        } else if (b == '_') {
          apc_buffer_.clear();
          apc_overflow_ = false;
          state = State::Apc;
        } else {
          state = State::Ground;
        }
        break;
      case State::Csi: {
        // Parameter bytes run up to the final byte: take them in one go.
        std::size_t len = csi_len_;
        while (p < end && (*p < 0x40 || *p > 0x7E)) {
          if (len < kMaxCsiParams) csi_params_[len++] = static_cast<char>(*p);
          ++p;
        }
        csi_len_ = len;
        // Input ran out inside the sequence; the state stays Csi and csi_len_ lets the next call
        // go on from here.
        if (p == end) continue;
        // Cursor up is taken as the end of the picture: the rows gathered so far are complete.
        if (*p == 'A')
          linear_picture_complete();
        else if (*p == 'm')
          parse_csi_params();
        state = State::Ground;
        break;
      }
      case State::Osc:
        if (b == 0x07)
          state = State::Ground;
        else if (b == 0x1B)
          state = State::OscEscape;
        break;
      case State::OscEscape:
        state = b == '\\' ? State::Ground : State::Osc;
        break;
      case State::Apc: {
        // Image payloads are most of the stream: copy up to the next ESC at once.
        const auto* esc = static_cast<const std::uint8_t*>(std::memchr(p, 0x1B, end - p));
        const auto* stop = esc ? esc : end;
        const std::size_t run = stop - p;
        const std::size_t room = kMaxApc - apc_buffer_.size();
        apc_buffer_.append(reinterpret_cast<const char*>(p), std::min(run, room));
        if (run > room) apc_overflow_ = true;
        p = stop;
        if (esc) {
          state = State::ApcEscape;
          ++p;
        }
        // p already stands on the next unread byte, so the shared step below must be skipped.
        continue;
      }
      case State::ApcEscape:
        if (b == '\\') {
          graphics_command();
          state = State::Ground;
        } else {
          // This ESC did not end the command, so it goes back into the payload ahead of the byte
          // after it.
          append_apc(0x1B);
          append_apc(b);
          state = State::Apc;
        }
        break;
    }
    ++p;
  }
  state_ = state;
}

void PreviewParser::finish() { forward_hud_line(); }

void PreviewParser::ground_byte(std::uint8_t b) {
  if (b == 0x0A) {
    end_row();
    // After a carriage return the line has already been forwarded, so the pair CR LF counts as one
    // line end.
    if (!last_was_cr_) forward_hud_line();
    last_was_cr_ = false;
  } else if (b == 0x0D) {
    last_was_cr_ = true;
    // Set only around the call, so that a sink asking line_is_redraw() sees how this line ended.
    ending_with_cr_ = true;
    forward_hud_line();
    ending_with_cr_ = false;
  } else if (b < 0x20 && b != 0x09) {
    last_was_cr_ = false;
  } else {
    last_was_cr_ = false;
    text_line_[text_len_++] = static_cast<char>(b);
    if (b == 0x80 && std::string_view(text_line_, text_len_).ends_with(kHalfBlock)) {
      // Takes the block's three bytes back out of the text, since they are picture and not HUD
      // words. This happens even when the row is full and the cell is dropped.
      text_len_ -= kHalfBlock.size();
      if (current_row_.size() < kMaxRowCells) {
        Cell cell;
        std::memcpy(cell.fg, fg_, 3);
        std::memcpy(cell.bg, bg_, 3);
        current_row_.push_back(cell);
      }
    } else if (text_len_ > kMaxTextLine) {
      text_len_ = 0;
    }
  }
}

void PreviewParser::discard_pending() {
  if (!pending_image_) return;
  spare_text_ = std::move(pending_image_->base64);
  pending_image_.reset();
}

void PreviewParser::append_apc(std::uint8_t b) {
  if (apc_buffer_.size() < kMaxApc) {
    apc_buffer_.push_back(static_cast<char>(b));
  } else {
    apc_overflow_ = true;
  }
}

void PreviewParser::end_row() {
  if (current_row_.empty()) return;
  if (rows_.size() < kMaxRows) rows_.push_back(std::move(current_row_));
  current_row_.clear();
}

void PreviewParser::linear_picture_complete() {
  end_row();
  // The rows are taken before any early return, so a rejected or hidden picture never mixes with
  // the next.
  std::vector<std::vector<Cell>> rows = std::move(rows_);
  rows_.clear();
  std::size_t width = 0;
  for (const auto& row : rows) width = std::max(width, row.size());
  if (rows.size() < 4 || width < 4) return;
  if (sharp_active_) {
    // While sharp frames arrive the linear picture is hidden; the second
    // linear picture without a sharp one in between takes over again.
    ++linear_since_sharp_;
    if (linear_since_sharp_ < 2) return;
    sharp_active_ = false;
  }
  // Each cell is two pixels stacked, foreground above background: 20 rows of 80 cells make 80 by
  // 40. The zero fill leaves the missing end of short rows black.
  const std::size_t height = rows.size() * 2;
  std::vector<std::uint8_t> image(width * height * 3, 0);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (std::size_t c = 0; c < rows[r].size(); ++c) {
      std::memcpy(&image[((2 * r) * width + c) * 3], rows[r][c].fg, 3);
      std::memcpy(&image[((2 * r + 1) * width + c) * 3], rows[r][c].bg, 3);
    }
  }
  emit_preview_frame(image, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
}

// Applies only resets and 24-bit colours; other codes are passed over. An empty sequence yields
// one piece with value 0 and so sets both colours to black.
void PreviewParser::parse_csi_params() {
  // At most 64 parameter bytes, so at most 65 parameters (all empty:
  // ";;;…"): no allocation.
  std::uint32_t params[kMaxCsiParams + 1];
  std::size_t count = 0;
  const std::string_view raw(csi_params_, csi_len_);
  const bool ascii = std::all_of(raw.begin(), raw.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  const std::string_view text = ascii || base::is_valid_utf8(raw) ? raw : std::string_view();
  // Each piece is a decimal with an optional "+"; anything else counts as 0.
  std::uint32_t value = 0;
  bool valid = true, started = false;
  const auto end_piece = [&] {
    params[count++] = valid && started ? value : 0;
    value = 0;
    valid = true;
    started = false;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ';') {
      end_piece();
    } else if (c == '+' && !started && valid && (i == 0 || text[i - 1] == ';')) {
      // a leading sign only
    } else {
      // Characters below '0' wrap to a huge unsigned number, so one comparison rejects both sides.
      // The second test refuses a digit that would take the value past 32 bits.
      const unsigned digit = static_cast<unsigned char>(c) - '0';
      if (digit > 9 || value > (0xFFFFFFFFu - digit) / 10)
        valid = false;
      else
        value = value * 10 + digit;
      started = true;
    }
  }
  end_piece();
  for (std::size_t i = 0; i < count;) {
    const std::uint32_t p = params[i];
    if (p == 0) {
      std::memset(fg_, 0, 3);
      std::memset(bg_, 0, 3);
      ++i;
    } else if ((p == 38 || p == 48) && i + 4 < count && params[i + 1] == 2) {
      std::uint8_t* colour = p == 38 ? fg_ : bg_;
      for (int c = 0; c < 3; ++c) {
        colour[c] = static_cast<std::uint8_t>(std::min<std::uint32_t>(params[i + 2 + c], 255));
      }
      // Skipping all five keeps the components from being read as codes: in "38;2;255;128;0" the
      // last 0 is blue, not a reset.
      i += 5;
    } else {
      ++i;
    }
  }
}

// An image may span several commands: the first names the action, format and size, and those
// without an action add data until one comes without m=1.
void PreviewParser::graphics_command() {
  if (apc_overflow_ || apc_buffer_.empty() || apc_buffer_.front() != 'G') {
    // The unusable command may have carried a chunk of the pending image, which could then no
    // longer be completed.
    discard_pending();
    return;
  }
  const std::string_view body = std::string_view(apc_buffer_).substr(1);
  const std::size_t semi = body.find(';');
  const std::string_view control = body.substr(0, semi);
  const std::string_view data =
      semi == std::string_view::npos ? std::string_view() : body.substr(semi + 1);

  char action = 0;  // 0: no action, a continuation chunk
  std::optional<std::uint32_t> format;
  std::uint32_t s = 0, v = 0;
  bool more = false;
  std::size_t start = 0;
  while (start <= control.size()) {
    const std::size_t comma = control.find(',', start);
    const std::string_view item = control.substr(start, comma - start);
    start = comma == std::string_view::npos ? control.size() + 1 : comma + 1;
    if (item.empty() || item.find('=') != 1) continue;
    const std::string_view value = item.substr(2);
    switch (item[0]) {
      case 'a':
        action = value.empty() ? 0 : value.front();
        break;
      case 'f':
        format = base::parse_u32(value);
        break;
      case 's':
        s = base::parse_u32(value).value_or(0);
        break;
      case 'v':
        v = base::parse_u32(value).value_or(0);
        break;
      case 'm':
        more = value == "1";
        break;
      default:
        break;
    }
  }

  if (action == 'T' || action == 't') {
    discard_pending();
    const std::uint64_t pixels = std::uint64_t{s} * v;
    if (s == 0 || v == 0 || pixels > kMaxImagePixels || format != 24u) return;
    pending_image_ = PendingImage{std::move(spare_text_), s, v};
    pending_image_->base64.clear();
    // Three bytes per pixel become four base64 characters, hence pixels * 4.
    pending_image_->base64.reserve(std::min<std::uint64_t>(pixels * 4, kMaxImageText));
  } else if (action == 'd') {
    discard_pending();
    sharp_active_ = false;
    return;
  } else if (action != 0) {
    discard_pending();
    return;
  } else if (!pending_image_) {
    return;
  }

  if (pending_image_->base64.size() + data.size() > kMaxImageText) {
    discard_pending();
    return;
  }
  pending_image_->base64.append(data);
  if (more) return;

  PendingImage image = std::move(*pending_image_);
  pending_image_.reset();
  // Its text buffer serves the next image.
  struct Recycle {
    // Filled on every return below. Being declared after image, the guard is destroyed first,
    // while the text it refers to still exists.
    std::string& spare;
    std::string& text;
    ~Recycle() { spare = std::move(text); }
  } recycle{spare_text_, image.base64};
  const auto accept = [&] {
    ++sharp_frame_count_;
    sharp_active_ = true;
    linear_since_sharp_ = 0;
    last_sharp_size_ = std::pair(image.width, image.height);
  };
  // A frame that could not be shown anyway is counted without decoding it.
  if (sharp_active_ && within_pacing_window()) {
    // This path requires sharp_active_, so the first sharp image must decode properly before it
    // can hide linear pictures.
    accept();
    return;
  }
  const std::size_t expected = std::size_t{image.width} * image.height * 3;
  // downscale_rgb indexes by width and height, so the byte count must match them exactly. A
  // mismatch leaves the sharp state and the count as they were.
  if (!base::base64_decode(image.base64, expected, decoded_) || decoded_.size() != expected) return;
  accept();
  if (std::max(image.width, image.height) <= kSharpMaxSide) {
    emit_preview_frame(decoded_, image.width, image.height);
  } else {
    RgbImage small = downscale_rgb(decoded_, image.width, image.height, kSharpMaxSide);
    emit_preview_frame(small.rgb, small.width, small.height);
  }
}

void PreviewParser::forward_hud_line() {
  if (text_len_ == 0) return;
  const std::string text = base::lossy_utf8(std::string_view(text_line_, text_len_));
  text_len_ = 0;
  std::string cleaned = clean_hud_text(text);
  if (cleaned.empty()) return;
  auto [key, value] = split_hud_key_value(cleaned);
  // Only the last value per key is kept, so the values A, B, A send three lines.
  // split_hud_key_value yields 13 different keys at most, which keeps this list short.
  for (auto& [known_key, known_value] : hud_keys_) {
    if (known_key != key) continue;
    if (known_value == value) return;
    known_value = std::move(value);
    if (sinks_.hud_line) sinks_.hud_line(std::move(cleaned));
    return;
  }
  hud_keys_.emplace_back(std::move(key), std::move(value));
  if (sinks_.hud_line) sinks_.hud_line(std::move(cleaned));
}

bool PreviewParser::within_pacing_window() const {
  // No frame shown yet means no window, so the first one is not held back.
  return last_frame_time_ && now_() - *last_frame_time_ < kFrameInterval;
}

void PreviewParser::emit_preview_frame(std::vector<std::uint8_t>& rgb, std::uint32_t width,
                                       std::uint32_t height) {
  // The cheap tests first; none of them changes state.
  if (within_pacing_window()) return;
  // A frame with every byte under 48 is nearly black. It is skipped without starting the pacing
  // window, so the next one can appear at once.
  if (std::none_of(rgb.begin(), rgb.end(), [](std::uint8_t b) { return b >= 48; })) return;
  // A repeat of the frame last shown is dropped. Comparing with its bytes
  // is a plain memory compare, far quicker than hashing every byte.
  if (rgb == last_frame_) return;
  last_frame_time_ = now_();
  // Must come before the swap, after which rgb holds the previous frame's bytes.
  std::string text = base::base64_encode(rgb);
  // A swap, not a copy: the caller's buffer (the decode buffer of sharp
  // frames) gets the old frame's storage to write the next one into.
  std::swap(rgb, last_frame_);
  if (sinks_.frame) sinks_.frame(PreviewFrame{std::move(text), width, height});
}

}  // namespace zorvane::engine

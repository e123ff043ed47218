// What the window showed of some elements, read from a screenshot.
#pragma once

#include <cstdint>
#include <span>
#include <sstream>
#include <string>

#include "base/base64.h"

namespace zorvane::testing {

// How much of each element's box (the percentage of its pixels that are not
// close to black) the window showed in `png`, joined by blanks; the
// screenshot is decoded by the page itself.
inline std::string lit_shares(const std::string& png, const std::string& elements) {
  auto b64 =
      base::base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(png.data()), png.size()));
  return "const els = " + elements +
         "; const img = new Image();"
         "img.onerror = () => done('bad screenshot');"
         "img.onload = () => { const c = document.createElement('canvas');"
         " c.width = img.width; c.height = img.height; const g = c.getContext('2d');"
         " g.drawImage(img, 0, 0); const k = img.width / window.innerWidth;"
         " done(els.map(el => { if (!el) return 'none'; const r = el.getBoundingClientRect();"
         "  const w = Math.floor(r.width * k), h = Math.floor(r.height * k);"
         "  if (w < 1 || h < 1) return 'empty';"
         "  const d = g.getImageData(Math.floor(r.left * k), Math.floor(r.top * k), w, h).data;"
         "  let lit = 0; for (let i = 0; i < d.length; i += 4) if (d[i] + d[i + 1] + d[i + 2] > "
         "90) "
         "lit++;"
         "  return String(Math.round(100 * lit / (w * h))); }).join(' ')); };"
         "img.src = 'data:image/png;base64," +
         b64 + "';";
}

// True when `shares` (as lit_shares answers) holds `count` numbers, each
// at least `least` per cent: every element shows a picture, none black.
inline bool all_lit(const std::string& shares, int count, int least = 15) {
  std::istringstream in(shares);
  int share = 0, seen = 0;
  while (in >> share) {
    if (share < least) return false;
    ++seen;
  }
  return seen == count && in.eof();
}

}  // namespace zorvane::testing

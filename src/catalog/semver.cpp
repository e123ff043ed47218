/*
 * Turns version and requirement text into values, then orders versions and tests them against
 * requirements. Parsing moves a string_view cursor: the take_ helpers each consume their piece
 * from the front and leave the rest, so callers check the separators and refuse leftovers. Once
 * the three numbers are equal, ordering and matching both fall back on compare_pre. A parse
 * failure travels up as a failed Result, except in is_version_below, which turns it into false.
 */
#include "catalog/semver.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace zorvane::catalog {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Plain ASCII ranges, so the answer does not depend on the locale.
bool is_ident_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Narrows the view without copying: the result points into the caller's text and must not outlive
// it.
std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

std::string describe(std::string_view rest) {
  if (rest.empty()) return "end of input";
  return fmt::format("character '{}'", rest.front());
}

// Reads a decimal number without leading zeros from the front of `s`.
Result<std::uint64_t> take_number(std::string_view& s, std::string_view what) {
  // Refusing a missing digit here means n is at least 1 below, so an empty number never reads as
  // 0.
  if (s.empty() || !is_digit(s.front())) {
    return fail(fmt::format("unexpected {} while parsing {}", describe(s), what));
  }
  std::size_t n = 0;
  while (n < s.size() && is_digit(s[n])) ++n;
  // "0" and "10" pass, "01" does not.
  if (n > 1 && s.front() == '0') return fail(fmt::format("invalid leading zero in {}", what));
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t digit = static_cast<std::uint64_t>(s[i] - '0');
    // Tested before multiplying, since unsigned arithmetic would wrap silently. With
    // 1844674407370955161 read so far, a next digit 5 gives exactly the 64-bit maximum and passes,
    // while 6 lowers the limit to 1844674407370955160 and fails.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
      return fail(fmt::format("value of {} exceeds the largest number", what));
    }
    value = value * 10 + digit;
  }
  // The cursor moves only on success; after a failure `s` still starts at the number.
  s.remove_prefix(n);
  return value;
}

// Reads dot-separated identifiers up to the first character that cannot
// belong to them. Pre-release numeric identifiers may not have leading zeros.
Result<std::vector<std::string>> take_identifiers(std::string_view& s, std::string_view what) {
  std::vector<std::string> parts;
  while (true) {
    std::size_t n = 0;
    while (n < s.size() && is_ident_char(s[n])) ++n;
    // Catches an empty tag as well as a leading, doubled or trailing dot: "rc..1" and "rc." both
    // fail here.
    if (n == 0) return fail(fmt::format("empty identifier segment in {}", what));
    parts.emplace_back(s.substr(0, n));
    s.remove_prefix(n);
    // Stopping at a foreign character is no error at this level. For "rc.1+b" the parts are "rc"
    // and "1", and "+b" stays in `s` for the caller to judge.
    if (s.empty() || s.front() != '.') return parts;
    s.remove_prefix(1);
  }
}

Result<std::vector<PrereleaseIdentifier>> take_prerelease(std::string_view& s) {
  auto parts = ZTRY(take_identifiers(s, "pre-release identifier"));
  std::vector<PrereleaseIdentifier> pre;
  for (auto& part : parts) {
    PrereleaseIdentifier id;
    // take_identifiers never yields an empty part, so all_of cannot be true for lack of
    // characters. "1" becomes a number, "1a" and "-1" stay text.
    if (std::all_of(part.begin(), part.end(), is_digit)) {
      std::string_view digits = part;
      id.numeric = true;
      // Reads from a separate view because take_number consumes its argument. It also applies the
      // leading-zero and overflow checks, so "rc.01" is refused.
      id.number = ZTRY(take_number(digits, "pre-release identifier"));
    } else {
      id.text = std::move(part);
    }
    pre.push_back(std::move(id));
  }
  return pre;
}

// An empty pre-release (a release) sorts above every pre-release.
std::strong_ordering compare_pre(const std::vector<PrereleaseIdentifier>& a,
                                 const std::vector<PrereleaseIdentifier>& b) {
  // Needs its own branch because a plain lexicographical comparison would put the empty list
  // first, and 1.0.0 would sort below 1.0.0-rc.
  if (a.empty() || b.empty()) {
    if (a.empty() && b.empty()) return std::strong_ordering::equal;
    return a.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  // When one list is a prefix of the other, the shorter is lower: "alpha" is below "alpha.1",
  // which is below "alpha.beta".
  return std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end());
}

// Build metadata as identifiers; numeric ones may have leading zeros here.
std::vector<PrereleaseIdentifier> build_identifiers(std::string_view build) {
  std::vector<PrereleaseIdentifier> ids;
  if (build.empty()) return ids;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = build.find('.', start);
    // At the last part `dot` is npos; the huge length that results is clamped by substr to the end
    // of the text.
    const std::string_view part = build.substr(start, dot - start);
    PrereleaseIdentifier id;
    std::uint64_t number = 0;
    // Nineteen digits always fit in 64 bits, so the sum below needs no overflow check. Longer
    // digit runs are kept as text and therefore sort above every numeric identifier.
    bool fits = !part.empty() && part.size() < 20;
    for (char c : part) fits = fits && is_digit(c);
    if (fits) {
      for (char c : part) number = number * 10 + static_cast<std::uint64_t>(c - '0');
      id.numeric = true;
      id.number = number;
    } else {
      id.text = std::string(part);
    }
    ids.push_back(std::move(id));
    if (dot == std::string_view::npos) return ids;
    start = dot + 1;
  }
}

bool is_wildcard(char c) { return c == '*' || c == 'x' || c == 'X'; }

// One comparator: optional operator, then a possibly partial version.
Result<Comparator> parse_comparator(std::string_view text) {
  std::string_view s = trim(text);
  if (s.empty()) return fail("unexpected end of input while parsing major version number");
  Comparator c;
  bool has_op = true;
  // The two-character operators must be tried before ">" and "<", or the "=" would be left in
  // front of the number.
  if (s.starts_with(">=")) {
    c.op = VersionOp::GreaterEq, s.remove_prefix(2);
  } else if (s.starts_with("<=")) {
    c.op = VersionOp::LessEq, s.remove_prefix(2);
  } else if (s.starts_with(">")) {
    c.op = VersionOp::Greater, s.remove_prefix(1);
  } else if (s.starts_with("<")) {
    c.op = VersionOp::Less, s.remove_prefix(1);
  } else if (s.starts_with("=")) {
    c.op = VersionOp::Exact, s.remove_prefix(1);
  } else if (s.starts_with("~")) {
    c.op = VersionOp::Tilde, s.remove_prefix(1);
  } else if (s.starts_with("^")) {
    c.op = VersionOp::Caret, s.remove_prefix(1);
  } else {
    // `c.op` keeps its default, Caret, so "1.2.3" means "^1.2.3". The flag keeps a bare version
    // apart from a written "^", which may not be combined with a wildcard.
    has_op = false;
  }
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);

  // Wildcards: "*", "1.*", "1.2.x". Only alone or after "=".
  auto wildcard_at = [&](std::string_view rest) {
    return !rest.empty() && is_wildcard(rest.front());
  };
  // Only the fields before the wildcard are set by now, so "1.2.x" keeps major 1 and minor 2 with
  // no patch. Nothing may follow: "1.*.3" fails, as does ">1.*", while "=1.*" is accepted.
  auto wildcard_done = [&](std::string_view rest) -> Result<Comparator> {
    rest.remove_prefix(1);
    if (!rest.empty()) return fail(fmt::format("unexpected {} after wildcard", describe(rest)));
    if (has_op && c.op != VersionOp::Exact) {
      return fail("wildcard is only allowed alone or after `=`");
    }
    c.op = VersionOp::Wildcard;
    return c;
  };

  if (wildcard_at(s)) {
    // "*" alone is handled by the caller (it adds no comparator).
    return fail("unexpected wildcard in place of the major version number");
  }
  c.major = ZTRY(take_number(s, "major version number"));
  // Minor and patch stay unset rather than 0; the matching functions read an unset field as "not
  // given", so "=1" takes 1.7.2 while "=1.0.0" does not.
  if (s.empty()) return c;
  if (s.front() != '.') {
    return fail(fmt::format("unexpected {} after major version number", describe(s)));
  }
  s.remove_prefix(1);
  if (wildcard_at(s)) return wildcard_done(s);
  c.minor = ZTRY(take_number(s, "minor version number"));
  if (s.empty()) return c;
  if (s.front() != '.') {
    return fail(fmt::format("unexpected {} after minor version number", describe(s)));
  }
  s.remove_prefix(1);
  if (wildcard_at(s)) return wildcard_done(s);
  c.patch = ZTRY(take_number(s, "patch version number"));
  if (!s.empty() && s.front() == '-') {
    s.remove_prefix(1);
    c.pre = ZTRY(take_prerelease(s));
  }
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    // Build metadata is checked for form and then dropped, because a comparator has no field for
    // it.
    ZTRY(take_identifiers(s, "build metadata"));
  }
  if (!s.empty()) {
    return fail(fmt::format("unexpected {} after patch version number", describe(s)));
  }
  return c;
}

// Unset fields are skipped, which also makes this the test for wildcards: "1.2.*" takes any
// release 1.2.N.
bool matches_exact(const Comparator& c, const SemVer& v) {
  if (v.major != c.major) return false;
  if (c.minor && v.minor != *c.minor) return false;
  if (c.patch && v.patch != *c.patch) return false;
  return compare_pre(v.pre, c.pre) == 0;
}

// The first differing field decides. A partial version stands for its whole range, so ">1.2"
// refuses 1.2.9 and takes 1.3.0.
bool matches_greater(const Comparator& c, const SemVer& v) {
  if (v.major != c.major) return v.major > c.major;
  if (!c.minor) return false;
  if (v.minor != *c.minor) return v.minor > *c.minor;
  if (!c.patch) return false;
  if (v.patch != *c.patch) return v.patch > *c.patch;
  return compare_pre(v.pre, c.pre) > 0;
}

// Mirror of matches_greater: "<1.2" takes 1.1.9 and refuses every 1.2.N, pre-releases included.
bool matches_less(const Comparator& c, const SemVer& v) {
  if (v.major != c.major) return v.major < c.major;
  if (!c.minor) return false;
  if (v.minor != *c.minor) return v.minor < *c.minor;
  if (!c.patch) return false;
  if (v.patch != *c.patch) return v.patch < *c.patch;
  return compare_pre(v.pre, c.pre) < 0;
}

// Major and a given minor are fixed and only the patch may rise: "~1.2.3" takes 1.2.9 but not
// 1.3.0, and "~1" takes any release 1.N.N.
bool matches_tilde(const Comparator& c, const SemVer& v) {
  if (v.major != c.major) return false;
  if (c.minor && v.minor != *c.minor) return false;
  if (c.patch && v.patch != *c.patch) return v.patch > *c.patch;
  return compare_pre(v.pre, c.pre) >= 0;
}

// The leftmost non-zero number must stay the same, and what follows it may rise. "^1.2.3" takes
// 1.9.0, "^0.2.3" takes 0.2.9 but not 0.3.0, and "^0.0.3" takes no release but 0.0.3.
bool matches_caret(const Comparator& c, const SemVer& v) {
  if (v.major != c.major) return false;
  if (!c.minor) return true;
  const std::uint64_t minor = *c.minor;
  // Without a patch, "^1.2" takes 1.2 and any later minor of major 1, while "^0.2" stays within
  // 0.2.
  if (!c.patch) return c.major > 0 ? v.minor >= minor : v.minor == minor;
  const std::uint64_t patch = *c.patch;
  if (c.major > 0) {
    if (v.minor != minor) return v.minor > minor;
    if (v.patch != patch) return v.patch > patch;
  } else if (minor > 0) {
    if (v.minor != minor) return false;
    if (v.patch != patch) return v.patch > patch;
  } else if (v.minor != minor || v.patch != patch) {
    return false;
  }
  // Reached only when all three numbers are equal, so just the tag is left to compare.
  return compare_pre(v.pre, c.pre) >= 0;
}

}  // namespace

std::strong_ordering operator<=>(const PrereleaseIdentifier& a, const PrereleaseIdentifier& b) {
  if (a.numeric != b.numeric) {
    return a.numeric ? std::strong_ordering::less : std::strong_ordering::greater;
  }
  if (a.numeric) return a.number <=> b.number;
  // Text compares by character code, so upper case sorts below lower case: "RC" is below "alpha".
  return a.text.compare(b.text) <=> 0;
}

std::strong_ordering operator<=>(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  return compare_pre(a.pre, b.pre);
}

// Numeric identifiers were read without leading zeros, so printing the number gives back the
// parsed text.
std::string SemVer::to_string() const {
  std::string out = fmt::format("{}.{}.{}", major, minor, patch);
  for (std::size_t i = 0; i < pre.size(); ++i) {
    out += i == 0 ? '-' : '.';
    out += pre[i].numeric ? std::to_string(pre[i].number) : pre[i].text;
  }
  if (!build.empty()) out += "+" + build;
  return out;
}

Result<SemVer> parse_semver(std::string_view text) {
  std::string_view s = trim(text);
  SemVer v;
  v.major = ZTRY(take_number(s, "major version number"));
  if (s.empty() || s.front() != '.') {
    return fail(fmt::format("unexpected {} after major version number", describe(s)));
  }
  s.remove_prefix(1);
  v.minor = ZTRY(take_number(s, "minor version number"));
  if (s.empty() || s.front() != '.') {
    return fail(fmt::format("unexpected {} after minor version number", describe(s)));
  }
  s.remove_prefix(1);
  v.patch = ZTRY(take_number(s, "patch version number"));
  if (!s.empty() && s.front() == '-') {
    s.remove_prefix(1);
    v.pre = ZTRY(take_prerelease(s));
  }
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    const std::string_view start = s;
    ZTRY(take_identifiers(s, "build metadata"));
    // The length consumed is the difference between the two views. The raw text is stored, so
    // leading zeros such as "+007" survive.
    v.build = std::string(start.substr(0, start.size() - s.size()));
  }
  if (!s.empty()) {
    return fail(fmt::format("unexpected {} after patch version number", describe(s)));
  }
  return v;
}

bool Comparator::matches(const SemVer& v) const {
  switch (op) {
    case VersionOp::Exact:
    case VersionOp::Wildcard:
      return matches_exact(*this, v);
    case VersionOp::Greater:
      return matches_greater(*this, v);
    case VersionOp::GreaterEq:
      // Joining the two tests makes partial versions inclusive: ">=1.2" takes 1.2.0 through the
      // first and 1.3.0 through the second.
      return matches_exact(*this, v) || matches_greater(*this, v);
    case VersionOp::Less:
      return matches_less(*this, v);
    case VersionOp::LessEq:
      return matches_exact(*this, v) || matches_less(*this, v);
    case VersionOp::Tilde:
      return matches_tilde(*this, v);
    case VersionOp::Caret:
      return matches_caret(*this, v);
  }
  return false;
}

// Comparators are joined by "and"; an empty list passes the loop, so "*" takes any release.
bool VersionReq::matches(const SemVer& v) const {
  for (const auto& c : comparators) {
    if (!c.matches(v)) return false;
  }
  if (v.pre.empty()) return true;
  // A pre-release is only let in by a comparator that asks for a
  // pre-release of the very same version, so "<2.0.0" does not pull in
  // "2.0.0-alpha" nor ">=1.0.0" pull in "1.5.0-beta".
  return std::any_of(comparators.begin(), comparators.end(), [&](const Comparator& c) {
    // An unset minor or patch never equals a number, so a partial comparator cannot admit a
    // pre-release, and neither can "*".
    return c.major == v.major && c.minor == v.minor && c.patch == v.patch && !c.pre.empty();
  });
}

Result<VersionReq> parse_version_req(std::string_view text) {
  std::string_view s = trim(text);
  if (s.empty()) return fail("unexpected end of input while parsing major version number");
  VersionReq req;
  // A lone wildcard is recognised only here; as one part among several, as in ">=1.0.0, *", it is
  // refused by parse_comparator.
  if (s == "*" || s == "x" || s == "X") return req;
  while (true) {
    const std::size_t comma = s.find(',');
    const std::string_view part = s.substr(0, comma);
    // Also catches a trailing comma, since the rest after it is empty: "1.2.3," fails.
    if (trim(part).empty()) return fail("unexpected comma or empty comparator");
    req.comparators.push_back(ZTRY(parse_comparator(part)));
    if (comma == std::string_view::npos) break;
    s.remove_prefix(comma + 1);
  }
  return req;
}

bool is_version_below(std::string_view a, std::string_view b) {
  auto va = parse_semver(a);
  auto vb = parse_semver(b);
  if (!va || !vb) return false;
  // Build metadata counts only as a tie-break: 1.0.1+1 is not below 1.0.0+9.
  if (const auto order = *va <=> *vb; order != 0) return order < 0;
  const auto ba = build_identifiers(va->build);
  const auto bb = build_identifiers(vb->build);
  return std::lexicographical_compare_three_way(ba.begin(), ba.end(), bb.begin(), bb.end()) < 0;
}

}  // namespace zorvane::catalog

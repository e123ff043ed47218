// Semantic versions ("0.4.0-rc.1+build.5") and version requirements made of
// comma-separated comparators (">=0.1.0, <2.0.0").
//
// Ordering follows the semantic-versioning precedence rules: numbers compare
// numerically, a pre-release sorts below its release, pre-release
// identifiers compare one by one (numeric below alphanumeric), build
// metadata is ignored. Requirements understand =, >, >=, <, <=, ~, ^ and a
// bare version (caret), partial versions ("1", "1.2") and wildcards
// ("*", "1.*", "1.2.x"). A version with a pre-release tag meets a
// requirement only if some comparator names the same major.minor.patch
// together with a pre-release tag.
//
// Everything here is a pure function of its input; safe from any thread.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/try.h"

namespace zorvane::catalog {

// One dot-separated part of a pre-release tag: all digits (kept as a number)
// or alphanumeric with hyphens (kept as text).
struct PrereleaseIdentifier {
  bool numeric = false;
  std::uint64_t number = 0;
  std::string text;

  friend bool operator==(const PrereleaseIdentifier&, const PrereleaseIdentifier&) = default;
  friend std::strong_ordering operator<=>(const PrereleaseIdentifier& a,
                                          const PrereleaseIdentifier& b);
};

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<PrereleaseIdentifier> pre;  // empty: a release
  std::string build;                      // ignored by comparisons

  // Precedence order; build metadata does not take part.
  friend std::strong_ordering operator<=>(const SemVer& a, const SemVer& b);
  friend bool operator==(const SemVer& a, const SemVer& b) { return (a <=> b) == 0; }

  std::string to_string() const;
};

// Parses "MAJOR.MINOR.PATCH[-PRE][+BUILD]" (surrounding white space allowed).
Result<SemVer> parse_semver(std::string_view text);

enum class VersionOp { Exact, Greater, GreaterEq, Less, LessEq, Tilde, Caret, Wildcard };

struct Comparator {
  VersionOp op = VersionOp::Caret;
  std::uint64_t major = 0;
  std::optional<std::uint64_t> minor;
  std::optional<std::uint64_t> patch;
  std::vector<PrereleaseIdentifier> pre;

  bool matches(const SemVer& version) const;  // ignores the pre-release rule
};

struct VersionReq {
  std::vector<Comparator> comparators;  // empty ("*") matches every release

  bool matches(const SemVer& version) const;
};

// True when both texts parse and `a` is below `b`: precedence first, then,
// for versions of equal precedence, the build metadata, compared identifier
// by identifier as pre-release tags are ("+build.9" below "+build.10", no
// metadata below any). False whenever either text does not parse.
bool is_version_below(std::string_view a, std::string_view b);

// Parses comparators separated by commas. An empty text is an error.
Result<VersionReq> parse_version_req(std::string_view text);

}  // namespace zorvane::catalog

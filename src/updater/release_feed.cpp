/*
 * Reads the release description into a ReleaseHandle, decides whether a downloaded package may be
 * installed, and checks the endpoint's address. Parsing establishes only that the description is
 * well formed. Its signature text travels unexamined in the handle until verify_update_package
 * checks the package with it and compares the announced version with the signed one.
 */
#include "updater/release_feed.h"

#include <fmt/format.h>

#include "catalog/semver.h"
#include "json/json.h"
#include "net/url_parts.h"
#include "updater/signature_check.h"

namespace zorvane::updater {
namespace {

struct ReleaseDescription {
  std::string version;
  std::optional<std::string> notes;
  std::optional<json::DateTime> date;
  std::string url;
  std::string signature;
  std::optional<std::uint64_t> size;
};

}  // namespace
}  // namespace zorvane::updater

// A specialization has to stand in a namespace that encloses the template, so zorvane::updater is
// closed above and reopened below. It must also come before the from_text call that uses it.
template <>
struct zorvane::json::Record<zorvane::updater::ReleaseDescription> {
  using T = zorvane::updater::ReleaseDescription;
  static constexpr std::string_view name = "ReleaseDescription";
  static constexpr auto fields =
      std::make_tuple(json::req("version", &T::version), json::opt("notes", &T::notes),
                      json::opt("date", &T::date), json::req("url", &T::url),
                      json::req("signature", &T::signature), json::opt("size", &T::size));
};

namespace zorvane::updater {

Result<ReleaseHandle> parse_release_description(std::string_view bytes) {
  auto read = json::from_text<ReleaseDescription>(bytes);
  if (!read) return fail(fmt::format("latest.json: {}", read.error()));
  if (auto version = catalog::parse_semver(read->version); !version) {
    return fail(fmt::format("latest.json: version {}: {}", read->version, version.error()));
  }
  // The values are matched by position, and several are strings, so a swapped pair would still
  // compile.
  return ReleaseHandle{std::move(read->version), std::move(read->notes),     read->date,
                       std::move(read->url),     std::move(read->signature), read->size};
}

std::optional<std::string> signed_version(std::string_view comment) {
  while (!comment.empty()) {
    const std::size_t start = comment.find_first_not_of(" \t");
    if (start == std::string_view::npos) break;
    comment.remove_prefix(start);
    const std::size_t end = comment.find_first_of(" \t");
    const std::string_view token = comment.substr(0, end);
    // The first token with a value wins: "timestamp:1 version:0.5.0" gives "0.5.0". The prefix has
    // 8 characters; a bare "version:" is passed over and the search goes on.
    if (token.starts_with("version:") && token.size() > 8) return std::string(token.substr(8));
    if (end == std::string_view::npos) break;
    comment.remove_prefix(end);
  }
  return std::nullopt;
}

Status verify_update_package(const std::filesystem::path& package, const ReleaseHandle& release,
                             std::string_view public_key, std::string_view running_version) {
  // The comment is read from the signature this call returns, so its version is used only after
  // the global signature has been checked.
  const MinisignSignature signature =
      ZTRY(verify_signed_file(package, release.signature, public_key));
  const auto version = signed_version(signature.trusted_comment);
  if (!version) return fail(std::string(kUnsignedVersionText));
  // This compares text, not precedence: versions that differ only in build metadata do not match.
  if (*version != release.version) {
    return fail(fmt::format(
        "The update was signed for version {} but the update endpoint announced version {}. The "
        "endpoint response may have been tampered with to force installing a different release.",
        *version, release.version));
  }
  // An equal version is refused too: with 0.5.0 running, a package for 0.5.0 fails and one for
  // 0.5.1 passes.
  if (!catalog::parse_semver(*version) || !catalog::is_version_below(running_version, *version)) {
    return fail(fmt::format(
        "the update package is for version {}, which is not newer than the running version {}",
        *version, running_version));
  }
  return {};
}

Status check_secure_endpoint(std::string_view endpoint) {
  const auto origin = net::url_origin(endpoint);
  // "127.0.0.1.example" is a name to look up, not this machine.
  const bool numeric_or_named =
      origin && (!origin->host.starts_with("127.") ||
                 origin->host.find_first_not_of("0123456789.") == std::string::npos);
  if (origin && (origin->scheme == "https" || (origin->scheme == "http" && numeric_or_named &&
                                               net::is_loopback_host(origin->host)))) {
    return {};
  }
  return fail(std::string(kInsecureEndpointText));
}

}  // namespace zorvane::updater

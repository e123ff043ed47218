// The model hub as the downloads reach it: the download client's settings,
// the bearer token (sent only to the hub's own host), and the one-byte
// range probe that tells a run the file's size, whether ranges are served
// and where redirects lead.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/try.h"
#include "net/http_client.h"

namespace zorvane::downloads {

// The validators of an answer that say which version of a file it holds.
struct Validators {
  std::string etag;  // a strong ETag only
  std::string last_modified;

  // The one kept beside a part file: the ETag, else Last-Modified.
  std::string preferred() const { return etag.empty() ? last_modified : etag; }
  // Whether this answer holds another version of the file than the one
  // whose `preferred()` validator was saved: it names a validator, and
  // neither of its own is the saved one. Nothing saved, or nothing named
  // here, tells no change.
  bool name_another_than(const std::string& saved) const {
    return !saved.empty() && !preferred().empty() && saved != etag && saved != last_modified;
  }
};

struct RemoteFileProbe {
  std::optional<std::uint64_t> total;
  std::string final_url;  // after redirects
  bool accepts_ranges = false;
  // The answer's validators; `validators.preferred()` is the one kept.
  Validators validators;
  // The file's whole length as the server told it: the complete length of
  // "Content-Range", or the length of an answer that is the whole file.
  // Unlike `total`, never the one byte of a range answer that names no
  // complete length.
  std::optional<std::uint64_t> file_length;
  // The hub's SHA-256 of the file: an "X-Linked-Etag" of 64 hexadecimal
  // digits on the resolve answer (or a later one), in lower case.
  std::optional<std::string> linked_sha256;
};

// User agent, 20 s to connect, 60 s without data, HTTP/1.1 so that eight
// ranged requests are eight connections, at most 10 idle connections;
// redirects that stay public, and bodies only as stored (a compressed body
// would be written into the model file as it came).
net::ClientOptions hub_client_options();

// The "Authorization" header for `url`, or nothing: the token goes only to
// the hub's own host (the parsed host of the address, compared exactly with
// the hub base address's host), and never across a redirect to another.
std::optional<net::Header> hub_auth_header(const std::string& url,
                                           const std::optional<std::string>& token);

// A request the download client refused to make or finish (a redirect that
// leaves the public internet, an encoded body): "The download was refused: {}."
std::string refused_download_text(const net::Error& error);

// "Network error connecting to Hugging Face: {}",
// "Hugging Face returned HTTP {} (if gated, add your HF Token).".
Result<RemoteFileProbe> probe_remote_file(const net::Client& client, const std::string& url,
                                          const std::optional<std::string>& token,
                                          const std::function<bool()>& should_stop = {});

// The validator of an answer: a strong ETag, else Last-Modified.
std::string validator_of(const net::Response& head);
Validators validators_of(const net::Response& head);

// The SHA-256 an "X-Linked-Etag" value names: 64 hexadecimal digits, in
// quotes or not, lower-cased; nothing for any other value.
std::optional<std::string> linked_sha256_of(std::string_view value);

// An unsigned decimal (a leading "+" allowed, nothing else).
std::optional<std::uint64_t> parse_unsigned(std::string_view text);
// The start and the complete length of "bytes a-b/total" when readable.
std::optional<std::uint64_t> content_range_start(const std::string& value);
std::optional<std::uint64_t> content_range_total(const std::string& value);

}  // namespace zorvane::downloads

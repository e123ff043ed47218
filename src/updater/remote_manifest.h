// The remote step of the manifest sync: fetch the signed manifest from the
// download server, judge it against the accepted catalogue, cache it and
// put it in place (the shared catalogue first, then the updater's state;
// the two locks are never held together). Every problem is a warning in
// the log; the catalogue in use then stays.
#pragma once

#include <string>

#include "base/try.h"

namespace zorvane::net {
class Client;
}

namespace zorvane::updater {

class AppUpdater;

// GET `url` and its whole body. Errors: "GET {}: {}" (transport, with the
// client's text), "GET {}: HTTP {}" (status outside 200-299, as in
// "404 Not Found").
Result<std::string> fetch_url_bytes(const net::Client& client, const std::string& url);

// REQUIRES: the updater has a public key.
void sync_remote_manifest(AppUpdater& updater);

}  // namespace zorvane::updater

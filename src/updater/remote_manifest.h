// The remote step of the manifest sync: fetch the signed manifest from the
// download server, judge it against the accepted catalogue, cache it and
// put it in place (the shared catalogue first, then the updater's state;
// the two locks are never held together). Every problem is a warning in
// the log; the catalogue in use then stays.
#pragma once

#include <string>

#include "runtime/try.h"

namespace zorvane::updater {

class AppUpdater;

// REQUIRES: the updater has a public key.
void sync_remote_manifest(AppUpdater& updater);

}  // namespace zorvane::updater

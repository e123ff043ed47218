#include "updater/remote_manifest.h"

#include "updater/app_update.h"

namespace zorvane::updater {

void sync_remote_manifest(AppUpdater&) {}

}  // namespace zorvane::updater

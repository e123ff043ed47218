// The Linux updater component: reads the release description at the feed
// address, downloads the package and verifies it (release_feed.h), and
// installs it as the program folder (update_package.h).
#pragma once

#include "updater/update_component.h"
#include "updater/update_package.h"

namespace zorvane::updater {

// Builds a Linux component for each request of the updater service.
// `program` is the folder the package replaces; `relaunch` starts the new
// program (exec_program in the real program). Building fails without a
// public key: nothing could be verified.
UpdaterComponentFactory linux_updater_factory(ProgramLocation program,
                                              Relauncher relaunch = exec_program);

}  // namespace zorvane::updater

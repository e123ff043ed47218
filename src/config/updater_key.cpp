// Alone in its file on purpose: the window tests' copy of the program links
// its own definition (a key made for the test build) in place of this one,
// which works only while nothing else lives in this object file.
#include "config/updater_key.h"

namespace zorvane::config {

std::optional<std::string> compiled_updater_pubkey() {
#ifdef ZORVANE_UPDATER_PUBKEY
  return std::string(ZORVANE_UPDATER_PUBKEY);
#else
  return std::nullopt;
#endif
}

}  // namespace zorvane::config

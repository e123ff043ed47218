// A source models folder and a target on another volume: a tmpfs mounted
// for the test where it may mount, else a folder that the EXDEV stand-in of
// the file operations treats as a second volume.
#pragma once

#include <filesystem>
#include <memory>

#include "platform/faulty_file_ops.h"
#include "relocation/model_tree.h"
#include "relocation/path_tests.h"
#include "support/temp_dir.h"

namespace zorvane::testing {

class TwoVolumes {
 public:
  TwoVolumes() : mount_(dir_.path() / "other") {}

  std::filesystem::path source() const { return dir_.path() / "models"; }
  std::filesystem::path target() const { return dir_.path() / "other" / "models"; }
  std::filesystem::path root() const { return dir_.path(); }
  bool real_mount() const { return mount_.mounted(); }

  // Faults that make the target another volume, plus the test's own.
  platform::FileFaults faults() const {
    platform::FileFaults f;
    if (!mount_.mounted()) f.other_volume = dir_.path() / "other";
    return f;
  }
  // Whether the transfer is told to copy (a real second volume) or finds
  // out from a rename refused with EXDEV (the stand-in).
  bool copy_only() const { return relocation::on_different_volumes(source(), target()); }

 private:
  TempDir dir_;
  ScratchMount mount_;
};

}  // namespace zorvane::testing

// Makes the updater key pair of the test build, once: the secret half stays
// in the build folder for the window tests to sign their release manifests
// with, and the public half becomes a source file that the tests' copy of
// the desktop program is linked with.
//   make-updater-test-key SECRET_FILE KEY_SOURCE
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "support/minisign_key.h"

namespace {

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Leaves an unchanged file alone, so nothing built from it is rebuilt.
bool write_if_changed(const std::filesystem::path& path, const std::string& text) {
  if (std::filesystem::exists(path) && read_all(path) == text) return true;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out.flush());
}

}  // namespace

int main(int argc, char** argv) {
  using zorvane::testing::MinisignKey;
  if (argc != 3) {
    std::cerr << "usage: make-updater-test-key SECRET_FILE KEY_SOURCE\n";
    return 2;
  }
  const std::filesystem::path secret_file = argv[1];
  const std::filesystem::path key_source = argv[2];
  std::optional<MinisignKey> key;
  if (std::filesystem::exists(secret_file))
    key = MinisignKey::from_secret_key_text(read_all(secret_file));
  if (!key) key.emplace();
  std::filesystem::create_directories(secret_file.parent_path());
  std::filesystem::create_directories(key_source.parent_path());
  const std::string source =
      "// Made by make-updater-test-key for the window tests' program; not for release.\n"
      "#include \"config/updater_key.h\"\n\n"
      "namespace zorvane::config {\n\n"
      "std::optional<std::string> compiled_updater_pubkey() {\n"
      "  return std::string(\"" +
      key->public_key_base64() +
      "\");\n"
      "}\n\n"
      "}  // namespace zorvane::config\n";
  if (!write_if_changed(secret_file, key->secret_key_text()) ||
      !write_if_changed(key_source, source)) {
    std::cerr << "make-updater-test-key: cannot write " << secret_file << " or " << key_source
              << "\n";
    return 1;
  }
  return 0;
}

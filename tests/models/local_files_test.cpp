#include "models/local_files.h"

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/temp_dir.h"

namespace zorvane::models {
namespace {

namespace fs = std::filesystem;
using testing::write_test_file;

TEST(LocalLoras, ListsSafetensorsFilesByTheirLowerCasedNames) {
  testing::TempDir temp;
  const fs::path loras = temp.path() / "loras";
  EXPECT_TRUE(list_loras_core(temp.path()).empty());  // no folder yet
  write_test_file(loras / "b.safetensors", "bb");
  write_test_file(loras / "A.safetensors", "a");
  write_test_file(loras / "Ä-umlaut.SafeTensors", "u");
  write_test_file(loras / "notes.txt");
  write_test_file(loras / ".safetensors");
  fs::create_directories(loras / "x.safetensors");
  write_test_file(loras / "deep" / "c.safetensors");

  std::vector<std::string> names;
  for (const auto& e : list_loras_core(temp.path())) names.push_back(e.filename);
  EXPECT_EQ(names, (std::vector<std::string>{"A.safetensors", "b.safetensors", "Ä-umlaut.SafeTensors"}));
  auto first = list_loras_core(temp.path()).front();
  EXPECT_EQ(first.path, (loras / "A.safetensors").string());
  EXPECT_EQ(first.size_bytes, 1u);
  EXPECT_EQ(json::to_compact(first),
            R"({"filename":"A.safetensors","path":")" + first.path + R"(","sizeBytes":1})");
}

TEST(ModelFileDeletion, RefusesWhatIsNotAPlainFileOfADeletableSubfolder) {
  testing::TempDir temp;
  write_test_file(temp.path() / "vae" / "v.safetensors", "12345");
  write_test_file(temp.path() / "refmods" / "r.bin", "1");
  write_test_file(temp.path() / "secret.txt", "1");
  struct Case {
    std::string subfolder, filename, error;
  } cases[] = {
      {"refmods", "r.bin", "Subfolder 'refmods' is not deletable"},
      {"Loras", "x", "Subfolder 'Loras' is not deletable"},
      {"vae", "..", "Invalid filename (path traversal blocked)"},
      {"vae", "../secret.txt", "Invalid filename (path traversal blocked)"},
      {"vae", "sub\\x", "Invalid filename (path traversal blocked)"},
      {"vae", "C:x", "Invalid filename (path traversal blocked)"},
      {"vae", "a..b.safetensors", "Invalid filename (path traversal blocked)"},
      {"vae", "", "File not found"},
      {"vae", "missing.safetensors", "File not found"},
  };
  for (const auto& c : cases) {
    auto result = delete_model_file_core(temp.path(), c.subfolder, c.filename);
    ASSERT_FALSE(result) << c.subfolder << "/" << c.filename;
    EXPECT_EQ(result.error(), c.error);
  }
  EXPECT_TRUE(fs::exists(temp.path() / "secret.txt"));
  EXPECT_EQ(delete_model_file_core(temp.path(), "vae", "v.safetensors"), 5u);
  EXPECT_EQ(delete_model_file_core(temp.path(), "vae", "v.safetensors").error(), "File not found");
}

}  // namespace
}  // namespace zorvane::models

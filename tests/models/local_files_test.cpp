/*
 * Checks listing, deleting and importing model files in a models folder on disk. The import tests
 * use the listing to confirm that a copied file shows up with the same entry that the import
 * returned. Refusals are compared by their text, and the folders are looked at afterwards, because
 * a refused call must leave the disk as it was. The last test runs two imports of one name at the
 * same time and expects a single winner.
 */
#include "models/local_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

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
  // The extension matches in any mix of upper and lower case, while the listed name keeps its own
  // spelling.
  write_test_file(loras / "Ä-umlaut.SafeTensors", "u");
  // None of the next four entries may be listed: another extension, a name with nothing before the
  // extension, a folder, and a file one level further down.
  write_test_file(loras / "notes.txt");
  write_test_file(loras / ".safetensors");
  fs::create_directories(loras / "x.safetensors");
  write_test_file(loras / "deep" / "c.safetensors");

  std::vector<std::string> names;
  for (const auto& e : list_loras_core(temp.path())) names.push_back(e.filename);
  // The umlaut name comes last because the order goes by bytes and not by language: its first
  // UTF-8 byte is 0xC3, above the ASCII letters.
  EXPECT_EQ(names,
            (std::vector<std::string>{"A.safetensors", "b.safetensors", "Ä-umlaut.SafeTensors"}));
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
  // The subfolder is judged first: r.bin exists, but refmods is not on the list, and Loras fails
  // by its capital. Next, two dots in a row, a slash, a backslash or a colon refuse the name, even
  // in a..b.safetensors, which names no parent folder. An empty name would point at the folder
  // itself, which is no plain file.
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
  // Success returns the size of the deleted file, 5 bytes for 12345. A second call finds nothing
  // left to delete.
  EXPECT_EQ(delete_model_file_core(temp.path(), "vae", "v.safetensors"), 5u);
  EXPECT_EQ(delete_model_file_core(temp.path(), "vae", "v.safetensors").error(), "File not found");
}

}  // namespace
}  // namespace zorvane::models

namespace zorvane::models {
namespace {

TEST(LoraImport, CopiesOnceAndNeverReplacesAnInstalledFile) {
  testing::TempDir temp;
  const fs::path models = temp.path() / "models";
  const fs::path picked = temp.path() / "picked";
  write_test_file(picked / "Style.SAFETENSORS", "weights");
  auto entry = import_lora_core(picked / "Style.SAFETENSORS", models);
  ASSERT_TRUE(entry) << entry.error();
  // The extension is accepted in capitals and the name is copied unchanged. The size 7 is the
  // length of the word weights.
  EXPECT_EQ(*entry, (LocalFileEntry{"Style.SAFETENSORS",
                                    (models / "loras" / "Style.SAFETENSORS").string(), 7}));
  EXPECT_EQ(list_loras_core(models), std::vector<LocalFileEntry>{*entry});  // the listing shows it

  write_test_file(picked / "again" / "Style.SAFETENSORS", "other");
  write_test_file(picked / "old.ckpt");
  // The byte 0xff does not occur in valid UTF-8, so this name cannot be handled as text.
  write_test_file(picked / "bad\xff.safetensors");
  fs::create_directories(picked / "folder.safetensors");
  // Opening a FIFO for reading would wait for a writer: the import must
  // refuse it before that.
  ASSERT_EQ(::mkfifo((picked / "fifo.safetensors").c_str(), 0644), 0);
  const std::string installed =
      "A LoRA named Style.SAFETENSORS is already installed. Rename the file, or delete the "
      "installed one first.";
  // A taken name refuses the import even if the content differs. A missing file, a folder and a
  // FIFO share one message.
  struct Case {
    fs::path source;
    std::string error;
  } cases[] = {
      {picked / "missing.safetensors", "Selected LoRA file does not exist"},
      {picked / "old.ckpt", "Only .safetensors LoRA files are supported"},
      {picked / "again" / "Style.SAFETENSORS", installed},
      {picked / "bad\xff.safetensors", "Invalid LoRA filename"},
      {picked / "folder.safetensors", "Selected LoRA file does not exist"},
      {picked / "fifo.safetensors", "Selected LoRA file does not exist"},
  };
  {
    // Should the import open the FIFO after all, a writer lets it go on
    // (and fail the case) instead of hanging the test.
    std::jthread unblock([&](std::stop_token stop) {
      // The jthread destructor at the end of the block requests the stop and joins, so leaving the
      // block can take one more sleep of 200 ms.
      while (!stop.stop_requested()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // With O_NONBLOCK, opening a FIFO for writing fails at once while no reader has it open,
        // so this helper cannot hang itself.
        const int fd = ::open((picked / "fifo.safetensors").c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
      }
    });
    for (const Case& c : cases)
      EXPECT_EQ(import_lora_core(c.source, models).error(), c.error) << c.source;
    // Nothing is created for a refused pick, not even the subfolders.
    EXPECT_EQ(import_lora_core(picked / "fifo.safetensors", temp.path() / "fresh").error(),
              "Selected LoRA file does not exist");
    EXPECT_FALSE(fs::exists(temp.path() / "fresh"));
  }
  EXPECT_EQ(testing::read_test_file(models / "loras" / "Style.SAFETENSORS"), "weights");
  // The refused picks left nothing behind.
  for (const char* name : {"folder.safetensors", "fifo.safetensors"}) {
    // symlink_status does not follow links, so a dangling link under this name would count as left
    // behind too.
    EXPECT_FALSE(fs::exists(fs::symlink_status(models / "loras" / name))) << name;
  }
}

TEST(LoraImport, OfTwoImportsOfOneNameAtOnceOneWins) {
  testing::TempDir temp;
  // One repeated letter over 1 MiB makes a cut or mixed copy easy to tell from a whole one.
  write_test_file(temp.path() / "a" / "same.safetensors", std::string(1 << 20, 'a'));
  write_test_file(temp.path() / "b" / "same.safetensors", std::string(1 << 20, 'b'));
  for (int round = 0; round < 20; ++round) {
    // A fresh folder for each round makes both imports race for the subfolders as well as for the
    // file. Repeating it gives the threads a chance to meet at different points.
    const fs::path models = temp.path() / ("models" + std::to_string(round));
    Result<LocalFileEntry> first, second;
    std::thread one(
        [&] { first = import_lora_core(temp.path() / "a" / "same.safetensors", models); });
    std::thread two(
        [&] { second = import_lora_core(temp.path() / "b" / "same.safetensors", models); });
    one.join();
    two.join();
    // The two flags differ exactly when one import succeeded and the other was refused.
    ASSERT_NE(first.has_value(), second.has_value());
    const std::string kept = testing::read_test_file(models / "loras" / "same.safetensors");
    // The file must hold the winner's letter over its full length, so the loser wrote nothing into
    // it. The loser gets the same message as for a name installed long before.
    EXPECT_EQ(kept, std::string(1 << 20, first ? 'a' : 'b'));
    EXPECT_TRUE((first ? second : first)
                    .error()
                    .starts_with("A LoRA named same.safetensors is already installed"));
  }
}

}  // namespace
}  // namespace zorvane::models

/*
 * Checks the acceptance records in licenses.json, the gate that holds back downloads until the
 * licence is accepted, and the licence copies placed beside the models. Accepting loads the
 * records, sets one key and writes the file anew, so the tests look at the neighbouring keys as
 * well as at the new record. The gate does not read the file itself: ensure_license_accepted takes
 * the answer as a flag. The fixture supplies a temporary data folder and a fixed clock, which
 * makes the written times exact.
 */
#include "models/licenses.h"

#include <gtest/gtest.h>

#include "config/atomic_save.h"
#include "support/files.h"
#include "support/fixed_clock.h"
#include "support/temp_dir.h"

namespace zorvane::models {
namespace {

using testing::FixedClock;
using testing::TempDir;

constexpr auto write_file = [](const fs::path& p, std::string_view b) {
  testing::write_test_file(p, b);
};
constexpr auto read_file = [](const fs::path& p) { return testing::read_test_file(p); };

class Licences : public ::testing::Test {
 protected:
  // This names the folder without creating it, so a test that writes nothing also covers a data
  // folder that does not exist yet.
  fs::path data() const { return tmp_.path() / "data"; }
  fs::path file() const { return data() / "licenses.json"; }
  TempDir tmp_;
  FixedClock clock_;  // 2026-01-02T03:04:05Z
};

TEST_F(Licences, StatusWithoutAnyRecord) {
  auto s = model_license_status(data(), "ideogram46");
  ASSERT_TRUE(s.has_value()) << s.error();
  // Without a record the version and time appear as null; the keys are not left out.
  EXPECT_EQ(
      json::to_compact(*s),
      R"({"key":"ideogram46","accepted":false,"acceptedVersion":null,"acceptedAt":null,)"
      R"("currentVersion":"2026-12-09","licenseUrl":"https://huggingface.co/Merrowin/)"
      R"(Ideogram-4.6-dev-pellum/blob/main/model_licenses/LICENSE-IDEOGRAM-4-6-NON-COMMERCIAL"})");
  EXPECT_FALSE(ideogram_licence_accepted(data()));
}

TEST_F(Licences, UnknownKeyAndWrongVersionWriteNothing) {
  auto status = model_license_status(data(), "other");
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error(), "Unknown model licence: other");
  auto unknown = accept_model_license_impl(data(), "Ideogram46", "2026-12-09", clock_.now());
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error(), "Unknown model licence: Ideogram46");
  // The caller has to name the version it is accepting. If that were not compared with the current
  // one, consent to an older text would be recorded for the newer one.
  auto old = accept_model_license_impl(data(), "ideogram46", "2026-12-08", clock_.now());
  ASSERT_FALSE(old.has_value());
  EXPECT_EQ(old.error(), "Licence ideogram46 is at version 2026-12-09, not 2026-12-08");
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(Licences, AcceptWritesTheRecordAndKeepsOtherKeys) {
  // Neither key is a licence asked about here, yet both must survive the rewrite. The field named
  // extra is not part of a record and is lost on the way.
  write_file(file(), R"({"zeta": {"version": "1", "acceptedAt": "x", "extra": 1},
                         "alpha": {"version": "2", "acceptedAt": "y"}})");
  auto s = accept_model_license_impl(data(), "ideogram46", "2026-12-09", clock_.now());
  ASSERT_TRUE(s.has_value()) << s.error();
  EXPECT_TRUE(s->accepted);
  EXPECT_EQ(s->accepted_version, "2026-12-09");
  EXPECT_EQ(s->accepted_at, "2026-01-02T03:04:05Z");
  // Records come out sorted by key, whatever their order in the old file: alpha, ideogram46, zeta.
  EXPECT_EQ(read_file(file()),
            "{\n  \"alpha\": {\n    \"version\": \"2\",\n    \"acceptedAt\": \"y\"\n  },\n"
            "  \"ideogram46\": {\n    \"version\": \"2026-12-09\",\n    \"acceptedAt\": "
            "\"2026-01-02T03:04:05Z\"\n  },\n"
            "  \"zeta\": {\n    \"version\": \"1\",\n    \"acceptedAt\": \"x\"\n  }\n}");
  EXPECT_TRUE(ideogram_licence_accepted(data()));

  // Accepting again keeps one record with the new time (sub-seconds dropped).
  clock_.advance(std::chrono::milliseconds(61500));
  s = accept_model_license_impl(data(), "ideogram46", "2026-12-09", clock_.now());
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->accepted_at, "2026-01-02T03:05:06Z");
  EXPECT_EQ(load_license_records(data()).size(), 3u);
}

TEST_F(Licences, OlderAcceptedVersionIsShownButNotAccepted) {
  write_file(file(), R"({"ideogram46": {"version": "2025-01-01", "acceptedAt": "t"}})");
  auto s = model_license_status(data(), "ideogram46");
  ASSERT_TRUE(s.has_value());
  // Accepted means that the recorded version equals the current one. The old version and time are
  // still returned, so a caller can tell an outdated acceptance from none.
  EXPECT_FALSE(s->accepted);
  EXPECT_EQ(s->accepted_version, "2025-01-01");
  EXPECT_EQ(s->accepted_at, "t");
}

TEST_F(Licences, DamagedFilesReadAsNoRecords) {
  // Two of these texts even carry the current version, but a file that does not parse as a whole
  // counts as no acceptance. The loader reports no error for it.
  for (const char* text : {
           R"({"ideogram46": {"version": "2026-12-09"}})",  // acceptedAt missing
           R"({"ideogram46": {"version": 5, "acceptedAt": "t"}})",
           R"({"ideogram46": {"version": "2026-12-09", "acceptedAt": "t"}} x)",
           R"([])",
           "",
       }) {
    write_file(file(), text);
    EXPECT_TRUE(load_license_records(data()).empty()) << text;
    EXPECT_FALSE(ideogram_licence_accepted(data())) << text;
  }
  // The next accept writes a file holding only the new record.
  ASSERT_TRUE(accept_model_license_impl(data(), "ideogram46", "2026-12-09", clock_.now()));
  EXPECT_EQ(load_license_records(data()).size(), 1u);
}

TEST(LicenceRecord, MissingKeysAreNamedInFieldOrder) {
  // Both fields are missing here, and the first in field order is the one named.
  auto r = json::from_text<LicenseMap>(R"({"k": {}})");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("missing field `version`")) << r.error();
}

TEST_F(Licences, RepeatedKeyKeepsTheLaterRecordAndIsWrittenOnce) {
  write_file(file(), R"({"b": {"version": "1", "acceptedAt": "first"},
                         "b": {"version": "2", "acceptedAt": "second"}})");
  EXPECT_EQ(load_license_records(data()).at("b"), (LicenseRecord{"2", "second"}));
  ASSERT_TRUE(accept_model_license_impl(data(), "ideogram46", "2026-12-09", clock_.now()));
  const std::string text = read_file(file());
  // The first and the last match being at one position means that the key occurs once.
  EXPECT_EQ(text.find("\"b\""), text.rfind("\"b\""));
  EXPECT_NE(text.find("second"), std::string::npos);
}

TEST_F(Licences, FailedSaveKeepsTheOldFile) {
  write_file(file(), R"({"a": {"version": "1", "acceptedAt": "t"}})");
  const std::string before = read_file(file());
  {
    // The fault covers just this block. The file is then compared as text with its content from
    // before.
    config::ScopedSaveFault failing(file(), EIO);
    EXPECT_FALSE(accept_model_license_impl(data(), "ideogram46", "2026-12-09", clock_.now()));
  }
  EXPECT_EQ(read_file(file()), before);
  // A file in place of the data folder.
  write_file(tmp_.path() / "plain", "x");
  // A path below a plain file cannot be created, and this must come back as an error result.
  EXPECT_FALSE(
      accept_model_license_impl(tmp_.path() / "plain", "ideogram46", "2026-12-09", clock_.now()));
}

TEST(LicenceGate, OnlyLicensedRolesNeedTheLicence) {
  const std::vector<std::string> ideogram = {"ideogram_dit", "ideogram_text_encoder",
                                             "ideogram_vae"};
  // One licensed role in the list is enough to need the licence, even next to roles without one.
  const std::vector<std::string> mixed = {"text_encoder", "ideogram_vae"};
  // Ids are compared with their case, so the capitals keep the second one from matching a licensed
  // role.
  const std::vector<std::string> other = {"text_encoder", "IDEOGRAM_VAE"};
  for (const auto* ids : {&ideogram, &mixed}) {
    auto refused = ensure_license_accepted(*ids, false);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(),
              "IDEOGRAM_LICENSE_REQUIRED: accept the Ideogram 4.6 licence on the Image page "
              "before downloading its files.");
    EXPECT_TRUE(ensure_license_accepted(*ids, true).has_value());
  }
  EXPECT_TRUE(ensure_license_accepted(other, false).has_value());
  EXPECT_TRUE(ensure_license_accepted({}, false).has_value());
}

TEST(LicenceCopies, WrittenBesideTheModelsAndReplaced) {
  TempDir tmp;
  const fs::path folder = tmp.path() / "models" / "model_licenses";
  // An older copy is put in place first, to show that writing replaces it.
  write_file(folder / "NOTICE-IDEOGRAM-4-6", "old");
  ASSERT_TRUE(write_license_copies(tmp.path() / "models").has_value());
  EXPECT_NE(read_file(folder / "LICENSE-IDEOGRAM-4-6-NON-COMMERCIAL").find("Non-Commercial"),
            std::string::npos);
  EXPECT_NE(read_file(folder / "NOTICE-IDEOGRAM-4-6"), "old");

  // The prefix of the message tells which step failed: here the folder, whose name is taken by a
  // file.
  write_file(tmp.path() / "blocked" / "model_licenses", "a file where the folder goes");
  auto folder_error = write_license_copies(tmp.path() / "blocked");
  ASSERT_FALSE(folder_error.has_value());
  EXPECT_TRUE(folder_error.error().starts_with("model_licenses: ")) << folder_error.error();

  // A folder holding an entry stands where the notice goes, so it can be neither written as a file
  // nor removed as an empty folder. The error names the notice and not the folder step before it.
  fs::create_directories(tmp.path() / "m2" / "model_licenses" / "NOTICE-IDEOGRAM-4-6" / "x");
  auto notice_error = write_license_copies(tmp.path() / "m2");
  ASSERT_FALSE(notice_error.has_value());
  EXPECT_TRUE(notice_error.error().starts_with("notice copy: ")) << notice_error.error();
}

}  // namespace
}  // namespace zorvane::models

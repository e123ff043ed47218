// Acceptance of model licences. One licence is known: the non-commercial
// licence of Ideogram 4.6 ("ideogram46"), which covers the role ids
// "ideogram_dit", "ideogram_text_encoder" and "ideogram_vae". Acceptances
// are kept in "licenses.json" in the data folder; a copy of the licence
// and of its notice is put beside the model files.
//
// The file has no lock of its own: the commands that write it run one at a
// time, and it is saved atomically, so readers see the old or the new file.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>

#include "base/try.h"
#include "json/json.h"

namespace zorvane::models {

namespace fs = std::filesystem;

inline constexpr std::string_view kIdeogramLicenseKey = "ideogram46";
inline constexpr std::string_view kIdeogramLicenseVersion = "2026-12-09";
inline constexpr std::string_view kLicensesFileName = "licenses.json";
inline constexpr std::string_view kLicenseCopiesFolder = "model_licenses";
inline constexpr std::string_view kIdeogramLicenseFile = "LICENSE-IDEOGRAM-4-6-NON-COMMERCIAL";
inline constexpr std::string_view kIdeogramNoticeFile = "NOTICE-IDEOGRAM-4-6";
inline constexpr std::string_view kIdeogramLicenseRequired =
    "IDEOGRAM_LICENSE_REQUIRED: accept the Ideogram 4.6 licence on the Image page before "
    "downloading its files.";

struct LicenseRecord {
  std::string version;      // the licence version accepted
  std::string accepted_at;  // RFC 3339 UTC, whole seconds, "Z"; kept as text

  friend bool operator==(const LicenseRecord&, const LicenseRecord&) = default;
};

// Licence key -> record, in ascending byte order of the keys.
using LicenseMap = std::map<std::string, LicenseRecord>;

struct LicenseStatus {
  std::string key;
  bool accepted = false;
  std::optional<std::string> accepted_version;
  std::optional<std::string> accepted_at;
  std::string current_version;
  std::string license_url;

  friend bool operator==(const LicenseStatus&, const LicenseStatus&) = default;
};

// The licence page on the model hub.
std::string ideogram_license_url();

// True for the three role ids the Ideogram licence covers.
bool is_ideogram_licensed_role(std::string_view id);

// Missing, unreadable or malformed file: no records, no error.
LicenseMap load_license_records(const fs::path& data_dir);

// "Unknown model licence: {}" for any key but "ideogram46".
Result<LicenseStatus> model_license_status(const fs::path& data_dir, std::string_view key);

// Whether "ideogram46" is accepted at its current version; false when the
// status cannot be read.
bool ideogram_licence_accepted(const fs::path& data_dir);

// Records the acceptance (replacing an earlier one of the key) and answers
// the new status. Errors: "Unknown model licence: {}", "Licence {} is at
// version {}, not {}" (nothing written), or the system's text of a failed
// save (the old file stays).
Result<LicenseStatus> accept_model_license_impl(const fs::path& data_dir, std::string_view key,
                                                std::string_view version,
                                                std::chrono::system_clock::time_point now);

// Passes when the licence is accepted or no id is a licensed one; else
// fails with the IDEOGRAM_LICENSE_REQUIRED text.
Status ensure_license_accepted(std::span<const std::string> role_ids, bool accepted);

// Writes models_dir/model_licenses/{licence, notice}, replacing them.
// Errors: "model_licenses: {}", "licence copy: {}", "notice copy: {}".
Status write_license_copies(const fs::path& models_dir);

}  // namespace zorvane::models

namespace zorvane::json {

template <>
struct Record<models::LicenseRecord> {
  using T = models::LicenseRecord;
  static constexpr std::string_view name = "LicenseRecord";
  static constexpr auto fields =
      std::make_tuple(req("version", &T::version), req("acceptedAt", &T::accepted_at));
};

template <>
struct Record<models::LicenseStatus> {
  using T = models::LicenseStatus;
  static constexpr std::string_view name = "LicenseStatus";
  static constexpr auto fields = std::make_tuple(
      req("key", &T::key), req("accepted", &T::accepted),
      opt("acceptedVersion", &T::accepted_version), opt("acceptedAt", &T::accepted_at),
      req("currentVersion", &T::current_version), req("licenseUrl", &T::license_url));
};

}  // namespace zorvane::json

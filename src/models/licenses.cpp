/*
 * Records which model licence the user accepted and provides the check that refuses licensed roles
 * without it. The status query, the yes/no answer and the acceptance read the record file afresh
 * on each call, so no state is held in memory. A record counts only if its version equals the
 * current version constant; changing that constant makes earlier acceptances read as not accepted.
 * The licence copies put beside the model files are written independently of the record.
 */
#include "models/licenses.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>

#include "base/read_file.h"
#include "config/atomic_save.h"
#include "models/hub.h"

namespace zorvane::models {
namespace {

// Ids are compared as exact, case-sensitive text. A licensed role missing from this list would
// pass ensure_license_accepted without an acceptance.
constexpr std::string_view kIdeogramRoles[] = {"ideogram_dit", "ideogram_text_encoder",
                                               "ideogram_vae"};

// The texts stored beside the model files. They point to the licence as
// published with the model, which is the binding text.
constexpr std::string_view kIdeogramLicenseText =
    "IDEOGRAM 4.6 NON-COMMERCIAL MODEL LICENCE AGREEMENT (version 2026-12-09)\n"
    "\n"
    "The Ideogram 4.6 model files in this folder (the DiT, its text encoder and its VAE) are\n"
    "made available under the Ideogram 4.6 Non-Commercial Licence Agreement, version\n"
    "2026-12-09, as published with the model at:\n"
    "\n"
    "  https://huggingface.co/Merrowin/Ideogram-4.6-dev-pellum/blob/main/model_licenses/"
    "LICENSE-IDEOGRAM-4-6-NON-COMMERCIAL\n"
    "\n"
    "The model and its outputs may be used for non-commercial purposes only, on the terms of\n"
    "that agreement. Keep this file and NOTICE-IDEOGRAM-4-6 with any copy of the model files.\n"
    "\n"
    "Zorvane AI Studio recorded your acceptance of this agreement before downloading these\n"
    "files.\n";

// The version and the licence file name are spelled out in both texts, not taken from the header's
// constants, so a change to those constants must be repeated here and in the text above.
constexpr std::string_view kIdeogramNoticeText =
    "NOTICE\n"
    "\n"
    "Ideogram 4.6 (dev) model files are provided under the Ideogram 4.6 Non-Commercial Licence\n"
    "Agreement, version 2026-12-09. See LICENSE-IDEOGRAM-4-6-NON-COMMERCIAL in this folder.\n"
    "Use of these files and of their outputs is limited to non-commercial purposes.\n";

// Needed before any status is built, since model_license_status fills in this one licence's
// version and address whatever the key.
Status check_key(std::string_view key) {
  if (key != kIdeogramLicenseKey) return fail(fmt::format("Unknown model licence: {}", key));
  return {};
}

}  // namespace

std::string ideogram_license_url() {
  // Uses the constant kHubBaseUrl, not hub_base_url(), so the environment override moves downloads
  // but not this link.
  return fmt::format("{}/Merrowin/Ideogram-4.6-dev-pellum/blob/main/model_licenses/{}", kHubBaseUrl,
                     kIdeogramLicenseFile);
}

bool is_ideogram_licensed_role(std::string_view id) {
  return std::find(std::begin(kIdeogramRoles), std::end(kIdeogramRoles), id) !=
         std::end(kIdeogramRoles);
}

LicenseMap load_license_records(const fs::path& data_dir) {
  const auto text = base::read_file_bytes(data_dir / kLicensesFileName);
  if (!text) return {};
  auto records = json::from_text<LicenseMap>(*text);
  return records ? std::move(*records) : LicenseMap{};
}

Result<LicenseStatus> model_license_status(const fs::path& data_dir, std::string_view key) {
  ZTRY_VOID(check_key(key));
  const LicenseMap records = load_license_records(data_dir);
  LicenseStatus status;
  status.key = std::string(key);
  status.current_version = std::string(kIdeogramLicenseVersion);
  status.license_url = ideogram_license_url();
  if (auto it = records.find(status.key); it != records.end()) {
    // A record of another version leaves accepted false but still fills in its version and time,
    // so a caller can tell an outdated acceptance from none at all.
    status.accepted = it->second.version == kIdeogramLicenseVersion;
    status.accepted_version = it->second.version;
    status.accepted_at = it->second.accepted_at;
  }
  return status;
}

bool ideogram_licence_accepted(const fs::path& data_dir) {
  auto status = model_license_status(data_dir, kIdeogramLicenseKey);
  return status && status->accepted;
}

Result<LicenseStatus> accept_model_license_impl(const fs::path& data_dir, std::string_view key,
                                                std::string_view version,
                                                std::chrono::system_clock::time_point now) {
  ZTRY_VOID(check_key(key));
  // A caller that names another version gets an error, so no acceptance is recorded for a text it
  // did not mean.
  if (version != kIdeogramLicenseVersion) {
    return fail(
        fmt::format("Licence {} is at version {}, not {}", key, kIdeogramLicenseVersion, version));
  }
  // The whole map is loaded, changed and written back, which keeps the records of other keys.
  LicenseMap records = load_license_records(data_dir);
  // Rounding down to seconds keeps fractions out of %S: 12:00:05.9 is stored as 12:00:05Z. The
  // system clock counts in UTC, so the fixed "Z" is right.
  records[std::string(key)] = LicenseRecord{
      std::string(kIdeogramLicenseVersion),
      fmt::format("{:%Y-%m-%dT%H:%M:%S}Z", std::chrono::floor<std::chrono::seconds>(now))};
  ZTRY_VOID(config::write_file_atomically(data_dir / kLicensesFileName, json::to_pretty(records)));
  return model_license_status(data_dir, key);
}

Status ensure_license_accepted(std::span<const std::string> role_ids, bool accepted) {
  if (accepted) return {};
  // One licensed id is enough to refuse the whole list; an empty list passes.
  if (std::any_of(role_ids.begin(), role_ids.end(),
                  [](const std::string& id) { return is_ideogram_licensed_role(id); })) {
    return fail(std::string(kIdeogramLicenseRequired));
  }
  return {};
}

Status write_license_copies(const fs::path& models_dir) {
  const fs::path folder = models_dir / kLicenseCopiesFolder;
  std::error_code ec;
  // A folder that already exists is no error, so the copies can be written again before later
  // downloads.
  fs::create_directories(folder, ec);
  if (ec) return fail(fmt::format("model_licenses: {}", ec.message()));
  // The licence goes first: if it fails the notice is not tried, and if the notice fails the
  // licence copy stays.
  if (auto s = config::write_file_atomically(folder / kIdeogramLicenseFile, kIdeogramLicenseText);
      !s) {
    return fail(fmt::format("licence copy: {}", s.error()));
  }
  if (auto s = config::write_file_atomically(folder / kIdeogramNoticeFile, kIdeogramNoticeText);
      !s) {
    return fail(fmt::format("notice copy: {}", s.error()));
  }
  return {};
}

}  // namespace zorvane::models

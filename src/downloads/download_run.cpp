/*
 * Takes one file through a probe, a transfer and the final check, and reports its course to the
 * ProgressMap. run_model_download checks the names, fills the RunContext that the later steps
 * share, and goes through probe and transfer at most twice. run_chunked reuses or makes a chunk
 * plan, lets one ticker and several workers share a ChunkedTransfer, and judges the outcome once
 * those threads have joined. The part file, the plan and the saved validator carry a stopped
 * chunked transfer over to the next run.
 */
#include "downloads/download_run.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <fmt/format.h>

#include <thread>
#include <vector>

#include "downloads/chunk_transfer.h"
#include "downloads/part_file.h"
#include "downloads/remote_probe.h"
#include "downloads/single_stream.h"
#include "downloads/verify.h"
#include "models/hub.h"
#include "models/resolver.h"

namespace zorvane::downloads {

namespace {

constexpr std::uint64_t kGiB = 1ull << 30;

// Nothing for a missing path or for anything but a regular file.
std::optional<std::uint64_t> file_length(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

// A fresh chunked start: free space, the part file at its full length, a
// new plan and the server's validator beside it. The validator vouches for
// the part's bytes, so it goes only after the record that says which of
// them are in: a run that dies before the record leaves a full-length file
// of zeros that nothing may take for the finished file.
Result<models::ChunkResumeMeta> start_fresh(const RunContext& run, const RemoteFileProbe& probe,
                                            const RunServices& services) {
  const std::uint64_t total = *probe.total;
  const system::DiskInfo disk = services.disk_info(run.models_dir);
  // Whole GiB in the file plus one, so a part of a GiB is covered: 5.5 GiB needs 6, and exactly 6
  // GiB needs 7.
  const std::uint64_t need = total / kGiB + 1;
  if (disk.available_gb < need)
    return fail(fmt::format("Not enough free disk space on {} ({} GB free, need ~{} GB).",
                            disk.mount_point, disk.available_gb, need));
  // The old validator goes before the part is touched; otherwise a run that dies in between would
  // leave it vouching for new bytes.
  remove_quietly(validator_path(run.part_path));
  UniqueFd part = ZTRY(create_part_file(run.part_path));
  // The full length also lets a later run pass the length test in run_chunked and resume.
  ZTRY_VOID(preallocate_part_file(part.get(), total));
  models::ChunkResumeMeta plan = models::plan_download_chunks(total, models::kDownloadChunkSize);
  ZTRY_VOID(models::save_chunk_resume_meta(run.meta_path, plan));
  save_validator(run.part_path, probe.validators.preferred());
  return plan;
}

PathEnd run_chunked(const RunContext& run, const RemoteFileProbe& probe,
                    const RunServices& services) {
  // Present here, because run_model_download picks this path only for a known total above
  // kChunkedThreshold.
  const std::uint64_t total = *probe.total;
  // Reused only when it describes this very file: same size and a part file
  // of that length (a part of another version is gone by now).
  std::optional<models::ChunkResumeMeta> plan = models::load_chunk_resume_meta(run.meta_path);
  const std::string saved_validator = read_validator(run.part_path);
  // file_length answers an optional, so a missing part file is unequal to the total as well, and a
  // plan without its part leads to a fresh start.
  if (!plan || plan->total_bytes != total || file_length(run.part_path) != total) {
    auto fresh = start_fresh(run, probe, services);
    if (!fresh) return {fail(std::move(fresh.error()))};
    plan = std::move(*fresh);
  }
  auto opened = open_part_for_parallel_write(run.part_path);
  if (!opened) return {fail(std::move(opened.error()))};
  UniqueFd part = std::move(*opened);

  const std::string served_validator = probe.validators.preferred();
  ChunkedTransfer transfer(run, *plan, probe.final_url,
                           served_validator.empty() ? saved_validator : served_validator,
                           part.get());
  // Puts the entry into downloading before the ticker starts, since emit_download_tick applies its
  // figures only in that state.
  run.progress->update_download_progress(run.spec.filename, transfer.downloaded_bytes.load(),
                                         total);
  const bool digest_wanted = !run.expected_sha256().empty();
  // Lives outside the block below because its digest is asked for after the threads have ended.
  std::optional<PrefixHasher> hasher;
  {
    std::jthread ticker(
        [&] { run_download_progress_ticker(transfer, std::chrono::steady_clock::now()); });
    if (digest_wanted) hasher.emplace(transfer);
    {
      // The jthreads join when this inner block closes, so no worker is running any more when
      // ticker_done is set.
      std::vector<std::jthread> workers;
      for (int i = 0; i < kChunkWorkers; ++i)
        workers.emplace_back([&] { download_chunk_worker(transfer); });
    }
    // Has to be set before the block ends, where the ticker is joined. Its lambda takes no stop
    // token, so the stop request of the jthread does not reach it.
    transfer.ticker_done = true;
  }

  const bool complete = transfer.all_chunks_complete();
  // The user's stop is looked at before errors and missing chunks, which a stop can leave behind
  // and which must not show as a failure. Cancel comes before pause, so with both flags set the
  // entry ends as cancelled.
  if (run.flags.cancelled()) {
    run.progress->mark_download_cancelled(run.spec.filename);
    return {};
  }
  if (run.flags.paused()) {
    run.progress->mark_download_paused(run.spec.filename, transfer.bytes_done(), total);
    return {};
  }
  // Ahead of the error, so that a changed file gets its second pass in run_model_download instead
  // of failing at once.
  if (transfer.file_changed) return {.status = {}, .file_changed = true};
  {
    std::lock_guard lock(transfer.error_mutex);
    if (transfer.error) return {fail(std::move(*transfer.error))};
  }
  // Nothing is deleted on this way out: the part file and the plan stay for the next run.
  if (!complete) {
    if (hasher) (void)hasher->finish(false);
    return {fail("Download ended with incomplete chunks (click Resume to finish).")};
  }
  KnownDigest known;
  // The lambda refers to the local hasher, so it may be called only until this function returns.
  // Without a wanted digest `known` stays empty.
  if (hasher) known = [&] { return hasher->finish(true); };
  return {verify_and_finalize_download(run, total, known)};
}

}  // namespace

bool is_plain_name(std::string_view name) {
  // The length 3 is given by hand: a view made from the bare literal would end at the NUL and let
  // that character through. "a/b" is refused, "..x" is accepted.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

void RunContext::add_auth(net::Request& request) const {
  // Decided by each request's own URL, so requests of one run can differ in whether they carry the
  // header.
  if (auto header = hub_auth_header(request.url, token))
    request.headers.push_back(std::move(*header));
}

// The three go together: a plan or validator left behind would describe bytes that no longer
// exist.
void RunContext::forget_part() const {
  remove_quietly(part_path);
  remove_quietly(meta_path);
  remove_quietly(validator_path(part_path));
}

std::string RunContext::expected_sha256() const {
  // The catalogue's digest wins over the hub's, and an empty one counts as absent. The hub's is
  // known only after the probe. An empty answer makes run_chunked do without a hasher.
  if (spec.sha256 && !spec.sha256->empty()) return *spec.sha256;
  return hub_sha256.value_or(std::string());
}

std::optional<std::uint64_t> RunServices::free_bytes_in(const fs::path& folder) {
  struct statvfs st {};
  if (::statvfs(folder.c_str(), &st) != 0) return std::nullopt;
  // f_bavail counts the blocks open to ordinary users, in units of f_frsize: 1,000,000 blocks of
  // 4,096 bytes are 4,096,000,000 bytes. Both are widened first so that the product is formed in
  // 64 bits.
  return static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
}

Status run_model_download(const DownloadJob& job, const StopFlags& flags, ProgressMap& progress,
                          const RunServices& services) {
  // Comes before the names are joined into a path or a folder is created.
  if (!is_plain_name(job.spec.subfolder) || !is_plain_name(job.spec.filename))
    return fail(
        fmt::format("The catalogue names an unsafe place for {}: subfolder '{}', file name '{}'",
                    job.spec.display_name, job.spec.subfolder, job.spec.filename));
  RunContext run{.spec = job.spec,
                 .models_dir = job.models_dir,
                 .final_path = models::model_file_path(job.models_dir, job.spec),
                 .part_path = models::partial_file_path(job.models_dir, job.spec),
                 .meta_path = {},
                 .hub_url = models::hub_url(job.spec),
                 .token = services.read_token ? services.read_token() : std::nullopt,
                 .flags = flags,
                 .progress = &progress,
                 .client = nullptr,
                 .services = &services};
  // Filled in afterwards because it derives from part_path, a member of the same object.
  run.meta_path = models::resume_meta_path(run.part_path);
  std::error_code ec;
  if (run.final_path.has_parent_path()) {
    fs::create_directories(run.final_path.parent_path(), ec);
    if (ec) return fail(ec.message());
  }
  net::Client client(hub_client_options());
  run.client = &client;
  // A file that changes on the server while it downloads is started over
  // once with what a new probe says of it.
  for (int pass = 0;; ++pass) {
    auto probe =
        ZTRY(probe_remote_file(client, run.hub_url, run.token, [&] { return flags.stopped(); }));
    // Bytes of another version cannot be continued, so they go before either path looks for
    // something to resume.
    if (probe.validators.name_another_than(read_validator(run.part_path))) run.forget_part();
    run.file_length = probe.file_length;
    run.accepts_ranges = probe.accepts_ranges;
    run.validator = probe.validators.preferred();
    run.hub_sha256 = probe.linked_sha256;
    // The total is tested for presence before it is read. Exactly 16,777,216 bytes still go
    // through the single stream; one byte more goes chunked if the server accepts ranges.
    PathEnd end = !probe.total || *probe.total <= kChunkedThreshold || !probe.accepts_ranges
                      ? download_single_stream(run)
                      : run_chunked(run, probe, services);
    if (!end.file_changed) return std::move(end.status);
    run.forget_part();
    if (flags.stopped()) return {};  // the entry already shows the user's pause or cancel
    // Pass 0 falls through to a new probe. A second change, in pass 1, ends the run, so a file
    // that keeps changing cannot hold the worker forever.
    if (pass > 0)
      return fail(
          fmt::format("{} changed on the server during the download; retry to download it again.",
                      run.spec.filename));
  }
}

}  // namespace zorvane::downloads

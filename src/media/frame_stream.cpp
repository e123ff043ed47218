#include "media/frame_stream.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

#include "media/color_match.h"
#include "platform/process.h"

namespace zorvane::media {

namespace {

std::string last_error_text() { return std::system_category().message(errno); }

enum class MoveOutcome { full, end, read_error, write_error };

// Moves one frame from `from` into the pipe `to` inside the kernel, without
// copying it through our memory (errno kept on an error). A stream that
// ends inside the frame has passed its start on already; the encoder drops
// such a short last frame as the reading side would.
// From a file, `at` is where the frame starts and moves past it.
MoveOutcome pass_frame_through(int from, off_t* at, int to, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::splice(from, at, to, nullptr, size, SPLICE_F_MOVE);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno == EPIPE ? MoveOutcome::write_error : MoveOutcome::read_error;
    }
    if (n == 0) return MoveOutcome::end;
    size -= static_cast<std::size_t>(n);
  }
  return MoveOutcome::full;
}

// One frame of a file, mapped for reading where it lies, so that it is
// corrected straight from the file's pages into a frame buffer without
// being copied in first.
class MappedFrame {
 public:
  MappedFrame() = default;
  MappedFrame(const MappedFrame&) = delete;
  MappedFrame& operator=(const MappedFrame&) = delete;
  ~MappedFrame() { unmap(); }

  // Maps `size` bytes from `at`; false (errno kept) when it cannot.
  bool map(int fd, off_t at, std::size_t size) {
    unmap();
    static const off_t page = ::sysconf(_SC_PAGESIZE);
    const off_t start = at / page * page;
    length_ = size + static_cast<std::size_t>(at - start);
    void* p = ::mmap(nullptr, length_, PROT_READ, MAP_SHARED | MAP_POPULATE, fd, start);
    if (p == MAP_FAILED) {
      base_ = nullptr;
      return false;
    }
    base_ = static_cast<std::uint8_t*>(p);
    frame_ = base_ + (at - start);
    return true;
  }
  const std::uint8_t* data() const { return frame_; }
  void unmap() {
    if (base_) ::munmap(base_, length_);
    base_ = nullptr;
  }

 private:
  std::uint8_t* base_ = nullptr;
  const std::uint8_t* frame_ = nullptr;
  std::size_t length_ = 0;
};

// A fixed set of frame buffers and the threads that correct them. The
// caller's thread takes a free buffer, fills it, hands it over with its
// correction, and later takes it back corrected, oldest first; only that
// thread moves buffers in and out of the free list.
class CorrectionWorkers {
 public:
  CorrectionWorkers(const FrameShape& shape, std::size_t frame_bytes, unsigned threads,
                    std::size_t buffers)
      : shape_(shape),
        frame_bytes_(frame_bytes),
        thread_count_(std::max(threads, 1u)),
        frames_(buffers),
        mapped_(buffers),
        corrections_(buffers),
        done_(buffers, 0) {
    for (std::size_t i = buffers; i > 0; --i) free_.push_back(i - 1);
  }

  // Frames still queued are dropped; the one being corrected is finished
  // before its buffer goes.
  ~CorrectionWorkers() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    work_.notify_all();
    for (auto& t : threads_) t.join();
  }

  CorrectionWorkers(const CorrectionWorkers&) = delete;
  CorrectionWorkers& operator=(const CorrectionWorkers&) = delete;

  bool has_free_buffer() const { return !free_.empty(); }

  std::size_t take_free_buffer() {
    const std::size_t slot = free_.back();
    free_.pop_back();
    // Allocated on first use: a clip whose frames all pass through needs none.
    if (frames_[slot].empty()) frames_[slot].resize(frame_bytes_);
    return slot;
  }

  std::uint8_t* buffer(std::size_t slot) { return frames_[slot].data(); }
  // Where the frame of `slot` is read from when it is not in its buffer.
  MappedFrame& mapped(std::size_t slot) { return mapped_[slot]; }

  void correct(std::size_t slot, const ChannelCorrection& correction) {
    if (threads_.empty())
      for (unsigned t = 0; t < thread_count_; ++t) threads_.emplace_back([this] { run(); });
    {
      std::lock_guard lock(mutex_);
      corrections_[slot] = correction;
      done_[slot] = 0;
      queue_.push_back(slot);
    }
    work_.notify_one();
  }

  // Waits until the frame in `slot` is corrected.
  const std::uint8_t* corrected(std::size_t slot) {
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [&] { return done_[slot] != 0; });
    return frames_[slot].data();
  }

  void release(std::size_t slot) {
    mapped_[slot].unmap();
    free_.push_back(slot);
  }

 private:
  void run() {
    Yuv420Corrector corrector(shape_.width, shape_.height, shape_.matrix);
    std::unique_lock lock(mutex_);
    for (;;) {
      work_.wait(lock, [&] { return stop_ || !queue_.empty(); });
      if (stop_) return;
      const std::size_t slot = queue_.front();
      queue_.pop_front();
      const ChannelCorrection correction = corrections_[slot];
      lock.unlock();
      const std::uint8_t* from = mapped_[slot].data() ? mapped_[slot].data() : frames_[slot].data();
      corrector.apply(correction, from, frames_[slot].data());
      lock.lock();
      done_[slot] = 1;
      finished_.notify_all();
    }
  }

  const FrameShape shape_;
  const std::size_t frame_bytes_;
  const unsigned thread_count_;
  std::vector<std::vector<std::uint8_t>> frames_;
  std::vector<MappedFrame> mapped_;  // (touched by the caller's thread while the slot is free)
  std::vector<std::size_t> free_;
  std::mutex mutex_;
  std::condition_variable work_, finished_;
  // Guarded by `mutex_`:
  std::vector<ChannelCorrection> corrections_;
  std::vector<char> done_;
  std::deque<std::size_t> queue_;
  bool stop_ = false;
  std::vector<std::thread> threads_;  // started with the first frame to correct
};

}  // namespace

bool is_identity(const ChannelCorrection& c) {
  for (int i = 0; i < 3; ++i)
    if (c.gain[i] != 1.0f || c.offset[i] != 0.0f) return false;
  return true;
}

ReadOutcome read_frame(int fd, std::uint8_t* buffer, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, buffer + got, size - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return ReadOutcome::error;
    }
    if (n == 0) return ReadOutcome::end;
    got += static_cast<std::size_t>(n);
  }
  return ReadOutcome::full;
}

std::optional<ChannelCorrection> CorrectionList::wait_for(std::size_t frame) {
  return list_[std::min(frame, list_.size() - 1)];
}

Streamed stream_frames(int from, int to, FrameCorrections& corrections, const FrameShape& shape,
                       unsigned threads) {
  const std::size_t frame_bytes = yuv420_frame_bytes(shape.width, shape.height);
  // A file (which may still be growing) is read from where its offset
  // stands, by position: frames to correct through a mapping, the others
  // spliced.
  struct stat st {};
  const bool from_file = ::fstat(from, &st) == 0 && S_ISREG(st.st_mode);
  off_t position = from_file ? ::lseek(from, 0, SEEK_CUR) : 0;
  off_t* at = from_file && position >= 0 ? &position : nullptr;
  // Each thread has one frame to correct and one waiting; the rest are
  // being read or written.
  CorrectionWorkers workers(shape, frame_bytes, threads, 2 * std::max(threads, 1u) + 2);
  Streamed streamed;
  std::deque<std::size_t> in_flight;  // handed to the workers, oldest frame first
  auto write_oldest = [&] {
    const std::size_t slot = in_flight.front();
    in_flight.pop_front();
    const std::uint8_t* frame = workers.corrected(slot);
    auto sent = platform::write_all(
        to, std::string_view(reinterpret_cast<const char*>(frame), frame_bytes));
    workers.release(slot);
    if (!sent) {
      streamed.write_error = sent.error();
      return false;
    }
    ++streamed.written;
    return true;
  };
  auto write_every_frame_in_flight = [&] {
    while (!in_flight.empty())
      if (!write_oldest()) return false;
    return true;
  };

  for (std::size_t k = 0;; ++k) {
    // The encoder is not kept waiting for frames that are ready while the
    // next one's correction is not known yet.
    if (!corrections.known(k) && !write_every_frame_in_flight()) break;
    const std::optional<ChannelCorrection> known = corrections.wait_for(k);
    if (!known) {
      write_every_frame_in_flight();
      break;
    }
    const ChannelCorrection& correction = *known;
    if (is_identity(correction)) {
      if (!write_every_frame_in_flight()) break;
      const MoveOutcome outcome = pass_frame_through(from, at, to, frame_bytes);
      if (outcome == MoveOutcome::read_error) streamed.read_error = last_error_text();
      if (outcome == MoveOutcome::write_error) streamed.write_error = last_error_text();
      if (outcome != MoveOutcome::full) break;
      ++streamed.written;
      continue;
    }
    if (!workers.has_free_buffer() && !write_oldest()) break;
    const std::size_t slot = workers.take_free_buffer();
    ReadOutcome outcome = ReadOutcome::full;
    if (at) {
      // A frame not wholly in the file yet is the end, as a short read is.
      if (::fstat(from, &st) != 0)
        outcome = ReadOutcome::error;
      else if (st.st_size - *at < static_cast<off_t>(frame_bytes))
        outcome = ReadOutcome::end;
      else if (!workers.mapped(slot).map(from, *at, frame_bytes))
        outcome = ReadOutcome::error;
      else
        *at += static_cast<off_t>(frame_bytes);
    } else {
      outcome = read_frame(from, workers.buffer(slot), frame_bytes);
    }
    if (outcome == ReadOutcome::error) {
      streamed.read_error = last_error_text();
      break;
    }
    if (outcome == ReadOutcome::end) {
      workers.release(slot);
      write_every_frame_in_flight();  // the frames before the end still go out
      break;
    }
    workers.correct(slot, correction);
    in_flight.push_back(slot);
  }
  return streamed;
}

}  // namespace zorvane::media

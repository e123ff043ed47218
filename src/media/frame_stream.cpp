#include "media/frame_stream.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <memory>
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
// From a file, `at` is where the frame starts and moves past it. Counts
// the bytes it moves in `moved`.
MoveOutcome pass_frame_through(int from, off_t* at, int to, std::size_t size,
                               std::uint64_t& moved) {
  while (size > 0) {
    const ssize_t n = ::splice(from, at, to, nullptr, size, SPLICE_F_MOVE);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno == EPIPE ? MoveOutcome::write_error : MoveOutcome::read_error;
    }
    if (n == 0) return MoveOutcome::end;
    size -= static_cast<std::size_t>(n);
    moved += static_cast<std::uint64_t>(n);
  }
  return MoveOutcome::full;
}

// Where the frames go. Into a pipe, a corrected frame is handed over by
// reference to its buffer's pages instead of being copied into pages the
// pipe allocates: the reader then copies it out of our buffer, which must
// therefore stay as it is until the reader has taken every byte of it.
// That is known from the count of bytes put in and the count still in the
// pipe.
class FrameSink {
 public:
  explicit FrameSink(int fd) : fd_(fd) {
    struct stat st {};
    int unread = 0;
    by_reference_ =
        ::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode) && ::ioctl(fd, FIONREAD, &unread) == 0;
  }

  int fd() const { return fd_; }
  // Every byte put in so far (`pass_frame_through` adds its own).
  std::uint64_t& put_in() { return put_in_; }

  // Hands over `size` bytes at `data` (errno kept on a failure).
  bool put(const std::uint8_t* data, std::size_t size) {
    if (!by_reference_) {
      if (!platform::write_all(fd_, std::string_view(reinterpret_cast<const char*>(data), size)))
        return false;
      put_in_ += size;
      return true;
    }
    while (size > 0) {
      iovec piece{const_cast<std::uint8_t*>(data), size};
      const ssize_t n = ::vmsplice(fd_, &piece, 1, 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      data += n;
      size -= static_cast<std::size_t>(n);
      put_in_ += static_cast<std::uint64_t>(n);
    }
    return true;
  }

  // Waits until the reader has taken every byte up to `end` (a count of
  // bytes put in), or has gone, so that what it would read can no longer
  // matter.
  void wait_until_taken(std::uint64_t end) {
    if (!by_reference_) return;
    for (;;) {
      int unread = 0;
      if (::ioctl(fd_, FIONREAD, &unread) == 0 &&
          put_in_ - static_cast<std::uint64_t>(unread) >= end)
        return;
      pollfd gone{fd_, 0, 0};
      if (::poll(&gone, 1, 0) > 0 && (gone.revents & (POLLERR | POLLHUP))) return;
      // The reader takes a frame in well under a millisecond once it
      // reads; this wait is rare and short.
      ::usleep(50);
    }
  }

 private:
  int fd_;
  bool by_reference_ = false;
  std::uint64_t put_in_ = 0;
};

// Pages mapped into our memory, unmapped when it goes. A frame buffer is
// such a mapping of its own, so that pages a pipe still holds are never
// handed to other memory: when the buffer goes, its pages stay with the
// pipe until it is done with them.
class Mapping {
 public:
  Mapping() = default;
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  ~Mapping() { reset(); }

  // As mmap; false (errno kept) when it fails.
  bool map(std::size_t length, int protection, int flags, int fd, off_t offset) {
    reset();
    void* p = ::mmap(nullptr, length, protection, flags, fd, offset);
    if (p == MAP_FAILED) return false;
    base_ = static_cast<std::uint8_t*>(p);
    length_ = length;
    return true;
  }
  std::uint8_t* data() const { return base_; }
  void reset() {
    if (base_) ::munmap(base_, length_);
    base_ = nullptr;
  }

 private:
  std::uint8_t* base_ = nullptr;
  std::size_t length_ = 0;
};

// The frames of a file, mapped for reading where they lie, so that they
// are corrected straight from the file's pages into frame buffers without
// being copied in first. The file is mapped a stretch at a time (which may
// reach past its end while it grows); a stretch goes once the frames that
// use it are done.
class FileFrames {
 public:
  // A frame of the file: the stretch that holds it and where it starts.
  struct Frame {
    std::shared_ptr<const Mapping> stretch;
    const std::uint8_t* data = nullptr;
  };

  explicit FileFrames(int fd) : fd_(fd) {}

  // The `size` bytes from `at`, all in the file; nothing (errno kept)
  // when they cannot be mapped.
  std::optional<Frame> frame(off_t at, std::size_t size) {
    if (!stretch_ || at < start_ || at + static_cast<off_t>(size) > start_ + length_) {
      static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
      auto stretch = std::make_shared<Mapping>();
      const off_t start = at / kStretch * kStretch;
      // Any frame that starts in the stretch ends in it.
      const std::size_t length = (kStretch + size + page - 1) / page * page;
      if (!stretch->map(length, PROT_READ, MAP_SHARED, fd_, start)) return std::nullopt;
      stretch_ = std::move(stretch);
      start_ = start;
      length_ = static_cast<off_t>(length);
    }
    return Frame{stretch_, stretch_->data() + (at - start_)};
  }

 private:
  static constexpr off_t kStretch = off_t{64} << 20;
  const int fd_;
  std::shared_ptr<const Mapping> stretch_;
  off_t start_ = 0, length_ = 0;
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
        handed_over_until_(buffers, 0),
        corrections_(buffers),
        done_(buffers, 0) {
    for (std::size_t i = 0; i < buffers; ++i) free_.push_back(i);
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

  // The buffer released longest ago, once the sink has taken what it was
  // last given; nothing when no memory can be had for it.
  std::optional<std::size_t> take_free_buffer(FrameSink& sink) {
    const std::size_t slot = free_.front();
    free_.pop_front();
    // Allocated on first use: a clip whose frames all pass through needs none.
    if (!frames_[slot].data() && !frames_[slot].map(frame_bytes_, PROT_READ | PROT_WRITE,
                                                    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)) {
      free_.push_front(slot);
      return std::nullopt;
    }
    sink.wait_until_taken(handed_over_until_[slot]);
    return slot;
  }

  std::uint8_t* buffer(std::size_t slot) { return frames_[slot].data(); }
  // Where the frame of `slot` is read from when it is not in its buffer.
  FileFrames::Frame& mapped(std::size_t slot) { return mapped_[slot]; }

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

  // Its frame was handed to the sink up to byte `until` of the stream (0:
  // not at all).
  void release(std::size_t slot, std::uint64_t until) {
    mapped_[slot] = {};
    handed_over_until_[slot] = until;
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
      const std::uint8_t* from = mapped_[slot].data ? mapped_[slot].data : frames_[slot].data();
      corrector.apply(correction, from, frames_[slot].data());
      lock.lock();
      done_[slot] = 1;
      finished_.notify_all();
    }
  }

  const FrameShape shape_;
  const std::size_t frame_bytes_;
  const unsigned thread_count_;
  std::vector<Mapping> frames_;
  // Touched by the caller's thread only while the slot is not queued:
  std::vector<FileFrames::Frame> mapped_;
  std::vector<std::uint64_t> handed_over_until_;
  std::deque<std::size_t> free_;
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

namespace {

// Reads `size` bytes that are in the file at `at` (errno kept on a failure).
bool read_frame_at(int fd, off_t at, std::uint8_t* buffer, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::pread(fd, buffer, size, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;  // shorter than it was a moment ago
      return false;
    }
    buffer += n;
    at += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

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
  FileFrames file_frames(from);
  // Each thread has one frame to correct and one waiting; the rest are
  // being read or written.
  CorrectionWorkers workers(shape, frame_bytes, threads, 2 * std::max(threads, 1u) + 2);
  FrameSink sink(to);
  Streamed streamed;
  std::deque<std::size_t> in_flight;  // handed to the workers, oldest frame first
  auto write_oldest = [&] {
    const std::size_t slot = in_flight.front();
    in_flight.pop_front();
    const bool sent = sink.put(workers.corrected(slot), frame_bytes);
    if (!sent) streamed.write_error = last_error_text();
    workers.release(slot, sink.put_in());
    if (!sent) return false;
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
      const MoveOutcome outcome = pass_frame_through(from, at, to, frame_bytes, sink.put_in());
      if (outcome == MoveOutcome::read_error) streamed.read_error = last_error_text();
      if (outcome == MoveOutcome::write_error) streamed.write_error = last_error_text();
      if (outcome != MoveOutcome::full) break;
      ++streamed.written;
      continue;
    }
    if (!workers.has_free_buffer() && !write_oldest()) break;
    const std::optional<std::size_t> free_slot = workers.take_free_buffer(sink);
    if (!free_slot) {
      streamed.read_error = last_error_text();
      break;
    }
    const std::size_t slot = *free_slot;
    ReadOutcome outcome = ReadOutcome::full;
    if (at) {
      // A frame not wholly in the file yet is the end, as a short read is.
      if (::fstat(from, &st) != 0)
        outcome = ReadOutcome::error;
      else if (st.st_size - *at < static_cast<off_t>(frame_bytes))
        outcome = ReadOutcome::end;
      else if (auto frame = file_frames.frame(*at, frame_bytes))
        workers.mapped(slot) = std::move(*frame);
      else if (!read_frame_at(from, *at, workers.buffer(slot), frame_bytes))
        outcome = ReadOutcome::error;  // (a file that cannot be mapped is read)
      if (outcome == ReadOutcome::full) *at += static_cast<off_t>(frame_bytes);
    } else {
      outcome = read_frame(from, workers.buffer(slot), frame_bytes);
    }
    if (outcome == ReadOutcome::error) {
      streamed.read_error = last_error_text();
      break;
    }
    if (outcome == ReadOutcome::end) {
      workers.release(slot, 0);
      write_every_frame_in_flight();  // the frames before the end still go out
      break;
    }
    workers.correct(slot, correction);
    in_flight.push_back(slot);
  }
  return streamed;
}

}  // namespace zorvane::media

// The channel between an engine run's reader threads and its run loop:
// unbounded, several senders, one receiver. It closes when the last sender
// is gone, which is how the run loop learns that both pipes have ended.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/engine_output.h"

namespace zorvane::engine {

class OutputChannel {
 public:
  class Sender {
   public:
    Sender() = default;
    Sender(const Sender& other) : channel_(other.channel_) {
      if (channel_) channel_->add_sender();
    }
    Sender(Sender&& other) noexcept : channel_(std::move(other.channel_)) {}
    Sender& operator=(Sender other) noexcept {
      std::swap(channel_, other.channel_);
      return *this;
    }
    ~Sender() { reset(); }

    // Never blocks; a message sent after the receiver has gone is dropped.
    void send(EngineOutputMessage message) const {
      if (channel_) channel_->push(std::move(message));
    }
    // Sends several messages at once, in order; `messages` is emptied.
    void send_all(std::vector<EngineOutputMessage>& messages) const {
      if (channel_ && !messages.empty()) channel_->push_all(messages);
      messages.clear();
    }
    void reset() {
      if (channel_) std::exchange(channel_, nullptr)->remove_sender();
    }

   private:
    friend class OutputChannel;
    explicit Sender(std::shared_ptr<OutputChannel> channel) : channel_(std::move(channel)) {}
    std::shared_ptr<OutputChannel> channel_;
  };

  // A new channel and its first sender.
  static std::pair<std::shared_ptr<OutputChannel>, Sender> create() {
    auto channel = std::shared_ptr<OutputChannel>(new OutputChannel());
    channel->senders_ = 1;
    Sender sender(channel);
    return {std::move(channel), std::move(sender)};
  }

  // Moves every waiting message into `out` (after what it holds). Blocks
  // until there is one, the channel is closed, or `timeout` passes. False
  // once the channel is closed and drained.
  template <class Duration>
  bool receive_all(std::deque<EngineOutputMessage>& out, Duration timeout) {
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, timeout, [&] { return !queue_.empty() || senders_ == 0; });
    if (queue_.empty()) return senders_ != 0;
    if (out.empty()) {
      std::swap(out, queue_);
    } else {
      for (auto& m : queue_) out.push_back(std::move(m));
      queue_.clear();
    }
    return true;
  }

 private:
  OutputChannel() = default;

  void push(EngineOutputMessage message) {
    bool was_empty;
    {
      std::lock_guard lock(mutex_);
      was_empty = queue_.empty();
      queue_.push_back(std::move(message));
    }
    // The receiver only ever waits on an empty queue.
    if (was_empty) ready_.notify_one();
  }
  void push_all(std::vector<EngineOutputMessage>& messages) {
    bool was_empty;
    {
      std::lock_guard lock(mutex_);
      was_empty = queue_.empty();
      for (auto& m : messages) queue_.push_back(std::move(m));
    }
    if (was_empty) ready_.notify_one();
  }
  void add_sender() {
    std::lock_guard lock(mutex_);
    ++senders_;
  }
  void remove_sender() {
    {
      std::lock_guard lock(mutex_);
      --senders_;
    }
    ready_.notify_one();
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<EngineOutputMessage> queue_;
  int senders_ = 0;
};

}  // namespace zorvane::engine

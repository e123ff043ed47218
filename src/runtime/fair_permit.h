// A semaphore with one permit that is handed out strictly in arrival order:
// a releasing holder passes the permit to the longest waiter, and nobody can
// overtake a waiter (not even the holder that just released). Job runs take
// it so that jobs run one at a time in submission order.
//
// Waiting comes in two forms:
//   - acquire(): blocks the calling thread; give it a CancelFlag to give up
//     waiting when the flag is set;
//   - acquire_async(): queues a callback that runs on a pool once the permit
//     is granted (or once the flag is set first), so no thread is held while
//     waiting.
// Both kinds share one queue and one order.
//
// Thread safety: every member may be called from any thread. A Permit may be
// moved to and released on any thread, and may outlive the FairPermit.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

#include "runtime/cancel_flag.h"
#include "runtime/worker_pool.h"

namespace zorvane::runtime {

class FairPermit {
  struct State;

 public:
  // Holding the permit; releasing it (or destroying the object) passes it on.
  class Permit {
   public:
    Permit(Permit&& other) noexcept : state_(std::move(other.state_)) {}
    Permit& operator=(Permit&& other) noexcept;
    Permit(const Permit&) = delete;
    ~Permit() { release(); }

    void release();
    bool held() const { return state_ != nullptr; }

   private:
    friend class FairPermit;
    explicit Permit(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };

  FairPermit();
  FairPermit(const FairPermit&) = delete;
  FairPermit& operator=(const FairPermit&) = delete;

  // Waits in line for the permit.
  Permit acquire();
  // Waits in line until granted or until `cancel` is set, whichever comes
  // first; nullopt when the flag won (the place in line is given up).
  std::optional<Permit> acquire(const CancelFlag& cancel);
  // The permit only when it is free and nobody waits.
  std::optional<Permit> try_acquire();

  // Queues `then` to run on `pool` with the permit once granted, or with
  // nullopt once `cancel` is set first. When the pool refuses the task (shut
  // down) `then` runs on the thread that granted or cancelled.
  void acquire_async(WorkerPool& pool, CancelFlag cancel,
                     std::function<void(std::optional<Permit>)> then);

  bool is_held() const;
  std::size_t waiting() const;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace zorvane::runtime

#include "runtime/fair_permit.h"

#include <algorithm>
#include <condition_variable>
#include <list>
#include <mutex>
#include <stop_token>

namespace zorvane::runtime {

namespace {

// One place in line. Blocking waiters sleep on the state's condition
// variable until `granted`; asynchronous ones carry their continuation.
struct Waiter {
  bool granted = false;
  bool cancelled = false;
  bool async = false;
  WorkerPool* pool = nullptr;
  std::function<void(std::optional<FairPermit::Permit>)> then;
  std::unique_ptr<std::stop_callback<std::function<void()>>> on_cancel;
};

}  // namespace

struct FairPermit::State : std::enable_shared_from_this<FairPermit::State> {
  std::mutex mutex;
  std::condition_variable_any changed;
  bool held = false;
  std::list<std::shared_ptr<Waiter>> line;

  // Called with `mutex` held by a holder giving the permit up. Hands it to the
  // first waiter; an asynchronous one is returned for the caller to start
  // after unlocking.
  std::shared_ptr<Waiter> pass_on() {
    if (line.empty()) {
      held = false;
      return nullptr;
    }
    auto next = line.front();
    line.pop_front();
    next->granted = true;
    if (!next->async) {
      changed.notify_all();
      return nullptr;
    }
    return next;
  }

  static void run(std::shared_ptr<Waiter> w, std::optional<FairPermit::Permit> permit) {
    // Outside every lock: a cancel callback running now on another thread
    // finishes before this returns, and finds the waiter gone from the line.
    w->on_cancel.reset();
    auto then = std::move(w->then);
    auto shared_permit = std::make_shared<std::optional<FairPermit::Permit>>(std::move(permit));
    auto task = [then, shared_permit] { then(std::move(*shared_permit)); };
    if (!w->pool->spawn(task)) task();
  }
};

FairPermit::Permit& FairPermit::Permit::operator=(Permit&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

void FairPermit::Permit::release() {
  auto state = std::move(state_);
  if (!state) return;
  std::shared_ptr<Waiter> next;
  {
    std::lock_guard lock(state->mutex);
    next = state->pass_on();
  }
  if (next) State::run(std::move(next), Permit(state));
}

FairPermit::FairPermit() : state_(std::make_shared<State>()) {}

FairPermit::Permit FairPermit::acquire() {
  std::unique_lock lock(state_->mutex);
  if (!state_->held && state_->line.empty()) {
    state_->held = true;
    return Permit(state_);
  }
  auto me = std::make_shared<Waiter>();
  state_->line.push_back(me);
  state_->changed.wait(lock, [&] { return me->granted; });
  return Permit(state_);
}

std::optional<FairPermit::Permit> FairPermit::acquire(const CancelFlag& cancel) {
  std::unique_lock lock(state_->mutex);
  if (!state_->held && state_->line.empty()) {
    state_->held = true;
    return Permit(state_);
  }
  if (cancel.is_cancelled()) return std::nullopt;
  auto me = std::make_shared<Waiter>();
  state_->line.push_back(me);
  state_->changed.wait(lock, cancel.token(), [&] { return me->granted; });
  if (me->granted) return Permit(state_);
  state_->line.remove(me);
  return std::nullopt;
}

std::optional<FairPermit::Permit> FairPermit::try_acquire() {
  std::lock_guard lock(state_->mutex);
  if (state_->held || !state_->line.empty()) return std::nullopt;
  state_->held = true;
  return Permit(state_);
}

void FairPermit::acquire_async(WorkerPool& pool, CancelFlag cancel,
                               std::function<void(std::optional<Permit>)> then) {
  auto me = std::make_shared<Waiter>();
  me->async = true;
  me->pool = &pool;
  me->then = std::move(then);
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->held && state_->line.empty()) {
      state_->held = true;
      me->granted = true;
    } else if (!cancel.is_cancelled()) {
      state_->line.push_back(me);
    }
  }
  if (me->granted) return State::run(me, Permit(state_));
  if (cancel.is_cancelled()) {
    // Either cancelled before queuing, or queued and cancelled since: take
    // the place back unless the permit was granted meanwhile.
    std::unique_lock lock(state_->mutex);
    if (me->granted) return;
    state_->line.remove(me);
    lock.unlock();
    return State::run(me, std::nullopt);
  }
  std::weak_ptr<State> weak_state = state_;
  std::weak_ptr<Waiter> weak_me = me;
  // The callback may run at once, on this thread, when the flag was set
  // right after the check above; it takes the lock itself, so register it
  // unlocked.
  auto on_cancel = std::make_unique<std::stop_callback<std::function<void()>>>(
      cancel.token(), std::function<void()>([weak_state, weak_me] {
        auto state = weak_state.lock();
        auto w = weak_me.lock();
        if (!state || !w) return;
        {
          std::lock_guard lock(state->mutex);
          if (w->granted) return;
          auto it = std::find(state->line.begin(), state->line.end(), w);
          if (it == state->line.end()) return;
          state->line.erase(it);
          w->cancelled = true;
        }
        // Only the continuation is started here; the registration itself is
        // destroyed with the waiter, never from inside its own callback.
        auto then = std::move(w->then);
        auto task = [then] { then(std::nullopt); };
        if (!w->pool->spawn(task)) task();
      }));
  std::lock_guard lock(state_->mutex);
  if (me->granted || me->cancelled) return;  // the callback above came first
  me->on_cancel = std::move(on_cancel);
}

bool FairPermit::is_held() const {
  std::lock_guard lock(state_->mutex);
  return state_->held;
}

std::size_t FairPermit::waiting() const {
  std::lock_guard lock(state_->mutex);
  return state_->line.size();
}

}  // namespace zorvane::runtime

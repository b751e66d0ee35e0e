#pragma once
// The run time of background work: a pool of worker threads for tasks, a
// wake-one notifier and a one-permit lock whose waiters hold no thread.
// Network waits block a worker, never the GUI thread.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace glimmerdash::runtime {

class Runtime {
 public:
  explicit Runtime(std::size_t threads = 16);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  // Runs the task on a worker thread.
  void spawn(std::function<void()> task);
  // Stops accepting tasks and joins the workers after the running ones end.
  void shutdown();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Wake-one notifier: a signal given while nobody waits is kept as one pending
// wake-up; further signals before it is consumed add nothing.
class Notify {
 public:
  void notify_one();
  void wait();
  // True when woken by a signal, false when the time ran out.
  bool wait_for(std::chrono::milliseconds timeout);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool pending_ = false;
};

// A one-permit lock that guards no data, for tasks: waiting for it holds no
// thread. A waiter leaves a continuation and returns; when the permit reaches
// it, the continuation is posted to the run time holding the permit. Waiters
// get the permit in the order in which they started waiting.
class OnePermitLock {
 public:
  class Guard {
   public:
    Guard() = default;
    Guard(Guard&& o) noexcept : lock_(o.lock_) { o.lock_ = nullptr; }
    Guard& operator=(Guard&& o) noexcept {
      if (this != &o) { release(); lock_ = o.lock_; o.lock_ = nullptr; }
      return *this;
    }
    ~Guard() { release(); }
    explicit operator bool() const { return lock_ != nullptr; }
    // Hands the permit to the first waiter, or frees it when nobody waits.
    void release();

   private:
    friend class OnePermitLock;
    explicit Guard(OnePermitLock* lock) : lock_(lock) {}
    OnePermitLock* lock_ = nullptr;
  };
  using Continuation = std::function<void(Guard)>;

  OnePermitLock() = default;
  OnePermitLock(const OnePermitLock&) = delete;
  OnePermitLock& operator=(const OnePermitLock&) = delete;

  // When the permit is free (and so nobody waits), takes it and runs `then`
  // on this thread before returning. Otherwise queues `then` behind the
  // earlier waiters and returns at once; `then` later runs as a task of
  // `runtime`. A continuation that the run time drops unrun (it is shutting
  // down) releases the permit it was given.
  void lock(Runtime& runtime, Continuation then);
  // The permit when it is free at this moment; an empty guard otherwise (also
  // while it is being handed to a waiter).
  Guard try_lock();
  // How many continuations wait for the permit.
  std::size_t waiting() const;

 private:
  struct Waiter {
    Runtime* runtime;
    Continuation then;
  };
  void hand_on();

  mutable std::mutex mutex_;
  bool taken_ = false;
  std::deque<Waiter> waiters_;
};

}  // namespace glimmerdash::runtime

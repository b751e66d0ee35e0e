#pragma once
// The run time of background work: a pool of worker threads for tasks, a
// wake-one notifier and a one-permit lock. Network waits block a worker, never
// the GUI thread.
#include <chrono>
#include <condition_variable>
#include <cstddef>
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

// A one-permit lock that guards no data.
class OnePermitLock {
 public:
  class Guard {
   public:
    Guard() = default;
    explicit Guard(OnePermitLock* lock) : lock_(lock) {}
    Guard(Guard&& o) noexcept : lock_(o.lock_) { o.lock_ = nullptr; }
    Guard& operator=(Guard&& o) noexcept {
      if (this != &o) { release(); lock_ = o.lock_; o.lock_ = nullptr; }
      return *this;
    }
    ~Guard() { release(); }
    explicit operator bool() const { return lock_ != nullptr; }
    void release();

   private:
    OnePermitLock* lock_ = nullptr;
  };
  Guard lock();      // waits for the permit
  Guard try_lock();  // empty guard when taken

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool taken_ = false;
};

}  // namespace glimmerdash::runtime

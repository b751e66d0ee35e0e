#include "runtime/runtime.hpp"

#include <deque>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace glimmerdash::runtime {

struct Runtime::Impl {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::function<void()>> queue;
  std::vector<std::thread> workers;
  bool stopping = false;
};

Runtime::Runtime(std::size_t threads) : impl_(std::make_unique<Impl>()) {
  if (threads == 0) threads = 1;
  for (std::size_t i = 0; i < threads; ++i) {
    impl_->workers.emplace_back([impl = impl_.get()] {
      for (;;) {
        std::function<void()> task;
        {
          std::unique_lock lock(impl->mutex);
          impl->cv.wait(lock, [&] { return impl->stopping || !impl->queue.empty(); });
          if (impl->queue.empty()) return;
          task = std::move(impl->queue.front());
          impl->queue.pop_front();
        }
        task();
      }
    });
  }
}

Runtime::~Runtime() { shutdown(); }

void Runtime::spawn(std::function<void()> task) {
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->stopping) return;
    impl_->queue.push_back(std::move(task));
  }
  impl_->cv.notify_one();
}

void Runtime::shutdown() {
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->stopping && impl_->workers.empty()) return;
    impl_->stopping = true;
  }
  impl_->cv.notify_all();
  for (auto& t : impl_->workers) {
    if (t.joinable()) t.join();
  }
  impl_->workers.clear();
}

void Notify::notify_one() {
  {
    std::lock_guard lock(mutex_);
    pending_ = true;
  }
  cv_.notify_one();
}

void Notify::wait() {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [&] { return pending_; });
  pending_ = false;
}

bool Notify::wait_for(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  if (!cv_.wait_for(lock, timeout, [&] { return pending_; })) return false;
  pending_ = false;
  return true;
}

void OnePermitLock::Guard::release() {
  if (!lock_) return;
  std::exchange(lock_, nullptr)->hand_on();
}

void OnePermitLock::hand_on() {
  Waiter next;
  {
    std::lock_guard l(mutex_);
    if (waiters_.empty()) {
      taken_ = false;
      return;
    }
    // The permit passes straight on: nobody can take it in between.
    next = std::move(waiters_.front());
    waiters_.pop_front();
  }
  // Held from here on every path: should anything below fail, or the task be
  // dropped unrun, releasing it hands the permit to the waiter after this one.
  Guard held(this);
  // std::function needs a copyable callable; the guard is shared by the task's
  // copies and released when the last of them goes.
  auto guard = std::make_shared<Guard>(std::move(held));
  next.runtime->spawn([then = std::move(next.then), guard]() mutable { then(std::move(*guard)); });
}

void OnePermitLock::lock(Runtime& runtime, Continuation then) {
  {
    std::lock_guard l(mutex_);
    if (taken_) {
      waiters_.push_back({&runtime, std::move(then)});
      return;
    }
    taken_ = true;
  }
  then(Guard(this));
}

OnePermitLock::Guard OnePermitLock::try_lock() {
  std::lock_guard l(mutex_);
  if (taken_) return Guard();
  taken_ = true;
  return Guard(this);
}

std::size_t OnePermitLock::waiting() const {
  std::lock_guard l(mutex_);
  return waiters_.size();
}

}  // namespace glimmerdash::runtime

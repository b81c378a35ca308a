// A few worker threads that run posted tasks, for work whose waits should
// overlap (flushes to disk, above all).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qv {

class WorkPool {
 public:
  // Starts `threads` workers (at least one), or as many as the system gives.
  explicit WorkPool(unsigned threads);
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;
  // Runs every task posted so far to its end, then stops the workers.
  ~WorkPool();

  // The workers started: 0 when the system gave none.
  std::size_t Threads() const { return threads_.size(); }

  // Queues `task`; a worker runs it soon (or, where no worker could be
  // started, Post runs it at once). Tasks must not throw.
  void Post(std::function<void()> task);

 private:
  void Work();

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
  bool closing_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace qv

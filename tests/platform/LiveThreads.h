// Counts the threads, other than the one that made the counter, that called Note and have not
// ended yet. A thread's thread_local objects are destroyed before a join of it returns, so a count
// of 0 read right after a stop shows that every such thread was joined: no wait, no guess of how
// long a stray thread would take to show itself.
#pragma once

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

class LiveThreads {
 public:
  LiveThreads() = default;
  LiveThreads(const LiveThreads&) = delete;
  LiveThreads& operator=(const LiveThreads&) = delete;

  // Called on the thread to count; once per thread is enough, more are free.
  void Note() {
    if (std::this_thread::get_id() == owner) return;
    std::vector<std::atomic<int>*>& mine = Registry::Mine().counters;
    if (std::find(mine.begin(), mine.end(), &live) != mine.end()) return;
    mine.push_back(&live);
    ++live;
  }
  int Count() const { return live.load(); }

 private:
  // The counters one thread was noted in, let go when it ends.
  struct Registry {
    ~Registry() {
      for (std::atomic<int>* c : counters) --*c;
    }
    static Registry& Mine() {
      thread_local Registry registry;
      return registry;
    }
    std::vector<std::atomic<int>*> counters;
  };

  const std::thread::id owner = std::this_thread::get_id();
  std::atomic<int> live{0};
};

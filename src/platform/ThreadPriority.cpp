#include "platform/ThreadPriority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

namespace {

// On Linux PRIO_PROCESS with a thread's id reaches that thread alone; the process id is the
// main thread's, whose value stands for the process.
int NiceOf(int id) { return getpriority(PRIO_PROCESS, static_cast<id_t>(id)); }

}  // namespace

int CurrentThreadId() { return static_cast<int>(syscall(SYS_gettid)); }

bool SetThreadPriority(int threadId, ThreadPriority priority) {
  const int nice = NiceOf(getpid()) + (priority == ThreadPriority::BelowNormal ? 1 : 0);
  return setpriority(PRIO_PROCESS, static_cast<id_t>(threadId), nice) == 0;
}

int GetThreadPriorityStep(int threadId) { return NiceOf(threadId) - NiceOf(getpid()); }

}  // namespace platform

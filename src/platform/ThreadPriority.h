// Two thread priorities in place of the host's levels: normal, the process's own nice value, and
// below normal, one step nicer. A thread is named by its kernel id, which it learns itself.
#pragma once

namespace platform {

enum class ThreadPriority { BelowNormal = -1, Normal = 0 };

int CurrentThreadId();

// False when the kernel refuses (raising a thread back to normal can need a privilege).
bool SetThreadPriority(int threadId, ThreadPriority priority);

// The thread's nice value relative to the process: 0 normal, 1 below normal.
int GetThreadPriorityStep(int threadId);

}  // namespace platform

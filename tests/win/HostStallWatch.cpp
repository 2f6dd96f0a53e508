// Watches a running program from beside it and writes a line for every moment the host held it
// back for longer than the sound output absorbs (25 ms of lateness):
//   wait    one of the program's threads was ready but waited so long to run, within 100 ms
//   steal   the processor one of its threads was on was taken from this machine so long, within
//           100 ms (a virtual machine whose host is busy elsewhere)
//   fault   the program read a page from disk (its code or data had been evicted)
// Each line starts with the size of the program's sound stream file at that moment, so that the
// gap checker can tell which stretch of the stream the hold-up reached:
//   <stream bytes> <wait|steal|fault> <ms, or pages for fault>
// The watch ends when the program does.
//   host_stall_watch <pid> <stream file> <log>
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int64_t kMs = 1000000;
constexpr int64_t kStep = 5 * kMs;     // between samples
constexpr int64_t kWindow = 100 * kMs;  // what a hold-up is summed over
constexpr int64_t kHeld = 25 * kMs;    // the output's margin for a late emulation
constexpr int64_t kTickNs = 10 * kMs;  // /proc/stat counts in hundredths of a second

struct Sample {
  int64_t time = 0;
  std::map<long, int64_t> waited;  // thread id -> ns spent ready but not running
  std::map<long, int> cpuOf;       // thread id -> the processor it last ran on
  std::vector<int64_t> steal;      // per processor, ticks
  int64_t majorFaults = 0;
};

int64_t Now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

bool ReadFile(const std::string& path, std::string& text) {
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return false;
  char buffer[4096];
  text.clear();
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
  std::fclose(f);
  return true;
}

void ReadThreads(long pid, Sample& s) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (dir == nullptr) return;
  std::string text;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    // schedstat: time on a processor, time waiting on a run queue, timeslices run.
    if (!ReadFile(tasks + "/" + e->d_name + "/schedstat", text)) continue;
    unsigned long long ran = 0, waited = 0;
    if (std::sscanf(text.c_str(), "%llu %llu", &ran, &waited) == 2) {
      s.waited[std::atol(e->d_name)] = static_cast<int64_t>(waited);
    }
    // stat: the processor is the 39th field, the 37th after the command's closing parenthesis.
    if (!ReadFile(tasks + "/" + e->d_name + "/stat", text)) continue;
    const size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    const char* field = text.c_str() + close + 1;
    for (int i = 0; i < 37 && field != nullptr; ++i) field = std::strchr(field + 1, ' ');
    if (field != nullptr) s.cpuOf[std::atol(e->d_name)] = std::atoi(field + 1);
  }
  closedir(dir);
}

void ReadSteal(Sample& s) {
  std::string text;
  if (!ReadFile("/proc/stat", text)) return;
  size_t at = 0;
  while ((at = text.find("\ncpu", at)) != std::string::npos) {
    ++at;
    unsigned long long v[8] = {};
    unsigned cpu = 0;
    // cpuN user nice system idle iowait irq softirq steal
    if (std::sscanf(text.c_str() + at, "cpu%u %llu %llu %llu %llu %llu %llu %llu %llu", &cpu, &v[0],
                    &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7]) == 9) {
      s.steal.push_back(static_cast<int64_t>(v[7]));
    }
  }
}

void ReadFaults(long pid, Sample& s) {
  std::string text;
  if (!ReadFile("/proc/" + std::to_string(pid) + "/stat", text)) return;
  // The fields after the command's closing parenthesis: state is the third, majflt the twelfth.
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return;
  unsigned long long major = 0;
  if (std::sscanf(text.c_str() + close + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %llu", &major) ==
      1) {
    s.majorFaults = static_cast<int64_t>(major);
  }
}

long StreamBytes(const char* path) {
  struct stat st{};
  return stat(path, &st) == 0 ? static_cast<long>(st.st_size) : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: host_stall_watch <pid> <stream file> <log>\n");
    return 2;
  }
  const long pid = std::atol(argv[1]);
  const char* stream = argv[2];
  std::FILE* log = std::fopen(argv[3], "w");
  if (pid <= 0 || log == nullptr) {
    std::fprintf(stderr, "host_stall_watch: bad program id or log %s\n", argv[3]);
    return 2;
  }
  std::deque<Sample> window;
  int64_t lastReport = INT64_MIN / 2;
  while (kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM) {
    const timespec step{0, kStep};
    nanosleep(&step, nullptr);
    Sample s;
    s.time = Now();
    ReadThreads(pid, s);
    ReadSteal(s);
    ReadFaults(pid, s);
    while (window.size() > 1 && s.time - window[1].time >= kWindow) window.pop_front();

    const char* what = nullptr;
    int64_t amount = 0;
    if (!window.empty()) {
      const Sample& old = window.front();
      for (const auto& [thread, waited] : s.waited) {
        const auto before = old.waited.find(thread);
        if (before != old.waited.end() && waited - before->second >= kHeld) {
          what = "wait";
          amount = (waited - before->second) / kMs;
        }
      }
      // Only the processors the program was on: another one's steal never reaches it.
      for (const auto& [thread, cpu] : s.cpuOf) {
        const auto before = old.cpuOf.find(thread);
        for (int on : {cpu, before != old.cpuOf.end() ? before->second : cpu}) {
          const size_t c = static_cast<size_t>(on);
          if (on < 0 || c >= s.steal.size() || c >= old.steal.size()) continue;
          const int64_t taken = (s.steal[c] - old.steal[c]) * kTickNs;
          if (taken >= kHeld + kTickNs) {  // a tick's rounding either way
            what = "steal";
            amount = taken / kMs;
          }
        }
      }
      if (s.majorFaults > old.majorFaults) {
        what = "fault";
        amount = s.majorFaults - old.majorFaults;
      }
    }
    // One line per window: a hold-up stays in the window for 100 ms after it.
    if (what != nullptr && s.time - lastReport >= kWindow) {
      std::fprintf(log, "%ld %s %lld\n", StreamBytes(stream), what, static_cast<long long>(amount));
      std::fflush(log);
      lastReport = s.time;
    }
    window.push_back(std::move(s));
  }
  std::fclose(log);
  return 0;
}

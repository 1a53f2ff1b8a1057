#pragma once
// Reads a process and its descendants from /proc: resident and proportional memory, the number of
// context switches of all their threads (each one a wake-up), and the CPU time each has used.
// CPU time is the scheduler's own count of each thread's run time, in nanoseconds: the user and
// system times of /proc/PID/stat are sampled at the clock tick, and a thread that wakes a hundred
// times a second for a few microseconds each is counted there as far more or far less than it ran.

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace nelm::bench {

struct TreeSample {
  int processes = 0;
  std::uint64_t rssKiB = 0;
  std::uint64_t pssKiB = 0;
  std::map<pid_t, std::uint64_t> contextSwitches;  // per process of the tree
  std::map<pid_t, std::map<pid_t, std::uint64_t>> runNs;  // per process, per thread: time on a CPU
  std::map<pid_t, std::string> names;              // the command name, per process
  std::map<pid_t, std::string> threadNames;        // per thread of the tree
  std::map<pid_t, std::uint64_t> threadSwitches;   // context switches, per thread of the tree
};

// CPU used between two samples of one tree, in percent of one core over `seconds`, counting only
// processes present in both, and of those the threads present in the later sample (a thread that
// ended between the two is not counted): the whole tree, and per command name (the web process,
// the network process, the application, ...).
struct CpuShare {
  double tree = 0;
  std::map<std::string, double> byName;
};
CpuShare cpuBetween(const TreeSample& earlier, const TreeSample& later, double seconds);

// One thread's share between two samples of one tree: percent of one core, and wake-ups (context
// switches) a second.
struct ThreadShare {
  std::string process;
  std::string thread;
  double percent = 0;
  double wakeUps = 0;
};
// Every thread present in both samples, the busiest first.
std::vector<ThreadShare> threadsBetween(const TreeSample& earlier, const TreeSample& later, double seconds);

// Context switches between two samples of one tree, counting only processes present in both:
// the whole tree, and the root alone.
struct WakeUps {
  std::uint64_t tree = 0;
  std::uint64_t root = 0;
};
WakeUps wakeUpsBetween(const TreeSample& earlier, const TreeSample& later, pid_t root);

// `root` and every process below it.
std::vector<pid_t> processTree(pid_t root);
TreeSample sampleTree(pid_t root);

}  // namespace nelm::bench

/*
 * Finds a root's descendants by walking parent ids from /proc, then reads each process's memory,
 * context switches, per-thread run time and names into a TreeSample. Two samples taken around a
 * spell are then diffed by cpuBetween, threadsBetween and wakeUpsBetween over the spell's measured
 * seconds. Each diff skips processes absent from the earlier sample and never subtracts a counter
 * that went down, so a thread or process that ended mid-spell cannot make a figure negative or
 * wrap.
 */
#include "ProcessTree.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "Platform/Files.h"

namespace nelm::bench {

namespace {

// The value of a "Name:   123 kB" line of a /proc file, or 0.
std::uint64_t fieldOf(const std::string& path, const std::string& name) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    // A prefix test on "Name:"; strtoull skips the spaces and stops at " kB", so "VmRSS:   1234
    // kB" gives 1234. A missing file or line gives 0.
    if (line.rfind(name + ":", 0) == 0) return std::strtoull(line.c_str() + name.size() + 1, nullptr, 10);
  }
  return 0;
}

std::uint64_t contextSwitchesOf(pid_t pid) {
  std::uint64_t total = 0;
  std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& task : files::listDirectory(tasks)) {
    std::string status = tasks + "/" + task + "/status";
    // The process's total is summed over its threads alive now, so it can fall when a thread ends;
    // wakeUpsBetween skips such a fall.
    total += fieldOf(status, "voluntary_ctxt_switches") + fieldOf(status, "nonvoluntary_ctxt_switches");
  }
  return total;
}

// The fields of /proc/PID/stat that the samples use.
struct StatLine {
  std::string name;
  pid_t parent = -1;
};

// Each thread's time on a CPU so far, in nanoseconds: the first field of its schedstat.
std::map<pid_t, std::uint64_t> runTimesOf(pid_t pid) {
  std::map<pid_t, std::uint64_t> times;
  std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& task : files::listDirectory(tasks)) {
    std::ifstream in(tasks + "/" + task + "/schedstat");
    std::uint64_t ns = 0;
    // A thread that ended between the listing and this read fails the read and is left out.
    if (in >> ns) times[static_cast<pid_t>(std::atoi(task.c_str()))] = ns;
  }
  return times;
}

StatLine statOf(const std::string& pid) {
  StatLine line;
  std::ifstream in("/proc/" + pid + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto open = text.find('(');
  auto close = text.rfind(')');
  // The command name may hold spaces or ')', so the last ')' bounds it; an unreadable stat leaves
  // the name empty and the parent -1.
  if (open == std::string::npos || close == std::string::npos || close < open) return line;
  line.name = text.substr(open + 1, close - open - 1);
  // After the name: state, ppid.
  std::istringstream rest(text.substr(close + 2));
  std::string state;
  rest >> state >> line.parent;
  return line;
}

pid_t parentOf(const std::string& pid) { return statOf(pid).parent; }

}  // namespace

std::vector<pid_t> processTree(pid_t root) {
  std::multimap<pid_t, pid_t> children;
  for (const auto& entry : files::listDirectory("/proc")) {
    // Only all-digit entries are processes.
    if (entry.empty() || entry.find_first_not_of("0123456789") != std::string::npos) continue;
    children.emplace(parentOf(entry), static_cast<pid_t>(std::atoi(entry.c_str())));
  }
  std::vector<pid_t> tree{root};
  // Breadth-first by index, because push_back can move the vector's storage: root 10 with children
  // 11 and 12, and 13 under 11, gives [10, 11, 12, 13].
  for (size_t i = 0; i < tree.size(); ++i) {
    auto [first, last] = children.equal_range(tree[i]);
    for (auto it = first; it != last; ++it) tree.push_back(it->second);
  }
  return tree;
}

TreeSample sampleTree(pid_t root) {
  TreeSample sample;
  for (pid_t pid : processTree(root)) {
    std::string base = "/proc/" + std::to_string(pid);
    ++sample.processes;
    sample.rssKiB += fieldOf(base + "/status", "VmRSS");
    // PSS divides shared pages among their sharers, so this sum, unlike rssKiB, counts a page
    // shared in the tree once.
    sample.pssKiB += fieldOf(base + "/smaps_rollup", "Pss");
    sample.contextSwitches[pid] = contextSwitchesOf(pid);
    sample.runNs[pid] = runTimesOf(pid);
    sample.names[pid] = statOf(std::to_string(pid)).name;
    std::string tasks = base + "/task";
    for (const auto& task : files::listDirectory(tasks)) {
      pid_t tid = static_cast<pid_t>(std::atoi(task.c_str()));
      std::string status = tasks + "/" + task + "/status";
      // Thread ids are unique across the system, so one map serves every process of the tree.
      sample.threadSwitches[tid] = fieldOf(status, "voluntary_ctxt_switches") + fieldOf(status, "nonvoluntary_ctxt_switches");
      std::string name;
      std::getline(std::ifstream(tasks + "/" + task + "/comm"), name);
      sample.threadNames[tid] = name;
    }
  }
  return sample;
}

std::vector<ThreadShare> threadsBetween(const TreeSample& earlier, const TreeSample& later, double seconds) {
  std::vector<ThreadShare> shares;
  for (const auto& [pid, threads] : later.runNs) {
    auto before = earlier.runNs.find(pid);
    if (before == earlier.runNs.end()) continue;
    for (const auto& [tid, ns] : threads) {
      auto was = before->second.find(tid);
      auto switchesWere = earlier.threadSwitches.find(tid);
      auto switches = later.threadSwitches.find(tid);
      // A thread new since the earlier sample is skipped here, whereas cpuBetween counts it from
      // zero.
      if (was == before->second.end() || ns < was->second) continue;
      ThreadShare share;
      // Every pid of runNs got its name in the same sampleTree loop, so at() finds it.
      share.process = later.names.at(pid);
      auto name = later.threadNames.find(tid);
      share.thread = name == later.threadNames.end() ? "?" : name->second;
      if (tid == pid) share.thread += " (main)";
      // 150,000,000 ns over 15 s gives 100 × 0.15 / 15 = 1 % of a core.
      share.percent = 100.0 * static_cast<double>(ns - was->second) / 1e9 / seconds;
      if (switches != later.threadSwitches.end() && switchesWere != earlier.threadSwitches.end() &&
          switches->second >= switchesWere->second) {
        share.wakeUps = static_cast<double>(switches->second - switchesWere->second) / seconds;
      }
      shares.push_back(share);
    }
  }
  std::sort(shares.begin(), shares.end(), [](const ThreadShare& a, const ThreadShare& b) { return a.percent > b.percent; });
  return shares;
}

WakeUps wakeUpsBetween(const TreeSample& earlier, const TreeSample& later, pid_t root) {
  WakeUps wakeUps;
  for (const auto& [pid, count] : later.contextSwitches) {
    auto before = earlier.contextSwitches.find(pid);
    if (before == earlier.contextSwitches.end() || count < before->second) continue;
    wakeUps.tree += count - before->second;
    if (pid == root) wakeUps.root = count - before->second;
  }
  return wakeUps;
}

CpuShare cpuBetween(const TreeSample& earlier, const TreeSample& later, double seconds) {
  CpuShare share;
  for (const auto& [pid, threads] : later.runNs) {
    auto before = earlier.runNs.find(pid);
    if (before == earlier.runNs.end()) continue;
    std::uint64_t ran = 0;
    for (const auto& [tid, ns] : threads) {
      auto was = before->second.find(tid);
      // A thread born during the spell has no earlier figure, so all its run time counts.
      std::uint64_t from = was == before->second.end() ? 0 : was->second;
      if (ns >= from) ran += ns - from;
    }
    double percent = 100.0 * static_cast<double>(ran) / 1e9 / seconds;
    share.tree += percent;
    share.byName[later.names.at(pid)] += percent;
  }
  return share;
}

}  // namespace nelm::bench

#pragma once
// Stand-in for the updater's host entry until it lands; removed then.
namespace nelm {
struct ExtractorUpdaterBridge {
  static void kickoffAtLaunch() {}
  static void checkNow() {}
};
}  // namespace nelm

// Prints each report of the system network monitor as a line ("usable" or "unusable") and exits
// after `count` reports, or with status 1 when none comes for 20 s. With --add-default-route it
// adds a default route through the loopback device after the first report, so the test sees
// whether a change of the path reaches the handler. Runs inside a network namespace of its own.
//
// usage: network_monitor_probe COUNT [--add-default-route]

#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Platform/ChildProcess.h"
#include "Platform/NetworkMonitor.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const int wanted = std::atoi(argv[1]);
  const bool addRoute = argc > 2 && std::strcmp(argv[2], "--add-default-route") == 0;
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  int reports = 0;
  auto monitor = nelm::makeSystemNetworkMonitor();
  monitor->start([&](bool usable) {
    std::printf("%s\n", usable ? "usable" : "unusable");
    std::fflush(stdout);
    if (++reports == wanted) g_main_loop_quit(loop);
    if (reports == 1 && addRoute) nelm::runChild("/usr/sbin/ip", {"route", "add", "default", "dev", "lo"});
  });
  g_timeout_add_seconds(20, [](gpointer data) {
    g_main_loop_quit(static_cast<GMainLoop*>(data));
    return G_SOURCE_REMOVE;
  }, loop);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  return reports == wanted ? 0 : 1;
}

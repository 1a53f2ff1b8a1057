/*
 * Starts a server with its standard output piped and reads its first line synchronously. The read
 * blocks until the server prints or closes its output, with no timeout. On any failure the caller
 * gets an empty `readyLine` and, when spawning failed, a null process.
 */
#include "ReadyLineServer.h"

#include <gtest/gtest.h>

namespace nelm::test {

ReadyLineServer startReadyLineServer(const std::vector<const char*>& argv) {
  ReadyLineServer server;
  std::vector<const char*> args(argv);
  // g_subprocess_newv needs a null-terminated argument array.
  args.push_back(nullptr);
  GError* error = nullptr;
  server.process = GObjectRef<GSubprocess>(g_subprocess_newv(
      args.data(), static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_SILENCE),
      &error));
  if (!server.process) {
    ADD_FAILURE() << argv[0] << ": " << (error ? error->message : "?");
    g_clear_error(&error);
    return server;
  }
  GObjectRef<GDataInputStream> lines(g_data_input_stream_new(g_subprocess_get_stdout_pipe(server.process.get())));
  // Returns the line without its newline, or null at end of stream or on error.
  gchar* line = g_data_input_stream_read_line(lines.get(), nullptr, nullptr, &error);
  if (!line) {
    ADD_FAILURE() << argv[0] << " printed nothing";
    g_clear_error(&error);
    return server;
  }
  server.readyLine = line;
  g_free(line);
  return server;
}

}  // namespace nelm::test

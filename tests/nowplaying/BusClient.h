#pragma once
// A D-Bus client for the tests: calls methods and reads properties of the MPRIS player and
// records its PropertiesChanged and Seeked signals. Every call runs the default main context while it
// waits, so the player may live in the same process and thread (the test owns the context).

#include <gio/gio.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace nelm::test {

struct VariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

class BusClient {
 public:
  BusClient(const std::string& address, std::string busName);
  ~BusClient();
  BusClient(const BusClient&) = delete;
  BusClient& operator=(const BusClient&) = delete;

  // Calls `method` of `interface` on /org/mpris/MediaPlayer2; the D-Bus error name, or "" on
  // success.
  std::string call(const std::string& interface, const std::string& method, GVariant* args = nullptr);
  // One property's value, or null when it cannot be read.
  VariantPtr get(const std::string& interface, const std::string& property);
  // The "changed" dictionaries of the PropertiesChanged signals received so far, printed.
  const std::vector<std::string>& changes() const { return changes_; }
  // Runs the main context until `count` signals have arrived (up to 10 s).
  bool waitForChanges(size_t count);
  // The positions (microseconds) of the Seeked signals received so far.
  const std::vector<std::int64_t>& seeks() const { return seeks_; }
  // Runs the main context until `count` Seeked signals have arrived (up to 10 s).
  bool waitForSeeks(size_t count);

 private:
  VariantPtr callRaw(const std::string& interface, const std::string& method, GVariant* args, std::string& error);

  GDBusConnection* connection_ = nullptr;
  std::string busName_;
  guint subscription_ = 0;
  guint seekedSubscription_ = 0;
  std::vector<std::string> changes_;
  std::vector<std::int64_t> seeks_;
};

// The "mpris:trackid" of a printed PropertiesChanged dictionary (BusClient::changes), or "" when it
// holds no Metadata.
std::string trackIdIn(const std::string& change);

}  // namespace nelm::test

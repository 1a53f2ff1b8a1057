#pragma once
// A private session bus (dbus-daemon) for one test, and helper processes started on it.

#include <sys/types.h>

#include <string>
#include <vector>

#include "Platform/UniqueFd.h"

namespace nelm::test {

// A child process whose stdout the test reads line by line; killed and reaped on destruction.
class LineProcess {
 public:
  LineProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv = {});
  ~LineProcess();
  LineProcess(const LineProcess&) = delete;
  LineProcess& operator=(const LineProcess&) = delete;
  // The next line of its stdout, or the empty text after 20 s or at its end.
  std::string readLine();

 private:
  pid_t pid_ = -1;
  UniqueFd out_;
  std::string buffer_;
};

class PrivateBus {
 public:
  PrivateBus();
  const std::string& address() const { return address_; }

 private:
  LineProcess daemon_;
  std::string address_;
};

}  // namespace nelm::test

#pragma once
// A helper process (a fake server) whose standard output a test reads line by line.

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

}  // namespace nelm::test

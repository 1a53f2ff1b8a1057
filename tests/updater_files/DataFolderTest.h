#pragma once
// A fixture whose data folder lives in a fresh temporary folder, below a folder whose name holds
// a blank (as the platform's own data folder does).

#include <gtest/gtest.h>

#include <string>

#include "Platform/AppData.h"
#include "Platform/Files.h"
#include "tests/support/TestSupport.h"

namespace nelm::test {

class DataFolderTest : public ::testing::Test {
 protected:
  // The folder XDG_DATA_HOME points at; appDataDir() is its "Nelm" folder and does not exist yet.
  std::string dataHome() const { return root_ / "Application Support"; }
  // Creates appDataDir and writes `text` to `name` in it.
  void writeInAppData(const std::string& name, const std::string& text) {
    ASSERT_TRUE(files::createDirectories(appDataDir()));
    ASSERT_TRUE(files::writeInPlace(files::join(appDataDir(), name), text));
  }

  TempDir root_;
  ScopedEnv xdgDataHome_{"XDG_DATA_HOME", dataHome()};
};

}  // namespace nelm::test

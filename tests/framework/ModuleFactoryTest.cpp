// A module class may supply its own factory; the registry must create instances through it.
#include <gtest/gtest.h>

#include <memory>

#include "Framework/ModuleExportTable.h"

namespace nelm {
namespace {

// The only constructor needs a Token, so default construction is not available to the registry.
class FactoryMadeModule : public UiModule {
 public:
  struct Token {};
  explicit FactoryMadeModule(Token) {}
  static bool needsMainThreadSetup() { return false; }
  static std::shared_ptr<FactoryMadeModule> create() {
    auto module = std::make_shared<FactoryMadeModule>(Token{});
    // weak_from_this is live only once a shared_ptr owns the object, which make_shared has done by
    // this point; the test expects this flag to be set.
    module->selfSeenDuringSetup = !module->weak_from_this().expired();
    return module;
  }
  void ping() {}
  bool selfSeenDuringSetup = false;
};

// Without a create(), the registry must build this one another way; the test checks only that an
// instance of the right class comes back.
class PlainModule : public UiModule {
 public:
  static bool needsMainThreadSetup() { return false; }
  void ping() {}
};

// These namespace-scope registrations run during static initialization, so both names are in the
// shared registry when the test looks them up.
const ModuleRegistration registerFactoryMade = ModuleRegistration::of<FactoryMadeModule>(
    "FactoryMadeModule", ModuleExportTable{"", {exportMethod<&FactoryMadeModule::ping>("ping")}});
const ModuleRegistration registerPlain = ModuleRegistration::of<PlainModule>(
    "PlainModule", ModuleExportTable{"", {exportMethod<&PlainModule::ping>("ping")}});

TEST(ModuleFactory, RegistryCreatesThroughTheClassFactoryWhenThereIsOne) {
  const ModuleClass* factoryMade = ModuleRegistry::shared().find("FactoryMadeModule");
  ASSERT_NE(factoryMade, nullptr);
  auto instance = std::dynamic_pointer_cast<FactoryMadeModule>(factoryMade->create());
  ASSERT_NE(instance, nullptr);
  EXPECT_TRUE(instance->selfSeenDuringSetup);

  const ModuleClass* plain = ModuleRegistry::shared().find("PlainModule");
  ASSERT_NE(plain, nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<PlainModule>(plain->create()), nullptr);
}

}  // namespace
}  // namespace nelm

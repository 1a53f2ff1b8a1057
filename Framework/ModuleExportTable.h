#pragma once
// The per-module declaration registered before main, and the registry of module classes.
//
// A module file declares its table and registers its class from a static initialiser:
//
//   const nelm::ModuleRegistration initialize_Extractor = nelm::ModuleRegistration::of<Extractor>(
//       "Extractor", nelm::ModuleExportTable{"", {
//           nelm::exportMethod<&Extractor::extract>(
//               "extract:(text)videoId resolve:(ResolveCallback)resolve reject:(RejectCallback)reject"),
//       }});
//
// Signature text: the method name, then each argument as "label:(type)name", with the types
// "text", "number" and "boolean"; a promise method ends with
// "resolve:(ResolveCallback)resolve reject:(RejectCallback)reject". The script name, when empty,
// is the text before the first colon (or the whole signature when it has none). The module name,
// when empty, is the class name. Registration checks the signature against the C++ method and
// stops the process at start-up on a mismatch, so a wrong table never ships.

#include <concepts>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "Framework/Promise.h"
#include "Framework/UiModule.h"
#include "Platform/Value.h"

namespace nelm {

enum class ArgType { text, number, boolean };
const char* argTypeName(ArgType type);

struct MethodSignature {
  std::string name;  // the text before the first colon
  std::vector<ArgType> args;
  bool isPromise = false;
};

// Parses a signature text; throws std::invalid_argument on text it cannot read.
MethodSignature parseSignature(std::string_view text);

// Converted arguments, in declaration order: std::string, double or bool.
using ArgList = std::vector<Value>;
using MethodInvoker = std::function<void(UiModule& module, const ArgList& args, ResolveCallback, RejectCallback)>;

struct MethodRecord {
  std::string scriptName;  // empty: the signature's method name serves
  std::string signature;
  bool isSynchronous = false;
  MethodInvoker invoke;
  // Checks the C++ parameter list against the signature; the empty text when they agree.
  std::function<std::string(const MethodSignature&)> checkAgainst;
};

struct ModuleExportTable {
  std::string moduleName;  // empty: the class name serves
  std::vector<MethodRecord> methods;
};

namespace detail {

template <class T>
using Bare = std::remove_cvref_t<T>;

template <class T>
constexpr int paramKind() {
  if constexpr (std::is_same_v<Bare<T>, std::string>) return 0;
  else if constexpr (std::is_same_v<Bare<T>, double>) return 1;
  else if constexpr (std::is_same_v<Bare<T>, bool>) return 2;
  else if constexpr (std::is_same_v<Bare<T>, ResolveCallback>) return 3;
  else if constexpr (std::is_same_v<Bare<T>, RejectCallback>) return 4;
  else static_assert(sizeof(T) == 0, "exported methods take std::string, double, bool and the promise callbacks");
}

template <class T>
Bare<T> convertArg(const ArgList& args, size_t& index, ResolveCallback& resolve, RejectCallback& reject) {
  constexpr int kind = paramKind<T>();
  if constexpr (kind == 0) return args.at(index++).template get<std::string>();
  else if constexpr (kind == 1) return args.at(index++).template get<double>();
  else if constexpr (kind == 2) return args.at(index++).template get<bool>();
  else if constexpr (kind == 3) return resolve;
  else return reject;
}

std::string checkParamKinds(const MethodSignature& signature, const std::vector<int>& kinds);

template <class C, class... Params>
MethodRecord makeRecord(void (C::*method)(Params...), std::string signature) {
  MethodRecord record;
  record.signature = std::move(signature);
  record.invoke = [method](UiModule& module, const ArgList& args, ResolveCallback resolve, RejectCallback reject) {
    auto& target = dynamic_cast<C&>(module);
    [[maybe_unused]] size_t index = 0;  // unused by methods that take no arguments
    // Braced initialisation evaluates the conversions left to right.
    std::tuple<Bare<Params>...> converted{convertArg<Params>(args, index, resolve, reject)...};
    std::apply([&](auto&... values) { (target.*method)(values...); }, converted);
  };
  record.checkAgainst = [](const MethodSignature& parsed) {
    return checkParamKinds(parsed, std::vector<int>{paramKind<Params>()...});
  };
  return record;
}

}  // namespace detail

template <auto Method>
MethodRecord exportMethod(std::string signature) {
  return detail::makeRecord(Method, std::move(signature));
}

// One registered module class.
struct ModuleClass {
  std::string name;
  ModuleExportTable table;
  bool needsMainThreadSetup = false;
  bool isEventModule = false;
  std::function<std::shared_ptr<UiModule>()> create;
  std::vector<MethodSignature> signatures;  // parsed, one per table record

  // The record whose script name is `method`, or -1.
  int findMethod(const std::string& method) const;
  std::string scriptName(size_t index) const;
};

// Every module class registered before main. Filled by static initialisers, read afterwards.
class ModuleRegistry {
 public:
  static ModuleRegistry& shared();
  // Parses and checks the table, then adds the class; stops the process on a bad table.
  void add(ModuleClass moduleClass);
  const std::vector<ModuleClass>& modules() const { return modules_; }
  const ModuleClass* find(const std::string& name) const;

 private:
  std::vector<ModuleClass> modules_;
};

// The load-time registration of one module class. `M` provides
// `static bool needsMainThreadSetup()` and either a default constructor (creating an instance
// runs the constructor and then UiModule::didCreate on the same thread) or
// `static std::shared_ptr<M> create()`, which then does the whole set-up itself.
struct ModuleRegistration {
  template <class M>
  static ModuleRegistration of(std::string className, ModuleExportTable table) {
    ModuleClass moduleClass;
    moduleClass.name = table.moduleName.empty() ? std::move(className) : table.moduleName;
    moduleClass.table = std::move(table);
    moduleClass.needsMainThreadSetup = M::needsMainThreadSetup();
    moduleClass.isEventModule = std::is_base_of_v<EventModule, M>;
    if constexpr (requires { { M::create() } -> std::convertible_to<std::shared_ptr<M>>; }) {
      moduleClass.create = [] { return std::static_pointer_cast<UiModule>(M::create()); };
    } else {
      moduleClass.create = [] {
        auto module = std::make_shared<M>();
        module->didCreate();
        return std::static_pointer_cast<UiModule>(module);
      };
    }
    ModuleRegistry::shared().add(std::move(moduleClass));
    return ModuleRegistration{};
  }
};

}  // namespace nelm

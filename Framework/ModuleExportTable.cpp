/*
 * Reads the signature texts of module export tables and keeps the process-wide registry of module
 * classes. ModuleRegistry::add parses each record's signature, then has the record compare its C++
 * parameters with it through checkParamKinds. Any failure or repeated module name prints to stderr
 * and aborts the process. Lookups by module name and by script method name are linear scans.
 */
#include "Framework/ModuleExportTable.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace nelm {

const char* argTypeName(ArgType type) {
  switch (type) {
    case ArgType::text: return "text";
    case ArgType::number: return "number";
    case ArgType::boolean: return "boolean";
  }
  // Reached only for a value outside the three enumerators.
  return "?";
}

// Splits on whitespace, and the first word gives the name and, when it has a colon, the first
// argument too. For example, "extract:(text)videoId resolve:(ResolveCallback)resolve
// reject:(RejectCallback)reject" yields name "extract", args [text] and isPromise true.
MethodSignature parseSignature(std::string_view text) {
  MethodSignature signature;
  std::istringstream words{std::string(text)};
  std::string word;
  bool first = true;
  bool sawResolve = false, sawReject = false;
  while (words >> word) {
    auto colon = word.find(':');
    if (first) {
      signature.name = word.substr(0, colon);
      first = false;
      // A bare name such as "reload" must be the whole signature.
      if (colon == std::string::npos) {
        if (words >> word) throw std::invalid_argument("signature has words after a bare method name");
        break;
      }
    } else if (colon == std::string::npos) {
      throw std::invalid_argument("signature segment without a colon: " + word);
    }
    auto open = word.find('(', colon);
    auto close = word.find(')', colon);
    // "(" must follow the colon directly, and at least one character must follow ")" as the
    // argument name. So "a:(text)" is refused.
    if (open != colon + 1 || close == std::string::npos || close + 1 >= word.size()) {
      throw std::invalid_argument("signature segment is not label:(type)name: " + word);
    }
    std::string type = word.substr(open + 1, close - open - 1);
    // Order rules: the reject callback is last, resolve comes once and before reject, and plain
    // arguments come before both.
    if (sawReject) throw std::invalid_argument("nothing may follow the reject callback");
    if (type == "ResolveCallback") {
      if (sawResolve) throw std::invalid_argument("two resolve callbacks");
      sawResolve = true;
    } else if (type == "RejectCallback") {
      if (!sawResolve) throw std::invalid_argument("reject callback before resolve callback");
      sawReject = true;
    } else if (sawResolve) {
      throw std::invalid_argument("arguments must come before the promise callbacks");
    } else if (type == "text") {
      signature.args.push_back(ArgType::text);
    } else if (type == "number") {
      signature.args.push_back(ArgType::number);
    } else if (type == "boolean") {
      signature.args.push_back(ArgType::boolean);
    } else {
      throw std::invalid_argument("unknown argument type: " + type);
    }
  }
  // Empty text never enters the loop, and ":(text)x" yields an empty name; both end here.
  if (signature.name.empty()) throw std::invalid_argument("signature without a method name");
  if (sawResolve != sawReject) throw std::invalid_argument("a promise method needs both callbacks");
  signature.isPromise = sawResolve;
  return signature;
}

namespace detail {

// Relies on ArgType's order (text, number, boolean as 0, 1, 2) matching paramKind's numbering,
// with 3 and 4 for the callbacks. The extract example expects [0, 3, 4].
std::string checkParamKinds(const MethodSignature& signature, const std::vector<int>& kinds) {
  std::vector<int> expected;
  for (ArgType type : signature.args) expected.push_back(static_cast<int>(type));
  if (signature.isPromise) {
    expected.push_back(3);
    expected.push_back(4);
  }
  if (expected != kinds) return "the C++ parameters of " + signature.name + " do not match its signature text";
  return {};
}

}  // namespace detail

int ModuleClass::findMethod(const std::string& method) const {
  for (size_t i = 0; i < table.methods.size(); ++i) {
    if (scriptName(i) == method) return static_cast<int>(i);
  }
  return -1;
}

// at() throws on an index past the table. An empty script name falls back to the parsed method
// name.
std::string ModuleClass::scriptName(size_t index) const {
  const auto& record = table.methods.at(index);
  return record.scriptName.empty() ? signatures.at(index).name : record.scriptName;
}

// A function-local static is built on first use, so static initialisers in other files can
// register before main whatever their order.
ModuleRegistry& ModuleRegistry::shared() {
  static ModuleRegistry registry;
  return registry;
}

void ModuleRegistry::add(ModuleClass moduleClass) {
  // Never returns, which lets the callers below carry on as though every check passed.
  auto fail = [&](const std::string& why) {
    std::fprintf(stderr, "module %s: bad export table: %s\n", moduleClass.name.c_str(), why.c_str());
    std::abort();
  };
  if (find(moduleClass.name)) fail("registered twice");
  for (const auto& record : moduleClass.table.methods) {
    try {
      // Signatures are appended in table order, so signatures[i] always belongs to methods[i].
      moduleClass.signatures.push_back(parseSignature(record.signature));
    } catch (const std::invalid_argument& error) {
      fail(error.what());
    }
    if (auto mismatch = record.checkAgainst(moduleClass.signatures.back()); !mismatch.empty()) fail(mismatch);
  }
  modules_.push_back(std::move(moduleClass));
}

const ModuleClass* ModuleRegistry::find(const std::string& name) const {
  for (const auto& moduleClass : modules_) {
    if (moduleClass.name == name) return &moduleClass;
  }
  return nullptr;
}

}  // namespace nelm

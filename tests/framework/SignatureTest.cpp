/*
 * Checks parseSignature, which reads an export text made of name:(type)label parts into the method
 * name, its argument types, and whether it ends in the resolve and reject callbacks that make it a
 * promise method.
 */
#include <gtest/gtest.h>

#include "Framework/ModuleExportTable.h"

namespace nelm {
namespace {

TEST(Signature, ParsesArgumentsAndPromise) {
  struct Case {
    std::string text;
    std::string name;
    std::vector<ArgType> args;
    bool isPromise;
  };
  const Case cases[] = {
      {"play", "play", {}, false},
      {"seek:(number)seconds", "seek", {ArgType::number}, false},
      {"list:(ResolveCallback)resolve reject:(RejectCallback)reject", "list", {}, true},
      {"search:(text)query limit:(number)limit resolve:(ResolveCallback)resolve reject:(RejectCallback)reject",
       "search",
       {ArgType::text, ArgType::number},
       true},
      {"setLoginItem:(boolean)enabled resolve:(ResolveCallback)resolve reject:(RejectCallback)reject",
       "setLoginItem",
       {ArgType::boolean},
       true},
  };
  for (const auto& c : cases) {
    auto parsed = parseSignature(c.text);
    EXPECT_EQ(parsed.name, c.name) << c.text;
    EXPECT_EQ(parsed.args, c.args) << c.text;
    EXPECT_EQ(parsed.isPromise, c.isPromise) << c.text;
  }
}

TEST(Signature, RefusesMalformedText) {
  // Refused: empty text, an unknown type, a type without parentheses, resolve without reject, the
  // callbacks in the wrong order, an argument after the callbacks, and words with no colon.
  const char* bad[] = {
      "",
      "seek:(float)seconds",
      "seek:number",
      "list:(ResolveCallback)resolve",
      "list:(RejectCallback)reject resolve:(ResolveCallback)resolve",
      "f:(ResolveCallback)resolve reject:(RejectCallback)reject x:(text)late",
      "play now",
  };
  for (const char* text : bad) EXPECT_THROW(parseSignature(text), std::invalid_argument) << text;
}

}  // namespace
}  // namespace nelm

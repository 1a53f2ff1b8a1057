#include "tests/framework/TestModules.h"

namespace nelm::test {
namespace {

const ModuleRegistration initialize_Probe = ModuleRegistration::of<Probe>(
    "Probe", ModuleExportTable{"",
                               {
                                   exportMethod<&Probe::echo>("echo:(text)text number:(number)number flag:(boolean)flag "
                                                              "resolve:(ResolveCallback)resolve "
                                                              "reject:(RejectCallback)reject"),
                                   exportMethod<&Probe::fail>(
                                       "fail:(ResolveCallback)resolve reject:(RejectCallback)reject"),
                                   exportMethod<&Probe::note>("note:(text)text"),
                               }});

const ModuleRegistration initialize_Beacon = ModuleRegistration::of<Beacon>(
    "Beacon", ModuleExportTable{"", {exportMethod<&Beacon::ping>("ping:(number)n")}});

}  // namespace
}  // namespace nelm::test

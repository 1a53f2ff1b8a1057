/*
 * Registers Probe, Beacon and Latecomer under their names, with the export texts the Bridge reads.
 * Also holds Latecomer's gate and created flag.
 */
#include "tests/framework/TestModules.h"

namespace nelm::test {

// A function-local static is made on first call, and made thread-safely, so the test thread and
// the method queue running Latecomer's constructor share one semaphore.
Semaphore& Latecomer::gate() {
  static Semaphore semaphore;
  return semaphore;
}

std::atomic<bool>& Latecomer::created() {
  static std::atomic<bool> flag{false};
  return flag;
}

namespace {

// echo's text, number and boolean types follow Probe::echo's parameters in order.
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

const ModuleRegistration initialize_Latecomer = ModuleRegistration::of<Latecomer>(
    "Latecomer", ModuleExportTable{"", {exportMethod<&Latecomer::note>("note:(text)text")}});

}  // namespace
}  // namespace nelm::test

/*
 * Loads libmpv by its versioned name on the first call to mpvFunctions and resolves every entry
 * point the player uses into one table. The table lives in a function-local static, so the load
 * runs once for the whole process. A missing library or any missing symbol is logged and leaves
 * the table empty, and callers then get null.
 */
#include "Native/Player/MpvLibrary.h"

#include <dlfcn.h>

#include <optional>
#include <string>

#include "Platform/Log.h"

namespace nelm::player {

namespace {

template <typename Function>
bool resolve(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(::dlsym(library, name));
  return function != nullptr;
}

std::optional<MpvFunctions> loadMpv() {
  // The right shift keeps the major half of the client API version, so a major of 2 yields
  // "libmpv.so.2".
  const std::string name = "libmpv.so." + std::to_string(MPV_CLIENT_API_VERSION >> 16);
  // Never closed: engines and their threads may run until the process ends.
  void* library = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* why = ::dlerror();
    Log::line("[Nelm] cannot load " + name + ": " + (why ? why : "unknown error"));
    return std::nullopt;
  }
  MpvFunctions f{};
  // The && chain stops at the first symbol that cannot be found, and the partly filled table is
  // then thrown away.
  bool complete = resolve(library, "mpv_create", f.create) && resolve(library, "mpv_initialize", f.initialize) &&
                  resolve(library, "mpv_terminate_destroy", f.terminateDestroy) &&
                  resolve(library, "mpv_set_option_string", f.setOptionString) &&
                  resolve(library, "mpv_set_property", f.setProperty) &&
                  resolve(library, "mpv_set_property_async", f.setPropertyAsync) &&
                  resolve(library, "mpv_get_property", f.getProperty) && resolve(library, "mpv_command", f.command) &&
                  resolve(library, "mpv_command_ret", f.commandRet) &&
                  resolve(library, "mpv_free_node_contents", f.freeNodeContents) &&
                  resolve(library, "mpv_observe_property", f.observeProperty) &&
                  resolve(library, "mpv_unobserve_property", f.unobserveProperty) &&
                  resolve(library, "mpv_wait_event", f.waitEvent) &&
                  resolve(library, "mpv_error_string", f.errorString);
  if (!complete) {
    Log::line("[Nelm] " + name + " lacks a function the player needs");
    return std::nullopt;
  }
  return f;
}

}  // namespace

const MpvFunctions* mpvFunctions() {
  // A static local is initialised exactly once, even when first calls race on several threads. A
  // failed load is kept as empty and never tried again.
  static const std::optional<MpvFunctions> functions = loadMpv();
  return functions ? &*functions : nullptr;
}

}  // namespace nelm::player

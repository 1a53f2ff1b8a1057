#pragma once
// The libmpv engine as the audio module sees it: an owning handle, the engine's vocabulary (the
// property names, filters and labels the module uses) and the reading of the meter's property.

#include <mpv/client.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace nelm::player {

// Owns one engine handle; releasing it terminates the engine (mpv_terminate_destroy), which
// blocks until the engine's core has shut down. Never release it on a thread inside a wakeup
// callback.
struct MpvHandleDeleter {
  void operator()(mpv_handle* handle) const noexcept;
};
using MpvHandle = std::unique_ptr<mpv_handle, MpvHandleDeleter>;

// Makes a new, uninitialised engine; an empty handle when the engine cannot be created.
using EngineFactory = std::function<MpvHandle()>;
// The product's factory: mpv_create. Any thread; does not block on playback.
MpvHandle createEngine();

// Position and length properties.
inline constexpr const char* kTimePosProperty = "time-pos";
inline constexpr const char* kDurationProperty = "duration";

// The meter. libmpv 0.35 crashes its event thread (SIGSEGV at file load) when the meter's entry
// is observed or read by its full sub-key name, "af-metadata/nelmlevels/" + kMeterEntry. The
// module therefore observes the filter's whole metadata map and takes the entry from it.
inline constexpr const char* kMeterProperty = "af-metadata/nelmlevels";
inline constexpr const char* kMeterEntry = "lavfi.astats.Overall.RMS_level";

// Filters, added with the engine's "af add" and removed by label with "af remove". The meter's
// label must match the one inside kMeterProperty: the engine publishes a filter's measurements
// under the filter's label.
inline constexpr const char* kNormalizeFilter = "@nelmnorm:lavfi=[dynaudnorm=f=250:g=15:p=0.9]";
inline constexpr const char* kNormalizeLabel = "@nelmnorm";
inline constexpr const char* kMeterFilter =
    "@nelmlevels:lavfi=[astats=metadata=1:reset=1:measure_perchannel=none:measure_overall=Peak_level+RMS_level]";
inline constexpr const char* kMeterLabel = "@nelmlevels";

// The meter text carried by a change of kMeterProperty: the text entry kMeterEntry of the node
// map, or nothing when the change carries no map, the map lacks the entry, or the entry is not a
// text. Runs on the caller's thread; the result is a copy.
std::optional<std::string> meterText(const mpv_event_property& change);

}  // namespace nelm::player

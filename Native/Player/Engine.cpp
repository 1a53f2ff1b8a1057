#include "Native/Player/Engine.h"

#include <cstring>

#include "BuildConfig.h"
#include "Native/Player/MpvLibrary.h"

namespace nelm::player {

// A handle exists only when the library loaded.
void MpvHandleDeleter::operator()(mpv_handle* handle) const noexcept { mpvFunctions()->terminateDestroy(handle); }

MpvHandle createEngine() {
  const MpvFunctions* mpv = mpvFunctions();
  MpvHandle engine = mpv ? MpvHandle(mpv->create()) : MpvHandle();
  // The sound server's mixer lists the stream under the application's name, the window's class.
  if (engine) mpv->setOptionString(engine.get(), "audio-client-name", build::kWindowClass);
  return engine;
}

std::optional<std::string> meterText(const mpv_event_property& change) {
  if (change.format != MPV_FORMAT_NODE || !change.data) return std::nullopt;
  const auto& node = *static_cast<const mpv_node*>(change.data);
  if (node.format != MPV_FORMAT_NODE_MAP || !node.u.list) return std::nullopt;
  const mpv_node_list& map = *node.u.list;
  for (int i = 0; i < map.num; ++i) {
    if (!map.keys[i] || std::strcmp(map.keys[i], kMeterEntry) != 0) continue;
    const mpv_node& value = map.values[i];
    if (value.format == MPV_FORMAT_STRING && value.u.string) return std::string(value.u.string);
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace nelm::player

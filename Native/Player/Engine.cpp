#include "Native/Player/Engine.h"

#include <cstdlib>
#include <cstring>

#include "BuildConfig.h"
#include "Native/Player/MpvLibrary.h"
#include "Platform/Files.h"

namespace nelm::player {

// A handle exists only when the library loaded.
void MpvHandleDeleter::operator()(mpv_handle* handle) const noexcept { mpvFunctions()->terminateDestroy(handle); }

namespace {

// Whether a PipeWire server runs for this user: its socket, where libpipewire looks for it.
bool pipeWireRuns() {
  const char* remote = std::getenv("PIPEWIRE_REMOTE");
  std::string name = remote && *remote ? remote : "pipewire-0";
  if (name.front() == '/') return files::exists(name);
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  return runtime && *runtime && files::exists(files::join(runtime, name));
}

}  // namespace

MpvHandle createEngine() {
  const MpvFunctions* mpv = mpvFunctions();
  MpvHandle engine = mpv ? MpvHandle(mpv->create()) : MpvHandle();
  if (!engine) return engine;
  // The sound server's mixer lists the stream under the application's name, which is also the
  // name of its icon (the engine gives the stream its client name as icon name).
  mpv->setOptionString(engine.get(), "audio-client-name", build::kIconName);
  // The stream is named after what plays, without the engine's " - mpv" (see Player::setMediaTitle).
  mpv->setOptionString(engine.get(), "title", "${media-title}");
  // The engine tries PipeWire first; without a PipeWire server, libpipewire complains at every
  // attempt (each track's audio output) that it has no client configuration. Go straight to the
  // outputs such a machine has.
  if (!pipeWireRuns()) mpv->setOptionString(engine.get(), "ao", "pulse,alsa");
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

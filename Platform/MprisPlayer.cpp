#include "Platform/MprisPlayer.h"

#include <gio/gio.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>

#include "BuildConfig.h"
#include "MprisIntrospection.h"
#include "Platform/Log.h"
#include "Platform/MprisValues.h"
#include "Platform/NotificationCenter.h"

namespace nelm {

namespace {

constexpr const char* kObjectPath = "/org/mpris/MediaPlayer2";
constexpr const char* kRootInterface = "org.mpris.MediaPlayer2";
constexpr const char* kPlayerInterface = "org.mpris.MediaPlayer2.Player";
// A new track's first position further than this from its start is a jump.
constexpr std::int64_t kSeekThresholdMicroseconds = 1000000;

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct VariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
struct NodeInfoUnref {
  void operator()(GDBusNodeInfo* info) const { g_dbus_node_info_unref(info); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

VariantPtr sink(GVariant* value) { return VariantPtr(g_variant_ref_sink(value)); }

GDBusNodeInfo* parseIntrospection() {
  std::string xml(reinterpret_cast<const char*>(kMprisIntrospectionXml), kMprisIntrospectionXmlSize);
  GError* error = nullptr;
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml.c_str(), &error);
  // The file is part of the build; a broken one must never ship.
  if (!info) g_error("MPRIS introspection data: %s", error->message);
  return info;
}

std::optional<RemoteCommand> commandFor(const char* method) {
  if (std::strcmp(method, "Play") == 0) return RemoteCommand::play;
  if (std::strcmp(method, "Pause") == 0) return RemoteCommand::pause;
  if (std::strcmp(method, "PlayPause") == 0) return RemoteCommand::togglePlayPause;
  if (std::strcmp(method, "Next") == 0) return RemoteCommand::nextTrack;
  if (std::strcmp(method, "Previous") == 0) return RemoteCommand::previousTrack;
  return std::nullopt;
}

}  // namespace

struct MprisPlayer::State {
  Options options;
  CommandHandler handler;
  std::unique_ptr<GDBusNodeInfo, NodeInfoUnref> introspection{parseIntrospection()};
  std::unique_ptr<GCancellable, GObjectUnref> cancellable{g_cancellable_new()};
  std::unique_ptr<GDBusConnection, GObjectUnref> connection;
  guint rootRegistration = 0;
  guint playerRegistration = 0;
  guint ownerId = 0;
  bool logged = false;

  VariantPtr metadata = sink(mpris::emptyMetadata());
  // The tracks begun so far; the current one's id is trackId(tracks).
  std::uint64_t tracks = 0;
  // beginTrack was called (or nothing was published yet): the next metadata is a new track's.
  bool trackPending = true;
  // The engine jumped to a place only the next metadata tells: it is announced with Seeked.
  bool seekPending = false;
  // The track's length; a missing one (not known yet) sets no end.
  std::optional<std::int64_t> length;
  const char* status = "Stopped";  // until the first setPlaybackState
  double rate = 1.0;               // the speed playing, within kMinimumRate...kMaximumRate
  // Where playback stood at `anchorTime` (the clock's microseconds); it has moved on from there
  // at `rate` while the status is Playing.
  std::int64_t anchorPosition = 0;
  std::int64_t anchorTime = 0;

  std::int64_t now() const { return options.clock ? options.clock() : g_get_monotonic_time(); }
  // The position at `at`: the last published one, moved on at `rate` while Playing, but never
  // carried past the length (a published position past it stands as published).
  std::int64_t steadyPosition(std::int64_t at) const {
    if (std::strcmp(status, "Playing") != 0) return anchorPosition;
    const std::int64_t end = length ? std::max(*length, anchorPosition) : std::numeric_limits<std::int64_t>::max();
    // Both times come from the monotonic clock: never negative. Counted in doubles, which hold
    // any distance that fits in the range: a product beyond it stops at the end.
    const double moved = std::round(static_cast<double>(at - anchorTime) * rate);
    return moved >= static_cast<double>(end - anchorPosition) ? end : anchorPosition + static_cast<std::int64_t>(moved);
  }
  void anchor(std::int64_t at, std::int64_t atPosition) {
    anchorTime = at;
    anchorPosition = atPosition;
  }

  void logOnce(const std::string& text) {
    if (logged) return;
    logged = true;
    Log::line(text);
  }

  void busReady(GDBusConnection* bus);
  void announce(const char* property, GVariant* value);
  void emitSeeked(std::int64_t microseconds);
  GVariant* property(const char* interface, const char* name) const;
  void methodCall(const char* interface, const char* method, GDBusMethodInvocation* invocation);
};

namespace {

void onMethodCall(GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* method,
                  GVariant*, GDBusMethodInvocation* invocation, gpointer state) {
  static_cast<MprisPlayer::State*>(state)->methodCall(interface, method, invocation);
}

GVariant* onGetProperty(GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* name,
                        GError** error, gpointer state) {
  GVariant* value = static_cast<const MprisPlayer::State*>(state)->property(interface, name);
  if (!value) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", name);
  return value;
}

const GDBusInterfaceVTable kVTable = {onMethodCall, onGetProperty, nullptr, {}};

}  // namespace

void MprisPlayer::State::methodCall(const char* interface, const char* method, GDBusMethodInvocation* invocation) {
  if (std::strcmp(interface, kPlayerInterface) == 0) {
    if (auto command = commandFor(method)) {
      if (handler && handler(*command) != RemoteCommandHandlerStatus::success) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                   "The command failed");
        return;
      }
    } else if (std::strcmp(method, "OpenUri") == 0) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.NotSupported",
                                                 "Nelm opens no addresses from the bus");
      return;
    }
  }
  // Stop, Seek, SetPosition, Raise and Quit: the capabilities say they do nothing.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* MprisPlayer::State::property(const char* interface, const char* name) const {
  auto is = [name](const char* candidate) { return std::strcmp(name, candidate) == 0; };
  if (std::strcmp(interface, kRootInterface) == 0) {
    if (is("CanQuit") || is("CanRaise") || is("HasTrackList")) return g_variant_new_boolean(FALSE);
    if (is("Identity")) return g_variant_new_string(options.identity.c_str());
    if (is("DesktopEntry")) return g_variant_new_string(options.desktopEntry.c_str());
    // Empty lists still carry their type.
    if (is("SupportedUriSchemes") || is("SupportedMimeTypes")) return g_variant_new_strv(nullptr, 0);
    return nullptr;
  }
  if (is("PlaybackStatus")) return g_variant_new_string(status);
  if (is("Metadata")) return g_variant_ref(metadata.get());  // GDBus drops one reference
  if (is("Position")) return g_variant_new_int64(steadyPosition(now()));
  if (is("Rate")) return g_variant_new_double(rate);
  if (is("MinimumRate")) return g_variant_new_double(mpris::kMinimumRate);
  if (is("MaximumRate")) return g_variant_new_double(mpris::kMaximumRate);
  if (is("Volume")) return g_variant_new_double(1.0);
  if (is("CanGoNext") || is("CanGoPrevious") || is("CanPlay") || is("CanPause") || is("CanControl")) {
    return g_variant_new_boolean(TRUE);
  }
  if (is("CanSeek")) return g_variant_new_boolean(FALSE);
  return nullptr;
}

void MprisPlayer::State::announce(const char* name, GVariant* value) {
  if (!connection) return;
  GVariantBuilder changed;
  g_variant_builder_init(&changed, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&changed, "{sv}", name, value);
  g_dbus_connection_emit_signal(connection.get(), nullptr, kObjectPath, "org.freedesktop.DBus.Properties",
                                "PropertiesChanged",
                                g_variant_new("(sa{sv}as)", kPlayerInterface, &changed, nullptr), nullptr);
}

void MprisPlayer::State::emitSeeked(std::int64_t microseconds) {
  if (!connection) return;
  g_dbus_connection_emit_signal(connection.get(), nullptr, kObjectPath, kPlayerInterface, "Seeked",
                                g_variant_new("(x)", static_cast<gint64>(microseconds)), nullptr);
}

void MprisPlayer::State::busReady(GDBusConnection* bus) {
  connection.reset(bus);
  GError* error = nullptr;
  rootRegistration = g_dbus_connection_register_object(connection.get(), kObjectPath,
                                                       introspection->interfaces[0], &kVTable, this, nullptr, &error);
  if (rootRegistration) {
    playerRegistration = g_dbus_connection_register_object(
        connection.get(), kObjectPath, introspection->interfaces[1], &kVTable, this, nullptr, &error);
  }
  if (!playerRegistration) {
    logOnce("[Nelm] media controls — cannot export " + std::string(kObjectPath) + ": " + error->message);
    g_error_free(error);
    return;
  }
  // Export first, then take the name: clients look at the object as soon as the name appears.
  ownerId = g_bus_own_name_on_connection(
      connection.get(), options.busName.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, nullptr,
      [](GDBusConnection* bus, const gchar*, gpointer state) {
        // Another process holding the name is no fault: the player waits in the bus's queue
        // and takes the name over when that process leaves.
        if (!bus || g_dbus_connection_is_closed(bus)) {
          static_cast<State*>(state)->logOnce("[Nelm] media controls — the session bus went away");
        }
      },
      this, nullptr);
}

namespace {

// Ends the background connect. After cancellation the player is gone: `state` is not touched.
void connected(GDBusConnection* bus, GError* error, gpointer state) {
  if (!bus) {
    if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
      static_cast<MprisPlayer::State*>(state)->logOnce(std::string("[Nelm] media controls — no session bus: ") +
                                                       error->message);
    }
    g_error_free(error);
    return;
  }
  static_cast<MprisPlayer::State*>(state)->busReady(bus);
}

}  // namespace

MprisPlayer::MprisPlayer(Options options, CommandHandler handler) : state_(std::make_unique<State>()) {
  state_->options = std::move(options);
  state_->handler = std::move(handler);
  // Either way the result arrives on the main thread; cancelling makes it an error.
  if (state_->options.busAddress.empty()) {
    g_bus_get(
        G_BUS_TYPE_SESSION, state_->cancellable.get(),
        [](GObject*, GAsyncResult* result, gpointer state) {
          GError* error = nullptr;
          GDBusConnection* bus = g_bus_get_finish(result, &error);
          connected(bus, error, state);
        },
        state_.get());
  } else {
    g_dbus_connection_new_for_address(
        state_->options.busAddress.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, state_->cancellable.get(),
        [](GObject*, GAsyncResult* result, gpointer state) {
          GError* error = nullptr;
          GDBusConnection* bus = g_dbus_connection_new_for_address_finish(result, &error);
          connected(bus, error, state);
        },
        state_.get());
  }
}

MprisPlayer::~MprisPlayer() {
  g_cancellable_cancel(state_->cancellable.get());
  if (state_->ownerId) g_bus_unown_name(state_->ownerId);
  if (state_->connection) {
    if (state_->playerRegistration) g_dbus_connection_unregister_object(state_->connection.get(), state_->playerRegistration);
    if (state_->rootRegistration) g_dbus_connection_unregister_object(state_->connection.get(), state_->rootRegistration);
  }
}

MprisPlayer& MprisPlayer::shared() {
  static MprisPlayer player(Options{"org.mpris.MediaPlayer2.nelm", "Nelm", build::kAppId, "", {}},
                            [](RemoteCommand command) { return RemoteCommandCenter::shared().handle(command); });
  // The observers run on the main queue, as the setters must; the player outlives them.
  static const bool observing = [] {
    auto& center = NotificationCenter::defaultCenter();
    center.addObserver(kPlaybackRateNotification, [](const std::optional<Value>& object) {
      if (object && object->is_number()) player.setRate(object->get<double>());
    });
    center.addObserver(kTrackLoadNotification, [](const std::optional<Value>&) { player.beginTrack(); });
    center.addObserver(kTrackSeekNotification, [](const std::optional<Value>& object) {
      player.seeked(object && object->is_number() ? object->get<double>() : std::nan(""));
    });
    return true;
  }();
  static_cast<void>(observing);
  return player;
}

void MprisPlayer::setMetadata(const NowPlayingInfo& info) {
  const std::int64_t now = state_->now();
  const bool newTrack = state_->trackPending;
  const std::int64_t position = mpris::positionMicroseconds(info.position);
  state_->anchor(now, position);
  state_->length = mpris::lengthMicroseconds(info.duration);
  if (newTrack) {
    state_->trackPending = false;
    ++state_->tracks;
  }
  VariantPtr metadata = sink(mpris::metadata(info, mpris::trackId(state_->tracks)));
  if (!g_variant_equal(metadata.get(), state_->metadata.get())) {
    state_->metadata = std::move(metadata);
    state_->announce("Metadata", state_->metadata.get());
  }
  // A new track is expected at its start; positions never lie below 0.
  const bool jumped = newTrack ? position > kSeekThresholdMicroseconds : state_->seekPending;
  state_->seekPending = false;
  if (jumped) state_->emitSeeked(position);
}

void MprisPlayer::setPlaybackState(PlaybackState state) {
  const char* status = mpris::playbackStatus(state);
  if (std::strcmp(status, state_->status) == 0) return;
  const std::int64_t now = state_->now();
  state_->anchor(now, state_->steadyPosition(now));
  state_->status = status;
  state_->announce("PlaybackStatus", g_variant_new_string(status));
}

void MprisPlayer::setRate(double rate) {
  if (!std::isfinite(rate) || rate <= 0) return;
  rate = std::clamp(rate, mpris::kMinimumRate, mpris::kMaximumRate);
  if (rate == state_->rate) return;
  const std::int64_t now = state_->now();
  state_->anchor(now, state_->steadyPosition(now));
  state_->rate = rate;
  state_->announce("Rate", g_variant_new_double(rate));
}

void MprisPlayer::beginTrack() {
  state_->trackPending = true;
  state_->seekPending = false;
}

void MprisPlayer::seeked(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0) {
    state_->seekPending = true;
    return;
  }
  const std::int64_t position = mpris::positionMicroseconds(seconds);
  state_->anchor(state_->now(), position);
  state_->seekPending = false;
  state_->emitSeeked(position);
}

bool MprisPlayer::isConnected() const { return state_->playerRegistration != 0; }

}  // namespace nelm

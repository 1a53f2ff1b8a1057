#include "Native/Player.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "Framework/ModuleExportTable.h"
#include "Native/Player/MpvLibrary.h"
#include "Native/Player/PlayerValues.h"
#include "Platform/NotificationCenter.h"
#include "Platform/NowPlayingInfo.h"

namespace nelm {

namespace {

// The engine's options, set in this order before it is initialised.
constexpr const char* kEngineOptions[][2] = {
    {"vid", "no"},
    {"ytdl", "no"},
    {"terminal", "no"},
    {"audio-display", "no"},
    {"idle", "yes"},
    {"demuxer-max-bytes", "8MiB"},
    {"demuxer-max-back-bytes", "4MiB"},
};

// The engine library's functions; only called with an engine, which exists only when the library loaded.
const player::MpvFunctions& engineApi() { return *player::mpvFunctions(); }

player::MpvHandle makeConfiguredEngine(const player::EngineFactory& makeEngine) {
  player::MpvHandle engine = makeEngine();
  if (!engine) return engine;
  for (const auto& [name, value] : kEngineOptions) engineApi().setOptionString(engine.get(), name, value);
  engineApi().initialize(engine.get());
  engineApi().observeProperty(engine.get(), 0, player::kTimePosProperty, MPV_FORMAT_DOUBLE);
  return engine;
}

struct FreeDeleter {
  void operator()(char* text) const noexcept { std::free(text); }
};

}  // namespace

Player::Player(Token, const player::EngineFactory& makeEngine) : mpv_(makeConfiguredEngine(makeEngine)) {}

std::shared_ptr<Player> Player::create() { return create(player::createEngine); }

std::shared_ptr<Player> Player::create(const player::EngineFactory& makeEngine) {
  auto player = std::make_shared<Player>(Token{}, makeEngine);
  startEventThread(player);
  if (player->mpv_) {
    player->titleObserver_ = NotificationCenter::defaultCenter().addObserver(
        kNowPlayingTitleChanged, [weakPlayer = std::weak_ptr<Player>(player)](const std::optional<Value>& title) {
          std::shared_ptr<Player> self = weakPlayer.lock();
          if (self && title && title->is_string()) self->setMediaTitle(title->get<std::string>());
        });
  }
  return player;
}

Player::~Player() {
  if (titleObserver_ != 0) NotificationCenter::defaultCenter().removeObserver(titleObserver_);
}

void Player::setMediaTitle(const std::string& title) {
  // Queued: the main thread never waits for an engine busy opening a stream. An empty title
  // lets the engine name the file itself again.
  const char* text = title.c_str();
  engineApi().setPropertyAsync(mpv_.get(), 0, "force-media-title", MPV_FORMAT_STRING, &text);
}

void Player::startEventThread(const std::shared_ptr<Player>& player) {
  std::thread([weakPlayer = std::weak_ptr<Player>(player)] {
    // A running loop keeps its module alive; a module gone before the thread starts ends it.
    if (std::shared_ptr<Player> self = weakPlayer.lock()) self->eventLoop();
  }).detach();
}

std::vector<std::string> Player::eventNames() const { return {"onProgress", "onEnded", "onLevels", "onError"}; }

void Player::firstListenerAdded() { hasListeners_ = true; }
void Player::lastListenerRemoved() { hasListeners_ = false; }

void Player::eventLoop() {
  while (mpv_handle* engine = mpv_.get()) {
    mpv_event* event = engineApi().waitEvent(engine, -1);
    if (!event) continue;
    switch (event->event_id) {
      case MPV_EVENT_START_FILE:
        if (event->data) startedEntry_ = static_cast<const mpv_event_start_file*>(event->data)->playlist_entry_id;
        openedEntry_ = 0;
        break;
      case MPV_EVENT_FILE_LOADED:
        openedEntry_ = startedEntry_;
        firstPosition_.reset();
        startSent_ = false;
        break;
      case MPV_EVENT_END_FILE:
        openedEntry_ = 0;
        if (event->data) handleEndFile(*static_cast<const mpv_event_end_file*>(event->data));
        break;
      case MPV_EVENT_PROPERTY_CHANGE:
        if (event->data) handlePropertyChange(*static_cast<const mpv_event_property*>(event->data));
        break;
      case MPV_EVENT_SHUTDOWN:
        return;
      default:
        break;
    }
  }
}

void Player::handleEndFile(const mpv_event_end_file& end) {
  std::lock_guard lock(entryMutex_);
  // A playlist file hands over to the files it lists: the first of them is now the load's.
  if (end.reason == MPV_END_FILE_REASON_REDIRECT && loadEntry_ != kAnyEntry && end.playlist_entry_id == loadEntry_ &&
      end.playlist_insert_num_entries > 0) {
    loadEntry_ = end.playlist_insert_id;
  }
  // A file replaced by a new load, a quit or a redirect ends with another reason and sends nothing;
  // neither does the end of a file a later load replaced.
  if (!hasListeners_ || !isLoadsEntry(end.playlist_entry_id)) return;
  if (end.reason == MPV_END_FILE_REASON_EOF) {
    emitEvent("onEnded");
  } else if (end.reason == MPV_END_FILE_REASON_ERROR) {
    emitEvent("onError", Value{{"message", std::string(engineApi().errorString(end.error))}});
  }
}

void Player::handlePropertyChange(const mpv_event_property& change) {
  if (!change.name) return;
  std::lock_guard lock(entryMutex_);
  // Until the latest load's file is open, what the engine reports is the file before it.
  if (loadEntry_ != kAnyEntry && (openedEntry_ == 0 || openedEntry_ != loadEntry_)) return;
  if (std::strcmp(change.name, player::kMeterProperty) == 0) {
    std::optional<std::string> text = player::meterText(change);
    if (!text) return;
    double db = player::parseDecibels(*text);
    double level = player::levelForDecibels(db);
    if (hasListeners_) emitEvent("onLevels", Value{{"level", level}, {"db", db}}, EventDelivery::lively);
  } else if (std::strcmp(change.name, player::kTimePosProperty) == 0) {
    if (change.format != MPV_FORMAT_DOUBLE || !change.data) return;
    double position = *static_cast<const double*>(change.data);
    double duration = 0;
    engineApi().getProperty(mpv_.get(), player::kDurationProperty, MPV_FORMAT_DOUBLE, &duration);
    if (!std::isfinite(duration)) duration = 0;
    // The first position past where the file began says it plays: that one goes out at once.
    EventDelivery delivery = EventDelivery::steady;
    if (!firstPosition_) {
      firstPosition_ = position;
    } else if (!startSent_ && position > *firstPosition_) {
      startSent_ = true;
      delivery = EventDelivery::prompt;
    }
    if (hasListeners_) emitEvent("onProgress", Value{{"position", position}, {"duration", duration}}, delivery);
  }
}

void Player::command(const std::vector<std::string>& args) {
  if (!mpv_) return;
  std::vector<std::unique_ptr<char, FreeDeleter>> copies;
  std::vector<const char*> argv;
  copies.reserve(args.size());
  argv.reserve(args.size() + 1);
  for (const std::string& arg : args) {
    copies.emplace_back(::strdup(arg.c_str()));
    argv.push_back(copies.back().get());
  }
  argv.push_back(nullptr);
  engineApi().command(mpv_.get(), argv.data());
}

std::int64_t Player::loadFile(const std::string& url) {
  const char* args[] = {"loadfile", url.c_str(), nullptr};
  mpv_node result{};
  if (engineApi().commandRet(mpv_.get(), args, &result) < 0) return kAnyEntry;
  std::int64_t entry = kAnyEntry;
  if (result.format == MPV_FORMAT_NODE_MAP && result.u.list) {
    const mpv_node_list& map = *result.u.list;
    for (int i = 0; i < map.num; ++i) {
      if (std::strcmp(map.keys[i], "playlist_entry_id") == 0 && map.values[i].format == MPV_FORMAT_INT64) {
        entry = map.values[i].u.int64;
      }
    }
  }
  engineApi().freeNodeContents(&result);
  return entry;
}

void Player::setPause(bool paused) {
  if (!mpv_) return;
  int flag = paused ? 1 : 0;
  engineApi().setProperty(mpv_.get(), "pause", MPV_FORMAT_FLAG, &flag);
}

void Player::load(const std::string& url, double startAt, ResolveCallback resolve, RejectCallback /*reject*/) {
  if (mpv_) {
    engineApi().setOptionString(mpv_.get(), "start", player::startText(startAt).c_str());
    {
      std::lock_guard lock(entryMutex_);
      loadEntry_ = loadFile(url);
    }
    setPause(false);
    // Before the promise settles, so the now-playing display hears of the new file ahead of
    // whatever the script side publishes about it.
    NotificationCenter::defaultCenter().post(kTrackLoadNotification);
  }
  resolve(nullptr);
}

void Player::play() { setPause(false); }
void Player::pause() { setPause(true); }

void Player::seek(double seconds) {
  if (!mpv_) return;
  command({"seek", player::numberText(seconds), "absolute"});
  // The engine refuses what is not finite: no jump to tell of then.
  if (std::isfinite(seconds)) NotificationCenter::defaultCenter().post(kTrackSeekNotification, Value(seconds));
}

void Player::setSpeed(double v) {
  if (!mpv_) return;
  double speed = player::clampSpeed(v);
  engineApi().setProperty(mpv_.get(), "speed", MPV_FORMAT_DOUBLE, &speed);
  NotificationCenter::defaultCenter().post(kPlaybackRateNotification, Value(speed));
}

void Player::setVolume(double v) {
  if (!mpv_) return;
  double volume = player::volumePercent(v);
  engineApi().setProperty(mpv_.get(), "volume", MPV_FORMAT_DOUBLE, &volume);
}

void Player::setNormalize(bool on) {
  if (on) {
    command({"af", "add", player::kNormalizeFilter});
  } else {
    command({"af", "remove", player::kNormalizeLabel});
  }
}

void Player::enableLevels(bool on) {
  if (!mpv_) return;
  if (on) {
    command({"af", "add", player::kMeterFilter});
    engineApi().observeProperty(mpv_.get(), 0, player::kMeterProperty, MPV_FORMAT_NODE);
  } else {
    engineApi().unobserveProperty(mpv_.get(), 0);  // drops every observation, the position's too
    command({"af", "remove", player::kMeterLabel});
    engineApi().observeProperty(mpv_.get(), 0, player::kTimePosProperty, MPV_FORMAT_DOUBLE);
  }
}

extern const ModuleRegistration initialize_Player = ModuleRegistration::of<Player>(
    "Player", ModuleExportTable{"", {
        exportMethod<&Player::load>(
            "load:(text)url startAt:(number)startAt resolve:(ResolveCallback)resolve reject:(RejectCallback)reject"),
        exportMethod<&Player::setSpeed>("setSpeed:(number)v"),
        exportMethod<&Player::setNormalize>("setNormalize:(boolean)on"),
        exportMethod<&Player::enableLevels>("enableLevels:(boolean)on"),
        exportMethod<&Player::play>("play"),
        exportMethod<&Player::pause>("pause"),
        exportMethod<&Player::seek>("seek:(number)seconds"),
        exportMethod<&Player::setVolume>("setVolume:(number)v"),
    }});

}  // namespace nelm

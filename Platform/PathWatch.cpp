#include "Platform/PathWatch.h"

#include <gio/gio.h>

#include <filesystem>

#include "Platform/Files.h"
#include "Platform/GObjectRef.h"

namespace nelm {

namespace {

// The deepest folder on the way to `path` that exists ("/" at worst).
std::string deepestFolder(const std::string& path) {
  std::filesystem::path folder = std::filesystem::path(path).parent_path();
  while (!folder.empty() && folder != folder.root_path() && !files::isDirectory(folder.string())) folder = folder.parent_path();
  return folder.empty() ? "/" : folder.string();
}

bool names(GFile* file, const std::string& path) {
  if (!file) return false;
  char* text = g_file_get_path(file);
  bool same = text && path == text;
  g_free(text);
  return same;
}

}  // namespace

class PathWatch::Impl {
 public:
  Impl(std::string path, std::function<void()> changed)
      : path_(std::filesystem::path(std::move(path)).lexically_normal().string()), changed_(std::move(changed)) {
    existed_ = files::exists(path_);
    arm();
  }

  ~Impl() { disarm(); }

  std::string folder() const { return folder_; }

 private:
  // Watches the deepest folder that exists now, if it is not the one watched already. A folder
  // that went while its watch was being made is given up for the one above it.
  void arm() {
    for (;;) {
      std::string folder = deepestFolder(path_);
      if (monitor_ && folder == folder_) return;
      disarm();
      folder_ = folder;
      GObjectRef<GFile> file(g_file_new_for_path(folder_.c_str()));
      monitor_ = GObjectRef<GFileMonitor>(
          g_file_monitor_directory(file.get(), G_FILE_MONITOR_WATCH_MOVES, nullptr, nullptr));
      if (monitor_) g_signal_connect(monitor_.get(), "changed", G_CALLBACK(onChanged), this);
      if (files::isDirectory(folder_) || folder_ == "/") return;
    }
  }

  void disarm() {
    if (!monitor_) return;
    g_signal_handlers_disconnect_by_data(monitor_.get(), this);
    g_file_monitor_cancel(monitor_.get());
    monitor_ = GObjectRef<GFileMonitor>();
  }

  static void onChanged(GFileMonitor*, GFile* file, GFile* other, GFileMonitorEvent, Impl* self) {
    // The file itself, or a folder on the way to it (created, moved or removed): look again.
    bool aboutFile = names(file, self->path_) || names(other, self->path_);
    std::string before = self->folder_;
    self->arm();
    bool now = files::exists(self->path_);
    bool moved = self->folder_ != before && now != self->existed_;
    self->existed_ = now;
    if (aboutFile || moved) self->changed_();
  }

  std::string path_;
  std::function<void()> changed_;
  std::string folder_;
  bool existed_ = false;
  GObjectRef<GFileMonitor> monitor_;
};

PathWatch::PathWatch(std::string path, std::function<void()> changed)
    : impl_(std::make_unique<Impl>(std::move(path), std::move(changed))) {}

PathWatch::~PathWatch() = default;

std::string PathWatch::watchedFolder() const { return impl_->folder(); }

}  // namespace nelm

// Stored values (`setJSON`, `getJSON`) and the login item methods of `Downloader`.

#include "Native/Downloader/StoredValues.h"

#include "Native/Downloader.h"
#include "Native/Downloader/Utf8.h"
#include "Platform/Files.h"
#include "Platform/Log.h"
#include "Platform/LoginItem.h"

namespace nelm {

namespace {

constexpr std::string_view kUpdaterStateKey = "extractor-state";

// The data folder, worked out as the parent of the downloads folder (which creates both).
std::string storedValuesDir() {
  std::string downloads = Downloader::downloadsDir();
  // For "/x/data/Downloads", cutting at the last "/" gives "/x/data".
  return downloads.substr(0, downloads.rfind('/'));
}

}  // namespace

std::optional<std::string> storedValuePath(const std::string& folder, const std::string& key) {
  // The reserved key has no file. `setJSON` then answers true without writing, and `getJSON`
  // answers null.
  if (key == kUpdaterStateKey) return std::nullopt;
  std::string name = key;
  for (char& c : name) {
    // "a/b" becomes "a_b.json", so the keys "a/b" and "a_b" share one file.
    if (c == '/') c = '_';
  }
  return files::join(folder, name + ".json");
}

void Downloader::setJSON(std::string key, std::string value, ResolveCallback resolve, RejectCallback) {
  auto path = storedValuePath(storedValuesDir(), key);
  if (!path) return resolve(true);
  // A failed write leaves the previous value whole.
  std::string why = "the value is not UTF-8";
  if (isValidUtf8(value) && files::writeAtomically(*path, value, &why)) return resolve(true);
  Log::line("[Nelm] stored value " + key + " not written: " + why);
  resolve(false);
}

void Downloader::getJSON(std::string key, ResolveCallback resolve, RejectCallback) {
  auto path = storedValuePath(storedValuesDir(), key);
  auto bytes = path ? files::readFile(*path) : std::nullopt;
  // A reserved key, a missing or unreadable file, or bytes that are not UTF-8 all resolve null.
  if (!bytes || !isValidUtf8(*bytes)) return resolve(nullptr);
  resolve(std::move(*bytes));
}

void Downloader::setLoginItem(bool enabled, ResolveCallback resolve, RejectCallback reject) {
  LoginItem item = LoginItem::mainApp();
  std::optional<LoginItemError> error;
  if (enabled) {
    // Registers only when not already enabled, so enabling twice makes no second registration.
    if (item.status() != LoginItem::Status::enabled) error = item.registerService();
  } else {
    // Disabling always unregisters, whatever the current status.
    error = item.unregisterService();
  }
  // Rejects with the code "login_item" and a POSIX error that carries the errno number.
  if (error) return reject("login_item", error->description, PlatformError{"POSIX", error->errnum, error->description});
  resolve(enabled);
}

void Downloader::isLoginItemEnabled(ResolveCallback resolve, RejectCallback) {
  resolve(LoginItem::mainApp().status() == LoginItem::Status::enabled);
}

}  // namespace nelm

/*
 * Looks for an installed desktop entry whose file name begins with "tailscale" and starts the
 * program behind it. openTailscale() joins the steps: applicationFolders() gives the search order,
 * findTailscaleEntry() picks the entry and launch() chooses how to start it. When no entry is
 * found or the start fails, the browser takes over. Nothing is cached, so a client installed
 * meanwhile is found at the next call.
 */
#include "ui/linux/tailscale_app.h"

#include <QDesktopServices>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QUrl>
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>

#include "runtime/xdg_directories.h"
#include "settings/linux/desktop_entry.h"

namespace pavo::ui {
namespace {

namespace fs = std::filesystem;

// An unset or empty variable gives the fallback. "/a::b:/c" yields /a and /c: the empty piece and
// the relative "b" are dropped.
std::vector<fs::path> splitFolders(const char* value, const char* fallback) {
  std::string text = value && value[0] != '\0' ? value : fallback;
  std::vector<fs::path> folders;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = std::min(text.find(':', start), text.size());
    // Relative entries are invalid there and ignored.
    if (end > start && text[start] == '/') folders.emplace_back(text.substr(start, end - start));
    // After the last piece end equals text.size(), so start moves past it and the loop ends.
    start = end + 1;
  }
  return folders;
}

bool isTailscaleEntry(const fs::path& file) {
  std::string name = file.filename().string();
  // The case is folded so that "Tailscale.desktop" matches too; the unsigned char matters because
  // std::tolower is undefined for negative values.
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return name.starts_with("tailscale") && name.ends_with(".desktop");
}

// The first tool installed decides, and its result is returned without trying the next. True means
// that a process started, not that the client's window opened. gtk-launch takes the entry's file
// name, gio its full path.
bool launch(const fs::path& entry) {
  if (!QStandardPaths::findExecutable("gtk-launch").isEmpty()) {
    return QProcess::startDetached("gtk-launch", {QString::fromStdString(entry.filename())});
  }
  if (!QStandardPaths::findExecutable("gio").isEmpty()) {
    return QProcess::startDetached("gio", {"launch", QString::fromStdString(entry.string())});
  }
  auto keys = readDesktopEntry(entry);
  if (!keys || !keys->contains("Exec")) return false;
  auto words = execArguments(keys->at("Exec"));
  if (!words) return false;
  QStringList arguments;
  // The first word is the program itself, so the arguments begin at 1.
  for (std::size_t i = 1; i < words->size(); ++i) {
    arguments << QString::fromStdString((*words)[i]);
  }
  return QProcess::startDetached(QString::fromStdString(words->front()), arguments);
}

}  // namespace

std::vector<fs::path> applicationFolders() {
  std::vector<fs::path> folders;
  // The user's own folder goes first, so an entry there is preferred to a system-wide one.
  if (auto data = dataHome()) folders.push_back(std::move(*data));
  for (auto& folder : splitFolders(std::getenv("XDG_DATA_DIRS"), "/usr/local/share:/usr/share")) {
    folders.push_back(std::move(folder));
  }
  for (auto& folder : folders) folder /= "applications";
  return folders;
}

std::optional<fs::path> findTailscaleEntry(const std::vector<fs::path>& folders) {
  for (const auto& folder : folders) {
    std::error_code error;
    std::vector<fs::path> found;
    // With the error_code forms a missing or unreadable folder ends this loop instead of throwing,
    // and the search goes on to the next folder.
    for (fs::directory_iterator item(folder, error), end; !error && item != end;
         item.increment(error)) {
      if (isTailscaleEntry(item->path())) found.push_back(item->path());
    }
    // Directory order is unspecified; sorting makes the choice the same each time.
    std::sort(found.begin(), found.end());
    for (const auto& entry : found) {
      auto keys = readDesktopEntry(entry);
      if (!keys || !keys->contains("Exec")) continue;
      // An entry without the key counts as visible; only the exact value "true" hides it.
      if (auto hidden = keys->find("Hidden"); hidden == keys->end() || hidden->second != "true") {
        return entry;
      }
    }
  }
  return std::nullopt;
}

void openTailscale() {
  if (auto entry = findTailscaleEntry(applicationFolders()); entry && launch(*entry)) return;
  QDesktopServices::openUrl(QUrl("https://tailscale.com/download/linux"));
}

}  // namespace pavo::ui

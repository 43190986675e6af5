#include "settings/defaults_store.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace pavo {

namespace {

using Json = nlohmann::json;

// Far above any real settings file; a larger file is not ours to parse.
constexpr off_t readLimit = 1 << 20;

const PavoError saveFailed{"Couldn’t save the settings."};

std::optional<std::string> environment(const char* name) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0' || *text != '/') return std::nullopt;
  return std::string(text);
}

std::optional<std::filesystem::path> homeDirectory() {
  if (auto home = environment("HOME")) return std::filesystem::path(*home);
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
      found->pw_dir == nullptr || found->pw_dir[0] != '/') {
    return std::nullopt;
  }
  return std::filesystem::path(found->pw_dir);
}

std::optional<std::string> readSmallFile(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  std::optional<std::string> text;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= readLimit) {
    text.emplace(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t done = 0;
    while (done < text->size()) {
      const ssize_t got = ::read(fd, text->data() + done, text->size() - done);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      done += static_cast<std::size_t>(got);
    }
    text->resize(done);
  }
  ::close(fd);
  return text;
}

// Creates each missing directory of `directory` with mode 0700.
bool makeDirectories(const std::filesystem::path& directory) {
  std::filesystem::path prefix;
  for (const auto& part : directory) {
    prefix /= part;
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat info {};
  return ::stat(directory.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool writeAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t put = ::write(fd, text.data() + done, text.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += static_cast<std::size_t>(put);
  }
  return true;
}

}  // namespace

DefaultsStore::DefaultsStore(std::filesystem::path file) : file_(std::move(file)) {}

DefaultsStore DefaultsStore::standard() {
  return DefaultsStore(standardPath());
}

std::filesystem::path DefaultsStore::standardPath() {
  std::filesystem::path base;
  if (auto config = environment("XDG_CONFIG_HOME")) {
    base = *config;
  } else if (auto home = homeDirectory()) {
    base = *home / ".config";
  } else {
    return {};  // nowhere to keep settings: reads are empty, writes fail
  }
  return base / "pavo-host" / "defaults.json";
}

Json DefaultsStore::read() const {
  if (file_.empty()) return Json::object();
  const auto text = readSmallFile(file_);
  if (!text) return Json::object();
  Json parsed = Json::parse(*text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return Json::object();
  return parsed;
}

std::optional<Json> DefaultsStore::value(std::string_view key) const {
  Json object = read();
  const auto found = object.find(std::string(key));
  if (found == object.end()) return std::nullopt;
  return std::move(*found);
}

std::optional<bool> DefaultsStore::optionalBool(std::string_view key) const {
  const auto found = value(key);
  if (!found || !found->is_boolean()) return std::nullopt;
  return found->get<bool>();
}

std::optional<std::int64_t> DefaultsStore::optionalInteger(std::string_view key) const {
  const auto found = value(key);
  if (!found || !found->is_number_integer()) return std::nullopt;
  // Unsigned values beyond the signed range are no setting of ours.
  if (found->is_number_unsigned() && found->get<std::uint64_t>() > INT64_MAX) return std::nullopt;
  return found->get<std::int64_t>();
}

std::optional<std::string> DefaultsStore::optionalString(std::string_view key) const {
  const auto found = value(key);
  if (!found || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

Result<void> DefaultsStore::set(std::string_view key, Json value) {
  Json object = read();
  object[std::string(key)] = std::move(value);
  return write(object);
}

Result<void> DefaultsStore::remove(std::string_view key) {
  Json object = read();
  if (object.erase(std::string(key)) == 0) return {};
  return write(object);
}

HostSettings DefaultsStore::settings() const {
  const Json object = read();
  const auto flag = [&object](std::string_view key) -> std::optional<bool> {
    const auto found = object.find(std::string(key));
    if (found == object.end() || !found->is_boolean()) return std::nullopt;
    return found->get<bool>();
  };
  return HostSettings{
      .hosting = flag(hostingKey).value_or(true),
      .allowResize = flag(allowResizeKey).value_or(false),
      .preferPavoMain = flag(preferPavoMainKey).value_or(false),
      .allowPavoDisplay = flag(allowPavoDisplayKey).value_or(false),
      .allowPavoPrimary = flag(allowPavoPrimaryKey).value_or(false),
  };
}

std::uint8_t DefaultsStore::skyMods() const {
  const auto stored = optionalInteger(skyModsKey);
  if (!stored || *stored < 0 || *stored > 255) return defaultSkyMods;
  return static_cast<std::uint8_t>(*stored);
}

Result<void> DefaultsStore::write(const Json& object) const {
  if (file_.empty() || !file_.has_filename()) return saveFailed;
  std::string text;
  try {
    text = object.dump(2) + "\n";
  } catch (const Json::exception&) {
    return saveFailed;  // a string that is not UTF-8
  }
  const std::filesystem::path directory = file_.parent_path();
  if (!directory.empty() && !makeDirectories(directory)) return saveFailed;

  // The temporary file sits beside the target so that the rename stays on one file system.
  std::string name = ".";
  name.append(file_.filename().string()).append(".XXXXXX");
  std::string temporary = (directory / name).string();
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return saveFailed;
  const bool written = writeAll(fd, text) && ::fsync(fd) == 0;
  const bool closed = ::close(fd) == 0;
  if (!written || !closed || ::rename(temporary.c_str(), file_.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return saveFailed;
  }
  return {};
}

}  // namespace pavo

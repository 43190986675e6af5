#include "settings/defaults_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>
#include <utility>

#include "runtime/atomic_file.h"
#include "runtime/unique_fd.h"
#include "runtime/xdg_directories.h"

namespace pavo {

namespace {

using Json = nlohmann::json;

// Far above any real settings file; a larger file is not ours to parse.
constexpr off_t readLimit = 1 << 20;

const PavoError saveFailed{"Couldn’t save the settings."};

// None when the file cannot be read; `missing` then says whether it simply isn't there.
std::optional<std::string> readSmallFile(const std::filesystem::path& file, bool& missing) {
  missing = false;
  const UniqueFd owned(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  const int fd = owned.get();
  if (!owned) {
    missing = errno == ENOENT;
    return std::nullopt;
  }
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
  return text;
}

// Creates each missing directory of `directory` with mode 0700.
bool makeDirectories(const std::filesystem::path& directory) {
  std::filesystem::path prefix;
  for (const auto& part : directory) {
    prefix /= part;
    // Works one component at a time: /a/b tries /, /a and /a/b in turn. EEXIST also comes back for
    // a plain file, hence the final stat that demands a directory.
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat info {};
  return ::stat(directory.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

DefaultsStore::DefaultsStore(std::filesystem::path file) : file_(std::move(file)) {}

DefaultsStore DefaultsStore::standard() {
  return DefaultsStore(standardPath());
}

std::filesystem::path DefaultsStore::standardPath() {
  auto base = configHome();
  if (!base) return {};  // nowhere to keep settings: reads are empty, writes fail
  return *base / "pavo-host" / "defaults.json";
}

Json DefaultsStore::read() const {
  return readFile().object;
}

DefaultsStore::Contents DefaultsStore::readFile() const {
  if (file_.empty()) return {Json::object(), false};
  bool missing = false;
  const auto text = readSmallFile(file_, missing);
  if (!text) {
    // Only a regular file can hold settings; anything else in its place makes writes fail.
    struct stat info {};
    const bool regular = !missing && ::lstat(file_.c_str(), &info) == 0 && S_ISREG(info.st_mode);
    return {Json::object(), regular};
  }
  Json parsed = Json::parse(*text, nullptr, false);
  // JSON whose top level is an array or a number counts as unreadable too, and so does an empty
  // file, since empty text does not parse.
  if (parsed.is_discarded() || !parsed.is_object()) return {Json::object(), true};
  return {std::move(parsed), false};
}

// defaults.json.unreadable-20261222-105500, with a number added if that name is taken.
std::filesystem::path DefaultsStore::asidePath() const {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
  std::filesystem::path base = file_;
  base += std::string(".unreadable-") + stamp;
  std::filesystem::path candidate = base;
  struct stat info {};
  // lstat also counts a dangling link as a taken name. Numbers start at 2: a second file set aside
  // within the same second ends in -2, a third in -3.
  for (int n = 2; ::lstat(candidate.c_str(), &info) == 0 && n < 100; ++n) {
    candidate = base;
    candidate += "-" + std::to_string(n);
  }
  return candidate;
}

std::optional<std::filesystem::path> DefaultsStore::takeSetAside() {
  // Hands the path out and clears it, so a second call returns none until another write moves a
  // file.
  return std::exchange(setAside_, std::nullopt);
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
  // A number written as 3.0 is parsed as floating point and therefore reads as absent.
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
  // Starts from the whole file so that the other keys survive. For an unreadable file the object
  // starts empty, and the new file then holds just this key.
  Contents contents = readFile();
  contents.object[std::string(key)] = std::move(value);
  return write(contents);
}

Result<void> DefaultsStore::remove(std::string_view key) {
  Contents contents = readFile();
  // An absent key succeeds without a write. An unreadable file reads as empty, so removing a key
  // leaves that file where it is.
  if (contents.object.erase(std::string(key)) == 0) return {};
  return write(contents);
}

HostSettings DefaultsStore::settings() const {
  // One read serves all the flags, so they come from the same state of the file; optionalBool()
  // would load it again for each key.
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
  // The range check has to come before the cast, which would wrap: 256 would become 0, while here
  // it gives the default.
  if (!stored || *stored < 0 || *stored > 255) return defaultSkyMods;
  return static_cast<std::uint8_t>(*stored);
}

Result<void> DefaultsStore::write(const Contents& contents) {
  const Json& object = contents.object;
  if (file_.empty() || !file_.has_filename()) return saveFailed;
  std::string text;
  try {
    text = object.dump(2) + "\n";
  } catch (const Json::exception&) {
    return saveFailed;  // a string that is not UTF-8
  }
  const std::filesystem::path directory = file_.parent_path();
  if (!directory.empty() && !makeDirectories(directory)) return saveFailed;

  // A file we could not read may hold settings worth keeping: it moves aside, never over.
  std::optional<std::filesystem::path> aside;
  const auto moveAside = [&] {
    if (!contents.unreadable) return true;
    aside = asidePath();
    if (::rename(file_.c_str(), aside->c_str()) == 0) return true;
    aside.reset();
    return false;
  };
  if (writeFileAtomically(file_, text, 0600, moveAside)) return saveFailed;
  if (aside) setAside_ = aside;
  return {};
}

}  // namespace pavo

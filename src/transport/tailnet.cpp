#include "transport/tailnet.h"

#include <ifaddrs.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "transport/child_run.h"
#include "wire/json_fields.h"
#include "wire/pairing.h"

extern char** environ;

namespace pavo {
namespace {

using Json = nlohmann::json;

constexpr std::string_view tunnelPrefix = "tailscale";
constexpr std::string_view cliMarker = "TAILSCALE_BE_CLI=";

bool isExecutableFile(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The host's own environment with TAILSCALE_BE_CLI=1, replacing any value it had.
std::vector<std::string> clientEnvironment() {
  std::vector<std::string> environment;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    if (!text.starts_with(cliMarker)) environment.emplace_back(text);
  }
  environment.emplace_back(std::string(cliMarker) + "1");
  return environment;
}

std::string_view trimmed(std::string_view text) {
  constexpr std::string_view space = " \t\n\r\v\f";
  std::size_t first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// The node's first tailnet address, when `TailscaleIPs` is an array of text holding one.
std::optional<std::string> firstTailnetAddress(const Json& node) {
  auto ips = node.find("TailscaleIPs");
  if (ips == node.end() || !ips->is_array()) return std::nullopt;
  std::optional<std::string> first;
  for (const Json& ip : *ips) {
    if (!ip.is_string()) return std::nullopt;
    const auto& text = ip.get_ref<const std::string&>();
    if (!first && isTailnetAddress(text)) first = text;
  }
  return first;
}

// Linux hosts count beside Macs: they may run this program too.
bool isHostSystem(const Json& node) {
  auto os = node.find("OS");
  return os != node.end() && os->is_string() && (*os == "macOS" || *os == "linux");
}

std::optional<Peer> peerFrom(const Json& node, const Json& userID) {
  auto user = node.find("UserID");
  if (user == node.end() || !user->is_number() || *user != userID) return std::nullopt;
  if (!isHostSystem(node)) return std::nullopt;
  auto name = node.find("HostName");
  // The parser accepts only valid UTF-8, so the byte count is all that is left to check.
  if (name == node.end() || !name->is_string()) return std::nullopt;
  const auto& hostName = name->get_ref<const std::string&>();
  if (hostName.size() > Tailnet::hostNameLimit) return std::nullopt;
  std::optional<std::string> address = firstTailnetAddress(node);
  if (!address) return std::nullopt;
  Peer peer{hostName, *address, std::nullopt};
  auto online = node.find("Online");
  if (online != node.end() && online->is_boolean()) peer.online = online->get<bool>();
  return peer;
}

bool fitsOneDirectory(const std::vector<Peer>& peers) {
  Result<Bytes> directory = encodeControl(Control{Control::Directory{peers}});
  return directory && isValidLength(directory->size(), Kind::control);
}

// Self first, then the Peer values; none unless the document has the expected shape.
std::optional<std::vector<const Json*>> candidates(const Json& status) {
  if (!status.is_object()) return std::nullopt;
  auto self = status.find("Self");
  auto others = status.find("Peer");
  if (self == status.end() || !self->is_object() || others == status.end() ||
      !others->is_object()) {
    return std::nullopt;
  }
  auto user = self->find("UserID");
  if (user == self->end() || !user->is_number()) return std::nullopt;
  std::vector<const Json*> nodes{&*self};
  for (const Json& node : *others) {
    if (!node.is_object()) return std::nullopt;
    nodes.push_back(&node);
  }
  return nodes;
}

}  // namespace

std::vector<std::string> Tailnet::clientLocations() {
  std::vector<std::string> locations;
  // Only an absolute path: a relative one would depend on the working directory.
  const char* chosen = std::getenv("PAVO_TAILSCALE");
  if (chosen != nullptr && chosen[0] == '/') locations.emplace_back(chosen);
  locations.emplace_back("/usr/bin/tailscale");
  locations.emplace_back("/usr/local/bin/tailscale");
  return locations;
}

std::optional<Bytes> Tailnet::run(const std::vector<std::string>& arguments) {
  return run(arguments, clientLocations());
}

std::optional<Bytes> Tailnet::run(const std::vector<std::string>& arguments,
                                  const std::vector<std::string>& locations) {
  const ChildLimits limits{runLimitSeconds, outputLimit, readChunkBytes};
  const std::vector<std::string> environment = clientEnvironment();
  for (const std::string& location : locations) {
    if (!isExecutableFile(location)) continue;
    std::optional<Bytes> output = runChild(location, arguments, environment, limits);
    if (output && !output->empty()) return output;
  }
  return std::nullopt;
}

std::optional<std::string> Tailnet::address() {
  std::optional<Bytes> output = run({"ip", "-4"});
  if (!output) return std::nullopt;
  std::optional<std::string> text = tailnetAddressIn(*output);
  if (!text || !isLocalTailnetAddress(*text)) return std::nullopt;
  return text;
}

std::optional<std::string> Tailnet::tailnetAddressIn(std::span<const std::uint8_t> output) {
  // isTailnetAddress takes ASCII only, so bytes that are not UTF-8 fail it as well.
  std::string_view text =
      trimmed(std::string_view(reinterpret_cast<const char*>(output.data()), output.size()));
  if (!isTailnetAddress(text)) return std::nullopt;
  return std::string(text);
}

bool Tailnet::isLocalTailnetAddress(std::string_view address) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool found = false;
  for (ifaddrs* entry = list; entry != nullptr && !found; entry = entry->ifa_next) {
    if (entry->ifa_name == nullptr || entry->ifa_addr == nullptr) continue;
    if (!std::string_view(entry->ifa_name).starts_with(tunnelPrefix)) continue;
    if (entry->ifa_addr->sa_family != AF_INET) continue;
    char host[1025];
    if (getnameinfo(entry->ifa_addr, sizeof(sockaddr_in), host, sizeof host, nullptr, 0,
                    NI_NUMERICHOST) == 0) {
      found = address == host;
    }
  }
  freeifaddrs(list);
  return found;
}

TailnetProblem Tailnet::problem() {
  return problem(clientLocations());
}

TailnetProblem Tailnet::problem(const std::vector<std::string>& locations) {
  if (std::none_of(locations.begin(), locations.end(), isExecutableFile)) {
    return TailnetProblem::notInstalled;
  }
  // The client fails when it cannot reach its daemon.
  std::optional<Bytes> status = run({"status", "--json"}, locations);
  if (!status) return TailnetProblem::notRunning;
  return problemIn(*status);
}

TailnetProblem Tailnet::problemIn(std::span<const std::uint8_t> status) {
  std::optional<Json> document = jsonwire::parseDocument(status);
  if (!document || !document->is_object()) return TailnetProblem::notRunning;
  auto state = document->find("BackendState");
  if (state == document->end() || !state->is_string()) return TailnetProblem::notRunning;
  const auto& name = state->get_ref<const std::string&>();
  if (name == "NeedsLogin" || name == "NeedsMachineAuth") return TailnetProblem::needsLogin;
  if (name == "Stopped") return TailnetProblem::stopped;
  if (name != "Running") return TailnetProblem::notRunning;  // "NoState", "Starting"
  auto self = document->find("Self");
  if (self == document->end() || !self->is_object()) return TailnetProblem::noAddress;
  return firstTailnetAddress(*self) ? TailnetProblem::none : TailnetProblem::noAddress;
}

std::vector<Peer> Tailnet::peers() {
  std::optional<Bytes> output = run({"status", "--json"});
  if (!output) return {};
  return peersIn(*output);
}

std::vector<Peer> Tailnet::peersIn(std::span<const std::uint8_t> status) {
  std::optional<Json> document = jsonwire::parseDocument(status);
  if (!document) return {};
  std::optional<std::vector<const Json*>> nodes = candidates(*document);
  if (!nodes) return {};
  const Json& userID = *nodes->front()->find("UserID");  // candidates() checked it
  std::vector<Peer> accepted;
  for (const Json* node : *nodes) {
    if (accepted.size() >= peerLimit) break;
    std::optional<Peer> peer = peerFrom(*node, userID);
    if (!peer) continue;
    accepted.push_back(std::move(*peer));
    // The list goes out as one `directory` packet, which the link drops when it is too long
    // (names of control characters grow sixfold in JSON): a peer that does not fit is left out.
    if (!fitsOneDirectory(accepted)) accepted.pop_back();
  }
  return accepted;
}

}  // namespace pavo

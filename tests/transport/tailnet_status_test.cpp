/*
 * Builds status documents as JSON and checks which nodes Tailnet::peersIn takes from them, in what
 * order and how many, then how Tailnet::tailnetAddressIn reads a printed address. By default
 * node() makes an entry that meets the rules, status() joins Self and Peer, and peersOf() turns
 * the document into bytes for the parser. The parameterised cases start from such a node and alter
 * at most one field, so a different result comes from that field. The later tests look at the
 * document as a whole: its order, its limits, its shape and text that does not parse.
 */
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

#include "transport/tailnet.h"

namespace pavo {
namespace {

using Json = nlohmann::json;

// node() gives this owner to whatever it builds, so Self and the peers match unless a case changes
// UserID.
constexpr int ownUser = 5001;

Json node(const std::string& name, const std::string& address, const std::string& os = "macOS") {
  return Json{{"HostName", name},
              {"OS", os},
              {"UserID", ownUser},
              {"TailscaleIPs", {address, "fd7a:115c:a1e0::1"}},
              {"Online", true}};
}

// Both inner lists are pairs that begin with a string, so the library builds an object here and
// not an array.
Json status(Json self, Json peers) {
  return Json{{"Self", std::move(self)}, {"Peer", std::move(peers)}};
}

// Takes raw text, so input that no Json value could produce, such as a truncated document, reaches
// the parser too.
std::vector<Peer> peersOf(const std::string& text) {
  return Tailnet::peersIn(Bytes(text.begin(), text.end()));
}

std::vector<Peer> peersOf(const Json& document) {
  return peersOf(document.dump());
}

// Self is an iOS phone, so only the node under test can qualify.
std::vector<Peer> peersWith(const Json& candidate) {
  // The phone is left out for its OS, yet its UserID still decides which owner the candidate must
  // have.
  return peersOf(status(node("phone", "100.64.0.1", "iOS"), Json{{"nodekey:a", candidate}}));
}

struct NodeCase {
  std::string label;
  std::function<void(Json&)> change;
  // No value means that the node has to be left out.
  std::optional<Peer> expected;
};

// Shown in test names and failures instead of the struct's raw bytes, which hold heap addresses.
void PrintTo(const NodeCase& testCase, std::ostream* out) {
  *out << testCase.label;
}

class TailnetNodeRules : public ::testing::TestWithParam<NodeCase> {};

TEST_P(TailnetNodeRules, AcceptOrLeaveOut) {
  Json candidate = node("studio", "100.101.102.104");
  GetParam().change(candidate);
  std::vector<Peer> peers = peersWith(candidate);
  if (GetParam().expected) {
    // Stops the test before peers[0] could read from an empty vector.
    ASSERT_EQ(peers.size(), 1u);
    EXPECT_EQ(peers[0], *GetParam().expected);
  } else {
    EXPECT_TRUE(peers.empty());
  }
}

// Has to match what node() builds for the candidate in AcceptOrLeaveOut, since the unchanged case
// expects exactly this.
const Peer studio{"studio", "100.101.102.104", true};

Peer studioWith(std::function<void(Peer&)> change) {
  Peer peer = studio;
  change(peer);
  return peer;
}

// Labels become test names, so they must be unique and hold only letters, digits and underscores.
// A missing or mistyped OS, UserID, TailscaleIPs or HostName drops the node, while a missing or
// mistyped Online only leaves that value unset. OS is compared with its case, and UserID as a
// number: 5001.0 equals 5001, the text "5001" does not.
INSTANTIATE_TEST_SUITE_P(
    TailnetStatus, TailnetNodeRules,
    ::testing::Values(
        NodeCase{"macOS", [](Json&) {}, studio},
        NodeCase{"linux", [](Json& n) { n["OS"] = "linux"; }, studio},
        NodeCase{"LinuxCapitalised", [](Json& n) { n["OS"] = "Linux"; }, std::nullopt},
        NodeCase{"iOS", [](Json& n) { n["OS"] = "iOS"; }, std::nullopt},
        NodeCase{"windows", [](Json& n) { n["OS"] = "windows"; }, std::nullopt},
        NodeCase{"NoOS", [](Json& n) { n.erase("OS"); }, std::nullopt},
        NodeCase{"OSNotText", [](Json& n) { n["OS"] = 1; }, std::nullopt},
        NodeCase{"OtherUser", [](Json& n) { n["UserID"] = 6002; }, std::nullopt},
        NodeCase{"UserIDAsText", [](Json& n) { n["UserID"] = "5001"; }, std::nullopt},
        NodeCase{"UserIDAsEqualFloat", [](Json& n) { n["UserID"] = 5001.0; }, studio},
        NodeCase{"NoUserID", [](Json& n) { n.erase("UserID"); }, std::nullopt},
        NodeCase{"OnlyIPv6", [](Json& n) { n["TailscaleIPs"] = {"fd7a:115c:a1e0::1"}; },
                 std::nullopt},
        NodeCase{"NoIPs", [](Json& n) { n["TailscaleIPs"] = Json::array(); }, std::nullopt},
        NodeCase{"IPsNotArray", [](Json& n) { n["TailscaleIPs"] = "100.101.102.104"; },
                 std::nullopt},
        NodeCase{"IPsWithANumber", [](Json& n) { n["TailscaleIPs"].push_back(7); }, std::nullopt},
        NodeCase{"FirstTailnetEntryWins",
                 [](Json& n) {
                   n["TailscaleIPs"] = {"fd7a::1", "192.168.1.2", "100.064.0.1", "100.64.0.9",
                                        "100.101.102.104"};
                 },
                 studioWith([](Peer& p) { p.address = "100.64.0.9"; })},
        NodeCase{"HostName96Bytes", [](Json& n) { n["HostName"] = std::string(96, 'h'); },
                 studioWith([](Peer& p) { p.name = std::string(96, 'h'); })},
        NodeCase{"HostName97Bytes", [](Json& n) { n["HostName"] = std::string(97, 'h'); },
                 std::nullopt},
        NodeCase{"HostName96BytesOfTwoByteLetters",
                 [](Json& n) {
                   // The letter takes two bytes in UTF-8, so 48 of them make 96 bytes, just within
                   // the limit.
                   std::string name;
                   for (int i = 0; i < 48; ++i) name += "é";
                   n["HostName"] = name;
                 },
                 studioWith([](Peer& p) {
                   p.name.clear();
                   for (int i = 0; i < 48; ++i) p.name += "é";
                 })},
        NodeCase{"HostName98BytesOfTwoByteLetters",
                 [](Json& n) {
                   // 49 letters make 98 bytes. A limit counted in characters would let this name
                   // through.
                   std::string name;
                   for (int i = 0; i < 49; ++i) name += "é";
                   n["HostName"] = name;
                 },
                 std::nullopt},
        NodeCase{"EmptyHostName", [](Json& n) { n["HostName"] = ""; },
                 studioWith([](Peer& p) { p.name.clear(); })},
        NodeCase{"NoHostName", [](Json& n) { n.erase("HostName"); }, std::nullopt},
        NodeCase{"HostNameNotText", [](Json& n) { n["HostName"] = 3; }, std::nullopt},
        NodeCase{"Offline", [](Json& n) { n["Online"] = false; },
                 studioWith([](Peer& p) { p.online = false; })},
        NodeCase{"NoOnline", [](Json& n) { n.erase("Online"); },
                 studioWith([](Peer& p) { p.online.reset(); })},
        NodeCase{"OnlineNotBool", [](Json& n) { n["Online"] = "yes"; },
                 studioWith([](Peer& p) { p.online.reset(); })}),
    [](const auto& testCase) { return testCase.param.label; });

TEST(TailnetStatus, SelfComesFirstThenPeersInParserOrder) {
  // The library keeps object members sorted by key, so "nodekey:a" comes out before "nodekey:b"
  // although it is written second.
  Json peers{{"nodekey:b", node("second", "100.101.102.105")},
             {"nodekey:a", node("first", "100.101.102.104", "linux")}};
  std::vector<Peer> found = peersOf(status(node("self", "100.101.102.103", "linux"), peers));
  std::vector<Peer> expected{{"self", "100.101.102.103", true},
                             {"first", "100.101.102.104", true},
                             {"second", "100.101.102.105", true}};
  EXPECT_EQ(found, expected);
}

// A missing Peer member empties the whole result, even with a good Self; an empty Peer object, as
// in the next test, does not.
TEST(TailnetStatus, SelfWithoutPeerGivesNothing) {
  EXPECT_TRUE(peersOf(Json{{"Self", node("self", "100.101.102.103")}}).empty());
}

TEST(TailnetStatus, SelfWithAnEmptyPeerObjectGivesItself) {
  std::vector<Peer> found = peersOf(status(node("self", "100.101.102.103"), Json::object()));
  EXPECT_EQ(found, (std::vector<Peer>{{"self", "100.101.102.103", true}}));
}

TEST(TailnetStatus, StopsAfterSixtyFourQualifyingNodes) {
  Json peers = Json::object();
  // This key sorts before the others, so the node is met first and shows that one left out does
  // not use up a place.
  peers["nodekey:00"] = node("windows", "100.64.1.1", "windows");
  for (int i = 1; i <= 70; ++i) {
    char key[16];
    // Two digits keep the sorted order numeric; without the padding "nodekey:10" would come before
    // "nodekey:2".
    std::snprintf(key, sizeof key, "nodekey:%02d", i);
    peers[key] = node("mac" + std::to_string(i), "100.64.1." + std::to_string(i));
  }
  std::vector<Peer> found = peersOf(status(node("self", "100.64.0.1"), peers));
  ASSERT_EQ(found.size(), Tailnet::peerLimit);
  EXPECT_EQ(found.front().name, "self");
  EXPECT_EQ(found[1].name, "mac1");
  // Self takes one of the 64 places, which leaves 63 for mac1 to mac63; mac64 to mac70 are cut.
  EXPECT_EQ(found.back().name, "mac63");
}

// Control characters take six bytes each in JSON, so 64 long names of them would make a
// directory too long for one control packet, which the link drops; the peers that fit are sent.
TEST(TailnetStatus, KeepsTheDirectoryWithinOneControlPacket) {
  Json peers = Json::object();
  for (int i = 1; i <= 70; ++i) {
    char key[16];
    std::snprintf(key, sizeof key, "nodekey:%02d", i);
    // At the 96 bytes accepted above, one such name takes 576 bytes in JSON, so 63 of them need
    // 36288 bytes before any address is added.
    peers[key] = node(std::string(Tailnet::hostNameLimit, '\x01'), "100.64.1." + std::to_string(i));
  }
  std::vector<Peer> found = peersOf(status(node("self", "100.64.0.1"), peers));
  // More than one entry must remain, so a list that is too long is shortened and not reduced to
  // Self.
  ASSERT_GT(found.size(), 1u);
  EXPECT_EQ(found.front().name, "self");
  EXPECT_EQ(found[1].address, "100.64.1.1");
  Result<Bytes> directory = encodeControl(Control{Control::Directory{found}});
  ASSERT_TRUE(directory);
  EXPECT_TRUE(isValidLength(directory->size(), Kind::control)) << directory->size();
}

// A fault in the document's structure discards everything, including the good nodes beside it: one
// peer that is plain text, or a Self whose UserID is missing or not a number, is enough. Member
// names are matched with their case, so "self" and "peer" are not found.
TEST(TailnetStatus, WrongShapesGiveNothing) {
  const Json good = node("self", "100.101.102.103");
  const std::vector<Json> documents{
      Json::array({status(good, Json::object())}),
      Json{{"Self", good}, {"Peer", Json::array()}},
      Json{{"Self", good}, {"Peer", {{"nodekey:a", good}, {"nodekey:b", "text"}}}},
      Json{{"Self", "self"}, {"Peer", Json::object()}},
      status(Json{{"HostName", "self"}}, Json{{"nodekey:a", good}}),
      status(Json{{"UserID", "5001"}}, Json{{"nodekey:a", good}}),
      Json{{"self", good}, {"peer", {{"nodekey:a", good}}}},
  };
  for (const Json& document : documents) {
    EXPECT_TRUE(peersOf(document).empty()) << document.dump();
  }
}

TEST(TailnetStatus, MalformedTextGivesNothing) {
  const std::string good = status(node("self", "100.101.102.103"), Json::object()).dump();
  // The unaltered text must give one peer, so the empty results for good + "x" and good + good
  // come from what follows the first document.
  ASSERT_EQ(peersOf(good).size(), 1u);
  const std::vector<std::string> texts{
      "",
      "{",
      good + "x",
      good + good,
      "{\"Self\":{\"HostName\":\"bad\xff\",\"UserID\":1},\"Peer\":{}}",
      "{\"Self\":{\"UserID\":1},\"Peer\":{},\"Deep\":" + std::string(40, '[') +
          std::string(40, ']') + "}",
  };
  for (const std::string& text : texts) EXPECT_TRUE(peersOf(text).empty()) << text;
}

// Spaces, tabs and line ends around the address are removed, but the rest must be a single
// address: two lines give none, not the first one. The address must be IPv4, inside the tailnet
// range and without leading zeros, so 0103 is refused.
TEST(TailnetStatus, AddressOutputIsOneTrimmedTailnetAddress) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
      {"100.101.102.103\n", "100.101.102.103"},
      {" \t100.101.102.103 \r\n", "100.101.102.103"},
      {"100.101.102.103", "100.101.102.103"},
      {"100.101.102.103\n100.101.102.104\n", std::nullopt},
      {"", std::nullopt},
      {"\n", std::nullopt},
      {"192.168.1.5\n", std::nullopt},
      {"100.101.102.103\xff\n", std::nullopt},
      {"fd7a:115c:a1e0::1\n", std::nullopt},
      {"100.101.102.0103\n", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(Tailnet::tailnetAddressIn(Bytes(text.begin(), text.end())), expected) << text;
  }
}

}  // namespace
}  // namespace pavo

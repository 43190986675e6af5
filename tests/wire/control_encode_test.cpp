/*
 * Checks the JSON that Control messages and video formats are encoded to, mostly by decoding it
 * again or by comparing it with JSON written out by hand. samples() supplies a message for every
 * case and feeds the round-trip test, which fails if a case has no sample. encodedJson() serves
 * the tests that care about content and not about exact bytes. The others fix how absent
 * optionals, identifiers, non-ASCII text and values that cannot be encoded are handled.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "wire/control.h"
#include "wire_test_util.h"

namespace pavo {
namespace {

using C = Control;
using nlohmann::json;

// Parsed once and shared by the clipboard request and its answer in samples().
const Uuid requestID = Uuid::parse("3F2504E0-4F89-41D3-9A0C-0305E82C3301").value();

// `name` is the expected wire name, written by hand so that it does not come from the code under
// test.
struct Sample {
  std::string_view name;
  Control message;
};

// One message of every case, in declaration order, named independently of the codec's table.
std::vector<Sample> samples() {
  // Sets every optional field, while the "viewer" sample leaves them all out, so the round trip
  // covers both forms.
  const ViewerPreferences full{VideoQuality::balanced, StreamCodec::hevc, true, true, 3u, false};
  const MonitorList monitors{{{69733378, "Built-in Retina Display", 1512, 982, true},
                              {2, "DELL U2720Q", 2560, 1440, false}},
                             DisplayTarget::screen(2),
                             true,
                             false,
                             true,
                             std::nullopt};
  // Together with 5e-324, the smallest positive double, and the two INT64 limits, this checks that
  // extreme numbers survive being written as text and read back.
  constexpr auto maxDouble = std::numeric_limits<double>::max();
  return {
      {"open", C::Open{full}},
      {"negotiate", C::Negotiate{StreamCodec::hevc, 2880, 1800, true, 1440, 900}},
      {"issue", C::Issue{IssueScope::voice, "Sky isn’t available."}},
      {"report", C::Report{{INT64_MAX, 42, 0, -1, 1, 20, INT64_MIN}}},
      {"enroll", C::Enroll{"Ana’s iPhone"}},
      {"enrolled", C::Enrolled{Bytes(32, 0xA5)}},
      {"viewer", C::Viewer{{VideoQuality::saver, StreamCodec::h264, false, {}, {}, {}}}},
      {"observe", C::Observe{true}},
      {"monitors", C::Monitors{monitors}},
      {"selectDisplay", C::SelectDisplay{DisplayTarget::extended(), 1180, 820}},
      {"viewport", C::Viewport{1180, 820, true}},
      {"end", C::End{"The Mac went to sleep."}},
      {"displayOptions", C::DisplayOptions{true}},
      {"quality", C::Quality{VideoQuality::detail}},
      {"point", C::Point{0.1, 5e-324, true}},
      {"welcome", C::Welcome{"Studio", 1920, 1080, true}},
      {"click", C::Click{-0.5, maxDouble, true}},
      {"move", C::Move{-3.25, 4, false}},
      {"button", C::Button{true, true}},
      {"scroll", C::Scroll{0, -12.5}},
      {"text", C::Text{"Grüße 😀 \"q\" \\ / \t\n\x01"}},
      {"secureField", C::SecureField{"hunter2"}},
      {"key", C::Key{0x7E, 0x19}},
      {"sky", C::Sky{true}},
      {"forwarding", C::Forwarding{false}},
      {"toggleWindow", C::ToggleWindow{}},
      {"error", C::Error{"Update Pavo Control."}},
      {"requestClipboard", C::RequestClipboard{requestID}},
      {"clipboardText", C::ClipboardText{requestID, ""}},
      {"setClipboard", C::SetClipboard{"x"}},
      {"disconnect", C::Disconnect{}},
      {"browse", C::Browse{}},
      {"startDesktop", C::StartDesktop{}},
      {"directory", C::Directory{{{"mini", "100.64.0.2", true}, {"air", "100.64.0.3", {}}}}},
      {"cursor", C::Cursor{0.5, 0.75}},
  };
}

// Returns parsed JSON, so comparisons ignore member order and spacing. A function that returns a
// value cannot use ASSERT_TRUE, so a failed encoding is reported here and null is returned, which
// then fails the caller's comparison too.
json encodedJson(const Control& message) {
  Result<Bytes> bytes = encodeControl(message);
  EXPECT_TRUE(bytes.has_value()) << bytes.error().message;
  return bytes ? json::parse(textOf(*bytes)) : json();
}

TEST(ControlCodec, EveryCaseRoundTripsUnderItsName) {
  // Collects the distinct variant indexes seen. Comparing their number with controlCaseNames at
  // the end makes a newly added case fail until samples() has a message for it, and a repeated
  // case cannot hide a missing one.
  std::set<std::size_t> covered;
  for (const Sample& sample : samples()) {
    SCOPED_TRACE(sample.name);
    covered.insert(sample.message.value.index());
    EXPECT_EQ(caseName(sample.message), sample.name);

    Result<Bytes> bytes = encodeControl(sample.message);
    ASSERT_TRUE(bytes.has_value()) << bytes.error().message;
    // nlohmann::json keeps object members sorted by key, so the byte comparison with its dump
    // below also requires the encoder to write members in that order.
    json parsed = json::parse(textOf(*bytes));
    ASSERT_EQ(parsed.size(), 1u);
    EXPECT_TRUE(parsed.contains(sample.name));
    // Compact, with UTF-8 left as it is.
    EXPECT_EQ(textOf(*bytes), parsed.dump(-1, ' ', false));

    Result<Control> decoded = decodeControl(*bytes);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().message;
    EXPECT_EQ(*decoded, sample.message);
  }
  EXPECT_EQ(covered.size(), controlCaseNames.size());
}

TEST(ControlCodec, CasesWithoutPayloadCarryAnEmptyObject) {
  for (Control message : {Control{C::ToggleWindow{}}, Control{C::Disconnect{}},
                          Control{C::Browse{}}, Control{C::StartDesktop{}}}) {
    Result<Bytes> bytes = encodeControl(message);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(textOf(*bytes), "{\"" + std::string(caseName(message)) + "\":{}}");
  }
}

// Decodes each example and encodes it again. Parsed JSON is compared because the examples do not
// list their members in sorted order, for instance "quality" before "codec".
TEST(ControlCodec, ReencodesTheDocumentedExamplesToEqualJson) {
  const std::vector<std::string> examples = {
      R"({"open":{"_0":{"quality":"Automatic","codec":"HEVC","localCursor":true,)"
      R"("supportsMonitors":true,"videoRevision":2}}})",
      R"({"negotiate":{"_0":"H.264","width":1920,"height":1200,"cursor":false,)"
      R"("logicalWidth":1440,"logicalHeight":900}})",
      R"({"click":{"x":0.25,"y":0.5,"right":false}})",
      R"({"monitors":{"_0":{"screens":[{"id":1,"name":"Display 1","width":1512,"height":982,)"
      R"("main":true}],"selection":{"main":{}},"virtual":false,"primary":false,)"
      R"("supportsVirtual":false,"hasVoiceRoute":true}}})",
      R"({"selectDisplay":{"_0":{"screen":{"_0":69733378}},"width":800,"height":600}})",
      R"({"key":{"_0":126,"modifiers":25}})",
      R"({"issue":{"_0":"display","_1":"No display."}})",
  };
  for (const std::string& example : examples) {
    SCOPED_TRACE(example);
    Result<Control> decoded = decodeControl(bytesOf(example));
    ASSERT_TRUE(decoded.has_value()) << decoded.error().message;
    EXPECT_EQ(encodedJson(*decoded), json::parse(example));
  }
}

// An empty optional must leave its key out entirely; writing null would fail these comparisons.
TEST(ControlCodec, LeavesAbsentOptionalsOut) {
  json directory =
      encodedJson(C::Directory{{{"mini", "100.64.0.2", true}, {"air", "100.64.0.3", {}}}});
  EXPECT_EQ(directory["directory"]["_0"][0]["online"], true);
  EXPECT_EQ(directory["directory"]["_0"][1],
            json::parse(R"({"name":"air","address":"100.64.0.3"})"));

  json viewer = encodedJson(C::Viewer{{VideoQuality::saver, StreamCodec::h264, false, {}, {}, {}}});
  EXPECT_EQ(viewer, json::parse(R"({"viewer":{"_0":{"quality":"Data Saver","codec":"H.264",)"
                                R"("localCursor":false}}})"));
}

TEST(ControlCodec, WritesMonitorListWithItsWireNames) {
  // The fifth value, supportsVirtual, is empty and disappears from the JSON, while hasVoiceRoute
  // is false and stays: false and absent are different on the wire.
  MonitorList list{{}, DisplayTarget::primary(), true, false, std::nullopt, false};
  EXPECT_EQ(encodedJson(C::Monitors{list}),
            json::parse(R"({"monitors":{"_0":{"screens":[],"selection":{"primary":{}},)"
                        R"("virtual":true,"primary":false,"hasVoiceRoute":false}}})"));
}

// The identifier is parsed into a Uuid and written from it, so the answer carries the same
// identifier but not the spelling of the request.
TEST(ControlCodec, AnswersALowerCaseRequestIdentifierInUpperCase) {
  Result<Control> request = decodeControl(
      bytesOf(R"({"requestClipboard":{"_0":"3f2504e0-4f89-41d3-9a0c-0305e82c3301"}})"));
  ASSERT_TRUE(request.has_value());
  json answer = encodedJson(C::ClipboardText{request->get<C::RequestClipboard>()->id, "hi"});
  EXPECT_EQ(answer, json::parse(R"({"clipboardText":{"_0":"3F2504E0-4F89-41D3-9A0C-0305E82C3301",)"
                                R"("_1":"hi"}})"));
}

TEST(ControlCodec, WritesTextAsUtf8WithoutUnicodeEscapes) {
  Result<Bytes> bytes = encodeControl(C::Text{"Grüße ’ 😀"});
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(textOf(*bytes), R"({"text":{"_0":"Grüße ’ 😀"}})");
}

// JSON has no notation for NaN or infinity, and its text must be valid UTF-8, so encoding has to
// fail as a whole.
TEST(ControlCodec, RefusesToEncodeNonFiniteNumbersAndMalformedText) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  // The malformed strings differ in kind: a byte that never occurs in UTF-8, a sequence cut short
  // after \xc3, a surrogate, and a lone continuation byte. The last two cases place the bad string
  // inside a list entry, so nested text has to be checked as well.
  const std::vector<Control> unencodable = {
      C::Point{std::nan(""), 0, false},
      C::Click{0, inf, false},
      C::Move{-inf, 0, false},
      C::Scroll{0, std::nan("")},
      C::Cursor{inf, 0},
      C::Text{"\xff"},
      C::Enroll{"Ana\xc3"},
      C::SetClipboard{"\xed\xa0\x80"},  // an encoded surrogate
      C::Monitors{{{{1, "\x80", 1, 1, true}}, DisplayTarget::main(), false, false, {}, {}}},
      C::Directory{{{"mini", "100.64.0.2\xfe", {}}}},
  };
  for (const Control& message : unencodable) {
    SCOPED_TRACE(caseName(message));
    Result<Bytes> bytes = encodeControl(message);
    ASSERT_FALSE(bytes.has_value());
    EXPECT_EQ(bytes.error().message, "Couldn’t encode the message.");
  }
}

TEST(VideoFormatCodec, WritesVpsOnlyWhenPresent) {
  const VideoFormat h264{{0x67, 0x42}, {0x68, 0xCE}, std::nullopt};
  const VideoFormat hevc{{0x42, 0x01}, {0x44, 0x01}, Bytes{0x40, 0x01}};
  // Covers the format without a vps and the one with it; equality after decoding shows that the
  // vps is neither lost nor invented.
  for (const VideoFormat& format : {h264, hevc}) {
    Result<Bytes> bytes = encodeVideoFormat(format);
    ASSERT_TRUE(bytes.has_value());
    Result<VideoFormat> decoded = decodeVideoFormat(*bytes);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, format);
  }
  // Dereferencing without a check is fine here, since the loop has already asserted that both
  // formats encode.
  EXPECT_EQ(json::parse(textOf(*encodeVideoFormat(h264))),
            json::parse(R"({"sps":"Z0I=","pps":"aM4="})"));
  EXPECT_EQ(json::parse(textOf(*encodeVideoFormat(hevc))),
            json::parse(R"({"sps":"QgE=","pps":"RAE=","vps":"QAE="})"));
}

}  // namespace
}  // namespace pavo

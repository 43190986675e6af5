/*
 * Checks how JSON bytes become Control messages and video formats, and which error sentence comes
 * back when they do not. Two tables hold most of the rules: one pairs accepted text with the
 * expected message, the other pairs rejected text with its error. The remaining tests cover the
 * nesting limit, which also applies to members the decoder otherwise ignores, and the required and
 * optional fields of a video format.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wire/control.h"
#include "wire_test_util.h"

namespace pavo {
namespace {

using C = Control;

Uuid uuidOf(std::string_view text) {
  return Uuid::parse(text).value();
}

// `json` is the text handed to the decoder and `expected` is compared as a whole message, so a
// wrong or missing field fails the case.
struct Decoded {
  std::string json;
  Control expected;
};

// The cases also fix what the decoder tolerates. Unknown members such as "note", "pressure" and
// "later" are ignored, whitespace and member order do not matter, and an optional field given as
// null reads the same as one left out. Fields holding real numbers take integer and exponent
// forms, so 1e2 becomes 100, while 64-bit integers are read exactly up to both ends of their
// range.
TEST(ControlDecode, AcceptsWellFormedMessages) {
  const std::vector<Decoded> cases = {
      {R"({"toggleWindow":{}})", C::ToggleWindow{}},
      {R"({"disconnect":{},"note":1})", C::Disconnect{}},
      {R"( {"browse" : { } } )", C::Browse{}},
      {R"({"quality":{"_0":"Data Saver"}})", C::Quality{VideoQuality::saver}},
      {R"({"open":{"_0":{"quality":"Automatic","codec":"HEVC","localCursor":true,)"
       R"("supportsMonitors":true,"videoRevision":2}}})",
       C::Open{{VideoQuality::automatic, StreamCodec::hevc, true, true, 2u, std::nullopt}}},
      {R"({"viewer":{"_0":{"quality":"High Detail","codec":"H.264","localCursor":false}}})",
       C::Viewer{{VideoQuality::detail, StreamCodec::h264, false, {}, {}, {}}}},
      {R"({"viewer":{"_0":{"quality":"Balanced","codec":"H.264","localCursor":false,)"
       R"("supportsMonitors":null,"videoRevision":null,"viewOnly":null}}})",
       C::Viewer{{VideoQuality::balanced, StreamCodec::h264, false, {}, {}, {}}}},
      {R"({"negotiate":{"_0":"H.264","width":1920,"height":1200,"cursor":false,)"
       R"("logicalWidth":1440,"logicalHeight":900}})",
       C::Negotiate{StreamCodec::h264, 1920, 1200, false, 1440, 900}},
      {R"({"click":{"x":0.25,"y":0.5,"right":false}})", C::Click{0.25, 0.5, false}},
      {R"({"point":{"x":1,"y":-2,"drag":true,"pressure":0.5}})", C::Point{1, -2, true}},
      {R"({"scroll":{"dx":1e2,"dy":-0.0}})", C::Scroll{100, 0}},
      {R"({"monitors":{"_0":{"screens":[{"id":1,"name":"Display 1","width":1512,)"
       R"("height":982,"main":true}],"selection":{"main":{}},"virtual":false,"primary":false,)"
       R"("supportsVirtual":false,"hasVoiceRoute":true}}})",
       C::Monitors{{{{1, "Display 1", 1512, 982, true}},
                    DisplayTarget::main(),
                    false,
                    false,
                    false,
                    true}}},
      {R"({"selectDisplay":{"_0":{"screen":{"_0":69733378}},"width":0,"height":0}})",
       C::SelectDisplay{DisplayTarget::screen(69733378), 0, 0}},
      {R"({"selectDisplay":{"_0":{"primary":{},"later":{}},"width":1,"height":2}})",
       C::SelectDisplay{DisplayTarget::primary(), 1, 2}},
      {R"({"viewport":{"width":9223372036854775807,"height":-9223372036854775808,"adjust":true}})",
       C::Viewport{INT64_MAX, INT64_MIN, true}},
      {R"({"key":{"_0":65535,"modifiers":255}})", C::Key{65535, 255}},
      {R"({"requestClipboard":{"_0":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f"}})",
       C::RequestClipboard{uuidOf("E621E1F8-C36C-495A-93FC-0C247A3E6E5F")}},
      {R"({"text":{"_0":"a\/b \u00e9\ud83d\ude00"}})", C::Text{"a/b é😀"}},
      {R"({"enrolled":{"_0":"AAECAw=="}})", C::Enrolled{{0, 1, 2, 3}}},
      {R"({"directory":{"_0":[{"name":"mini","address":"100.64.0.2"},)"
       R"({"name":"air","address":"100.64.0.3","online":false}]}})",
       C::Directory{{{"mini", "100.64.0.2", {}}, {"air", "100.64.0.3", false}}}},
      {R"({"issue":{"_1":"No clipboard text.","_0":"clipboard"}})",
       C::Issue{IssueScope::clipboard, "No clipboard text."}},
  };
  for (const Decoded& c : cases) {
    // Names the JSON in any failure, since all cases share the same assertions.
    SCOPED_TRACE(c.json);
    Result<Control> decoded = decodeControl(bytesOf(c.json));
    // Must be fatal, because the next line dereferences the result.
    ASSERT_TRUE(decoded.has_value()) << decoded.error().message;
    EXPECT_EQ(*decoded, c.expected);
  }
}

// `error` is the exact sentence expected, so a case fails if the text is rejected for the other
// reason.
struct Rejected {
  std::string json;
  std::string_view error;
};

// keyCountError means that an object which must name exactly one known case names none or several:
// {"shout":{}} has none, and a display selection with both "main" and "primary" has two. Names are
// case-sensitive, so "Disconnect" counts as unknown. Everything else gives formatError, including
// a known case whose payload is not an object.
TEST(ControlDecode, RejectsMalformedMessagesWithTheirSentence) {
  const std::vector<Rejected> cases = {
      {R"({})", keyCountError},
      {R"({"click":{"x":1,"y":1,"right":false},"move":{"dx":0,"dy":0,"drag":false}})",
       keyCountError},
      {R"({"shout":{}})", keyCountError},
      {R"({"Disconnect":{}})", keyCountError},
      {R"({"toggleWindow":null})", formatError},
      {R"({"toggleWindow":true})", formatError},
      {R"({"toggleWindow":[]})", formatError},
      {R"([{"toggleWindow":{}}])", formatError},
      {R"("browse")", formatError},
      {"", formatError},
      {R"({"browse":{}} x)", formatError},
      {R"({"browse":{}}{})", formatError},
      {R"({"browse":{})", formatError},
      {"{\"text\":{\"_0\":\"\xff\"}}", formatError},
      {"{\"text\":{\"_0\":\"\xc3\"}}", formatError},
      {R"({"text":{"_0":"\ud800"}})", formatError},
      {R"({"viewer":{"_0":{"quality":"Automatic","codec":"HEVC"}}})", formatError},
      {R"({"viewer":{"_0":{"quality":"Automatic","codec":"HEVC","localCursor":null}}})",
       formatError},
      {R"({"viewer":{"_0":{"quality":"Automatic","codec":"HEVC","localCursor":1}}})", formatError},
      {R"({"viewer":{"_0":{"quality":"Automatic","codec":"HEVC","localCursor":true,)"
       R"("videoRevision":-1}}})",
       formatError},
      {R"({"viewer":{"_0":{"quality":"Automatic","codec":"HEVC","localCursor":true,)"
       R"("videoRevision":4294967296}}})",
       formatError},
      {R"({"quality":{"_0":"data saver"}})", formatError},
      {R"({"quality":{"_0":"Saver"}})", formatError},
      {R"({"negotiate":{"_0":"h.264","width":1,"height":1,"cursor":false,)"
       R"("logicalWidth":1,"logicalHeight":1}})",
       formatError},
      {R"({"negotiate":{"_0":"Hevc","width":1,"height":1,"cursor":false,)"
       R"("logicalWidth":1,"logicalHeight":1}})",
       formatError},
      {R"({"issue":{"_0":"Voice","_1":"x"}})", formatError},
      {R"({"key":{"_0":70000,"modifiers":0}})", formatError},
      {R"({"key":{"_0":1,"modifiers":256}})", formatError},
      {R"({"key":{"_0":-1,"modifiers":0}})", formatError},
      {R"({"key":{"_0":1.0,"modifiers":0}})", formatError},
      {R"({"viewport":{"width":1.0,"height":1,"adjust":true}})", formatError},
      {R"({"viewport":{"width":1e3,"height":1,"adjust":true}})", formatError},
      {R"({"viewport":{"width":9223372036854775808,"height":1,"adjust":true}})", formatError},
      {R"({"viewport":{"width":"1","height":1,"adjust":true}})", formatError},
      {R"({"point":{"x":"1","y":0,"drag":false}})", formatError},
      {R"({"point":{"x":1,"y":0,"drag":0}})", formatError},
      {R"({"point":{"x":1,"y":0}})", formatError},
      {R"({"point":{"x":1e400,"y":0,"drag":false}})", formatError},
      {R"({"point":{"x":NaN,"y":0,"drag":false}})", formatError},
      {R"({"enrolled":{"_0":"AAECAw"}})", formatError},
      {R"({"enrolled":{"_0":"AAEC\nAw=="}})", formatError},
      {R"({"enrolled":{"_0":7}})", formatError},
      {R"({"requestClipboard":{"_0":"e621e1f8c36c495a93fc0c247a3e6e5f"}})", formatError},
      {R"({"requestClipboard":{"_0":"{e621e1f8-c36c-495a-93fc-0c247a3e6e5f}"}})", formatError},
      {R"({"requestClipboard":{"_0":"g621e1f8-c36c-495a-93fc-0c247a3e6e5f"}})", formatError},
      {R"({"selectDisplay":{"_0":{},"width":1,"height":1}})", keyCountError},
      {R"({"selectDisplay":{"_0":{"main":{},"primary":{}},"width":1,"height":1}})", keyCountError},
      {R"({"selectDisplay":{"_0":{"main":null},"width":1,"height":1}})", formatError},
      {R"({"selectDisplay":{"_0":{"screen":{}},"width":1,"height":1}})", formatError},
      {R"({"selectDisplay":{"_0":"main","width":1,"height":1}})", formatError},
      {R"({"selectDisplay":{"_0":null,"width":1,"height":1}})", formatError},
      {R"({"monitors":{"_0":{"screens":[],"selection":{"Main":{}},"virtual":false,)"
       R"("primary":false}}})",
       keyCountError},
      {R"({"monitors":{"_0":{"screens":[],"selection":{"main":{}},"primary":false}}})",
       formatError},
      {R"({"directory":{"_0":[null]}})", formatError},
      {R"({"directory":{"_0":{}}})", formatError},
      {R"({"directory":{"_0":[{"name":"mini"}]}})", formatError},
  };
  for (const Rejected& c : cases) {
    SCOPED_TRACE(c.json);
    Result<Control> decoded = decodeControl(bytesOf(c.json));
    // Prints the message that was wrongly accepted. The dereference is evaluated only when the
    // assertion fails, which is when a value exists.
    ASSERT_FALSE(decoded.has_value()) << ::testing::PrintToString(*decoded);
    EXPECT_EQ(decoded.error().message, c.error);
  }
}

// Puts the nesting in an unknown member of an otherwise valid message, so depth is the only
// possible reason to reject it. nestedNote(2) gives {"disconnect":{},"note":[[]]}, which is three
// levels deep with the outer object.
std::string nestedNote(int arrays) {
  return R"({"disconnect":{},"note":)" + std::string(static_cast<std::size_t>(arrays), '[') +
         std::string(static_cast<std::size_t>(arrays), ']') + "}";
}

TEST(ControlDecode, ReadsAtMostTheDepthLimit) {
  // The message object itself is one level.
  EXPECT_TRUE(decodeControl(bytesOf(nestedNote(jsonDepthLimit - 1))).has_value());
  // One array more than the accepted case, which makes jsonDepthLimit + 1 levels.
  Result<Control> tooDeep = decodeControl(bytesOf(nestedNote(jsonDepthLimit)));
  ASSERT_FALSE(tooDeep.has_value());
  EXPECT_EQ(tooDeep.error().message, formatError);
  // A million unclosed brackets must come back as an ordinary error; a parser that recursed once
  // per bracket could exhaust the stack first.
  EXPECT_FALSE(decodeControl(bytesOf(std::string(1'000'000, '['))).has_value());
}

// Depth has to be counted with string boundaries and escapes in mind: brackets inside a string are
// text, and brackets after it are arrays.
TEST(ControlDecode, CountsNestingOnlyOutsideStrings) {
  // The string starts with an escaped quote. Taking that quote for the end of the string would
  // turn the brackets after it into nesting.
  const std::string inString = R"({"disconnect":{},"note":"\"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["})";
  EXPECT_TRUE(decodeControl(bytesOf(inString)).has_value());

  // The string ends after an escaped backslash, so the arrays behind it are real nesting.
  auto afterString = [](int levels) {
    const auto count = static_cast<std::size_t>(levels);
    return R"({"disconnect":{},"note":["\\",)" + std::string(count, '[') + std::string(count, ']') +
           "]}";
  };
  // The object and the array around the string take two levels, so limit - 2 inner arrays reach
  // the limit exactly and one more passes it.
  EXPECT_TRUE(decodeControl(bytesOf(afterString(jsonDepthLimit - 2))).has_value());
  EXPECT_FALSE(decodeControl(bytesOf(afterString(jsonDepthLimit - 1))).has_value());
}

TEST(VideoFormatDecode, RequiresSpsAndPpsAndTakesVpsAsOptional) {
  // "Z0I=" is base64 for the bytes 67 42 and "aM4=" for 68 CE.
  Result<VideoFormat> h264 = decodeVideoFormat(bytesOf(R"({"sps":"Z0I=","pps":"aM4="})"));
  ASSERT_TRUE(h264.has_value());
  EXPECT_EQ(*h264, (VideoFormat{{0x67, 0x42}, {0x68, 0xCE}, std::nullopt}));

  // The unknown member "sei" is ignored, as in control messages.
  Result<VideoFormat> hevc =
      decodeVideoFormat(bytesOf(R"({"sps":"Qg==","pps":"RA==","vps":"QA==","sei":1})"));
  ASSERT_TRUE(hevc.has_value());
  EXPECT_EQ(hevc->vps, (Bytes{0x40}));

  // In order: no pps, no sps, a null pps, base64 without its padding, and an array around the
  // object. A vps does not make up for a missing sps.
  for (const char* json :
       {R"({"sps":"Z0I="})", R"({"pps":"aM4=","vps":"QA=="})", R"({"sps":"Z0I=","pps":null})",
        R"({"sps":"Z0I","pps":"aM4="})", R"([{"sps":"Z0I=","pps":"aM4="}])"}) {
    SCOPED_TRACE(json);
    Result<VideoFormat> rejected = decodeVideoFormat(bytesOf(json));
    ASSERT_FALSE(rejected.has_value());
    EXPECT_EQ(rejected.error().message, formatError);
  }
}

}  // namespace
}  // namespace pavo

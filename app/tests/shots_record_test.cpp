/*
 * Checks how a SequenceInfo is read from JSON and written back, down to the exact error texts and
 * the spelling of floating-point numbers. Many reading cases start from one complete set of
 * required values, as an object or an array, and change a single thing, so an error can be traced
 * to that change. The two text constants and required_only describe the same record and have to be
 * edited together. The writer is checked on its raw text first, because parsing hides the key
 * order, and then by reading the text back and comparing records.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>

#include "shot_record.hpp"

namespace srl {
namespace {

// Holds the 14 required keys without braces or a final comma, so text added by object_with has to
// bring its own leading comma. The other seven fields, mode to hasAudio, may be absent.
const char* kRequired =
    R"("dir":"/x","prefix":"shot_","pad":4,"ext":"png","start":1,"end":3,"count":2,"missing":1,)"
    R"("width":64,"height":48,"firstFrame":"/x/shot_0001.png","defaultOutput":"/x/shot.mp4",)"
    R"("otherSequences":0,"sizeMismatch":false)";

// The same values by position, in the order of the record's fields. Brackets are left to the
// caller so that more elements can follow.
const char* kRequiredArray = R"("/x","shot_",4,"png",1,3,2,1,64,48,"/x/shot_0001.png","/x/shot.mp4",0,false)";

Result<SequenceInfo> read(const std::string& text) { return sequence_info_from_json(Json::parse(text)); }

std::string object_with(const std::string& extra) { return "{" + std::string(kRequired) + extra + "}"; }

// Leaves otherSequences, sizeMismatch and the optional fields at the struct's own initial values.
// Frames 1 to 3 are three numbers, of which two exist and one is missing.
SequenceInfo required_only() {
  SequenceInfo s;
  s.dir = "/x";
  s.prefix = "shot_";
  s.pad = 4;
  s.ext = "png";
  s.start = 1;
  s.end = 3;
  s.count = 2;
  s.missing = 1;
  s.width = 64;
  s.height = 48;
  s.firstFrame = "/x/shot_0001.png";
  s.defaultOutput = "/x/shot.mp4";
  return s;
}

TEST(ShotRecord, RequiredFieldsAloneTakeTheDefaults) {
  for (const std::string& text : {object_with(""), "[" + std::string(kRequiredArray) + "]"}) {
    auto r = read(text);
    ASSERT_TRUE(r.ok()) << text << ": " << r.error();
    EXPECT_EQ(*r, required_only());
    // The comparison above can't notice a changed default, since both sides would take it from the
    // same struct. The values are therefore spelled out here.
    EXPECT_EQ(r->mode, "sequence");
    EXPECT_TRUE(r->files.empty());
    EXPECT_EQ(r->hold, 3.0);
    EXPECT_EQ(r->fpsNum, 0u);
    EXPECT_EQ(r->fpsDen, 0u);
    EXPECT_EQ(r->duration, 0.0);
    EXPECT_FALSE(r->hasAudio);
  }
}

TEST(ShotRecord, FieldValuesAndTheirErrors) {
  struct Case {
    std::string extra;  // appended after the required keys (a repeated key replaces the earlier one)
    std::string error;  // empty: the read succeeds
  };
  // A default applies to an absent key only; null is an error even for an optional field. Floats
  // accept integers and are not checked for range, so a duration of -0.5 passes, while fpsDen
  // stops at 4294967295, the largest 32-bit value. An unknown key is ignored whatever its value.
  const Case cases[] = {
      {R"(,"hold":2)", ""},
      {R"(,"hold":1e300)", ""},
      {R"(,"duration":-0.5)", ""},
      {R"(,"mode":"video","files":["/x/a.mp4"],"fpsNum":30000,"fpsDen":1001,"hasAudio":true)", ""},
      {R"(,"unknown":null,"Dir":[1,{}])", ""},
      {R"(,"mode":null)", "invalid type: null, expected a string"},
      {R"(,"hold":null)", "invalid type: null, expected f64"},
      {R"(,"hold":"3")", "invalid type: string \"3\", expected f64"},
      {R"(,"files":null)", "invalid type: null, expected a sequence"},
      {R"(,"files":["a",1])", "invalid type: integer `1`, expected a string"},
      {R"(,"hasAudio":0)", "invalid type: integer `0`, expected a boolean"},
      {R"(,"fpsDen":4294967295)", ""},
      {R"(,"fpsDen":4294967296)", "invalid value: integer `4294967296`, expected u32"},
  };
  for (const auto& c : cases) {
    auto r = read(object_with(c.extra));
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok()) << c.extra << ": " << r.error();
    } else {
      ASSERT_FALSE(r.ok()) << c.extra;
      EXPECT_EQ(r.error(), c.error) << c.extra;
    }
  }
  // The table shows only that an integer is accepted for a float; this shows that its value
  // arrives.
  auto hold = read(object_with(R"(,"hold":2)"));
  ASSERT_TRUE(hold.ok());
  EXPECT_EQ(hold->hold, 2.0);
}

TEST(ShotRecord, RequiredFieldKindsAndRanges) {
  // Each case replaces one required value in an otherwise complete object.
  struct Case {
    const char* key;
    const char* value;
    // Null means that the read has to succeed.
    const char* error;
  };
  // Integer fields refuse any number written as floating point, even a whole one, and the message
  // shows the parsed value, not the source text: 3e0 is reported as 3.0. The end value is the
  // largest 64-bit unsigned number, and -0 passes as an unsigned value although -1 does not.
  const Case cases[] = {
      {"count", "3.0", "invalid type: floating point `3.0`, expected u64"},
      {"count", "3e0", "invalid type: floating point `3.0`, expected u64"},
      {"start", "-1", "invalid value: integer `-1`, expected u64"},
      {"width", "4294967296", "invalid value: integer `4294967296`, expected u32"},
      {"height", "true", "invalid type: boolean `true`, expected u32"},
      {"dir", "null", "invalid type: null, expected a string"},
      {"sizeMismatch", "null", "invalid type: null, expected a boolean"},
      {"end", "18446744073709551615", nullptr},
      {"pad", "0", nullptr},
      {"start", "-0", nullptr},
  };
  // Values built in code are signed integers; they keep their value and their range.
  {
    Json obj = Json::parse(object_with(""));
    obj["width"] = 640;
    // One past the 32-bit maximum. Cut to 32 bits it would become 0 and pass unnoticed, so the
    // range has to be checked before narrowing.
    obj["height"] = std::int64_t{4294967296};
    auto r = sequence_info_from_json(obj);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "invalid value: integer `4294967296`, expected u32");
    obj["height"] = 480;
    r = sequence_info_from_json(obj);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->width, 640u);
    EXPECT_EQ(r->height, 480u);
  }
  for (const auto& c : cases) {
    Json obj = Json::parse(object_with(""));
    obj[c.key] = Json::parse(c.value);
    auto r = sequence_info_from_json(obj);
    if (!c.error) {
      EXPECT_TRUE(r.ok()) << c.key << ": " << r.error();
    } else {
      ASSERT_FALSE(r.ok()) << c.key;
      EXPECT_EQ(r.error(), c.error) << c.key;
    }
  }
}

TEST(ShotRecord, FirstErrorFollowsKeyByteOrderThenMissingFields) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Present keys are judged in byte order, and only then are missing ones looked for. Those are
  // named in record order instead: an empty object reports dir, although count sorts before it,
  // and once dir is there prefix is next.
  const Case cases[] = {
      // count sorts before dir, so its error wins although dir comes first in the record.
      {R"({"dir":5,"count":"x"})", "invalid type: string \"x\", expected u64"},
      // "Z" sorts before "a": an uppercase key's bad value is no error since the key is unknown.
      {R"({"Count":"x","dir":5})", "invalid type: integer `5`, expected a string"},
      // A wrong value is reported before any missing key.
      {R"({"sizeMismatch":1})", "invalid type: integer `1`, expected a boolean"},
      {"{}", "missing field `dir`"},
      {R"({"dir":"/x"})", "missing field `prefix`"},
  };
  for (const auto& c : cases) {
    auto r = read(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
  // Keys are case-sensitive: Dir is unknown, so dir is missing.
  Json obj = Json::parse(object_with(""));
  obj.erase("dir");
  obj["Dir"] = "/x";
  auto r = sequence_info_from_json(obj);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "missing field `dir`");
}

TEST(ShotRecord, ArrayForm) {
  const std::string req = kRequiredArray;
  struct Case {
    std::string text;
    std::string error;
  };
  // The 14 required elements must be present, and optional ones can be left off only from the end,
  // as a position is all that identifies them. With 13 elements the read fails, and the message
  // names the full 21; with 22 it fails as too long. In the three-element case the bad third value
  // is reported, not the length.
  const Case cases[] = {
      {"[" + req + R"(,"slideshow",["/x/a.png"],2.5])", ""},
      {"[" + req + R"(,"video",["/x/a.mp4"],3,25,1,4.0,true])", ""},
      {R"(["/x","shot_",4,"png",1,3,2,1,64,48,"/x/shot_0001.png","/x/shot.mp4",0])",
       "invalid length 13, expected struct SequenceInfo with 21 elements"},
      {"[]", "invalid length 0, expected struct SequenceInfo with 21 elements"},
      {"[" + req + R"(,"video",[],3,25,1,4.0,true,null])",
       "invalid length 22, expected fewer elements in array"},
      // An element's own error comes before the length is judged.
      {R"(["/x","shot_",-4])", "invalid value: integer `-4`, expected u64"},
      {"[" + req + R"(,null])", "invalid type: null, expected a string"},
  };
  for (const auto& c : cases) {
    auto r = read(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok()) << c.text << ": " << r.error();
    } else {
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_EQ(r.error(), c.error) << c.text;
    }
  }
  auto full = read("[" + req + R"(,"video",["/x/a.mp4"],3,25,1,4.5,true])");
  ASSERT_TRUE(full.ok()) << full.error();
  EXPECT_EQ(full->mode, "video");
  // The rate's two numbers differ, so swapping the neighbouring positions would be caught.
  EXPECT_EQ(full->fpsNum, 25u);
  EXPECT_EQ(full->fpsDen, 1u);
  EXPECT_EQ(full->duration, 4.5);
  EXPECT_TRUE(full->hasAudio);
}

TEST(ShotRecord, OtherJsonValuesAreRefused) {
  for (const char* text : {"null", "true", "3", "\"shot\"", "2.5"}) {
    auto r = read(text);
    ASSERT_FALSE(r.ok()) << text;
    // A search backwards from position 0 can match only at the start, so this tests that the
    // message begins with these words.
    EXPECT_EQ(r.error().rfind("invalid type: ", 0), 0u) << r.error();
    EXPECT_NE(r.error().find(", expected struct SequenceInfo"), std::string::npos) << r.error();
  }
}

TEST(ShotRecord, WriterIsCompactInDeclarationOrderAndReadsBack) {
  SequenceInfo s = required_only();
  // A quote, a backslash, a control byte, a newline and a two-byte UTF-8 letter: the first four
  // have to be escaped, and all must survive the round trip.
  s.dir = "/x/\"quoted\"\\\x01\ncaf\xC3\xA9";
  s.mode = "slideshow";
  s.files = {"/x/a.png", "/x/b.png"};
  s.hold = 0.1;
  // A third has no finite decimal form, so the final comparison holds only if enough digits are
  // written.
  s.duration = 1.0 / 3.0;
  s.fpsNum = 4294967295u;
  s.start = 18446744073709551615ull;
  s.sizeMismatch = true;
  // The writer has to append to the string, not replace it. The 7 in substr below is the length of
  // this text.
  std::string out = "prefix:";
  sequence_info_to_json(s, out);
  ASSERT_EQ(out.rfind("prefix:{\"dir\":", 0), 0u) << out;
  std::string text = out.substr(7);
  // No field value has a space or tab, so a hit means either formatting between the elements or a
  // control character left unescaped.
  EXPECT_EQ(text.find_first_of(" \n\t\x01"), std::string::npos) << text;
  Json parsed = Json::parse(text);
  std::vector<std::string> keys;
  // Key order as written, not as the parser sorts it.
  std::size_t pos = 0;
  for (const char* key : {"dir",
                          "prefix",
                          "pad",
                          "ext",
                          "start",
                          "end",
                          "count",
                          "missing",
                          "width",
                          "height",
                          "firstFrame",
                          "defaultOutput",
                          "otherSequences",
                          "sizeMismatch",
                          "mode",
                          "files",
                          "hold",
                          "fpsNum",
                          "fpsDen",
                          "duration",
                          "hasAudio"}) {
    // Each search starts where the previous key was found, so a key written too early isn't found
    // again. The quotes and colon keep a key from matching inside a longer name or a value.
    auto at = text.find("\"" + std::string(key) + "\":", pos);
    ASSERT_NE(at, std::string::npos) << key << " missing or out of order in " << text;
    pos = at;
  }
  EXPECT_EQ(parsed.size(), 21u);
  EXPECT_NE(text.find(R"("hold":0.1,)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("hasAudio":false})"), std::string::npos) << text;
  auto back = sequence_info_from_json(parsed);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, s);
}

TEST(ShotRecord, NonFiniteFloatsAreWrittenAsNull) {
  SequenceInfo s = required_only();
  // JSON has no notation for infinity or NaN. The null written instead is refused on reading, as
  // the table of field values shows, so such a record does not read back.
  s.hold = std::numeric_limits<double>::infinity();
  s.duration = std::nan("");
  std::string out;
  sequence_info_to_json(s, out);
  EXPECT_NE(out.find(R"("hold":null,)"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("duration":null,)"), std::string::npos) << out;
}

// Floats are written with the fewest digits that read back to the same value.
TEST(ShotRecord, FloatsAreWrittenInTheirShortestForm) {
  // Whole numbers keep a ".0" so that they still read as floats. Exponents have at least two
  // digits and take over at the ends of the range: 0.0001 is written out but 0.000015 is not, and
  // 123456789012345.6 is written out but 1e15 is not. The last two rows are the smallest positive
  // double and the largest finite one.
  const std::pair<double, const char*> cases[] = {
      {69511.0940940941, "69511.0940940941"},  // the library's own writer gives 69511.09409409409
      {2.5, "2.5"},
      {3.0, "3.0"},
      {100.0, "100.0"},
      {0.1, "0.1"},
      {0.0001, "0.0001"},
      {0.00012, "0.00012"},
      {1e-7, "1e-07"},
      {-1.5e-5, "-1.5e-05"},
      {123456789012345.6, "123456789012345.6"},
      {1e15, "1e+15"},
      {1e21, "1e+21"},
      {-0.0, "-0.0"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
  };
  for (const auto& [value, want] : cases) {
    std::string out;
    json_append_float(out, value);
    EXPECT_EQ(out, want);
  }
  // Random values: each reads back exactly and has no more digits than the shortest form.
  std::mt19937_64 random(7);
  for (int i = 0; i < 100000; ++i) {
    const std::uint64_t bits = random();
    double value;
    // Random bits instead of random numbers reach the whole range of exponents, tiny subnormal
    // values included. About one pattern in 2048 is an infinity or NaN and is skipped.
    std::memcpy(&value, &bits, sizeof value);
    if (!std::isfinite(value)) continue;
    std::string out;
    json_append_float(out, value);
    EXPECT_EQ(std::strtod(out.c_str(), nullptr), value) << out;
    char shortest[32];
    // Without a precision, to_chars gives the fewest digits that read back exactly. The longest
    // such text has 24 characters, so 32 are enough and the error code needs no check.
    auto end = std::to_chars(shortest, shortest + sizeof shortest, value, std::chars_format::scientific).ptr;
    // Counts significant digits: the sign, the point, leading zeros and the exponent are left out,
    // so 0.00012 counts as 2.
    auto digits = [](std::string_view t) {
      std::size_t n = 0;
      bool leading = true;
      for (char c : t.substr(0, t.find('e'))) {
        if (c < '0' || c > '9') continue;
        if (c != '0') leading = false;
        if (!leading) ++n;
      }
      return n;
    };
    std::string_view mantissa(out);
    // Without an exponent find returns npos and the whole text stays. Zeros and the point are then
    // stripped from the end, because they only fill places: 100.0 shrinks to 1, matching the
    // single digit of 1e+02.
    mantissa = mantissa.substr(0, mantissa.find('e'));
    while (mantissa.ends_with('0') || mantissa.ends_with('.')) mantissa.remove_suffix(1);
    EXPECT_LE(digits(mantissa), digits(std::string_view(shortest, static_cast<std::size_t>(end - shortest))))
        << out;
  }
}

}  // namespace
}  // namespace srl

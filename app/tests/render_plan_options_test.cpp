// Reading a render request: the object and array forms and their error texts.
#include <gtest/gtest.h>

#include "render_options.hpp"

namespace srl {
namespace {

// A complete request in object form, which the helpers below parse afresh for each case so that no
// edit carries over. Its last three keys are the optional ones; the test Reads leaves them out and
// expects the same result.
const char* const kValid =
    R"({"cells":[],"fpsNum":24,"fpsDen":1,"crf":23,"outWidth":1920,"outHeight":1080,"output":"/o/v.mp4",)"
    R"("audio":null,"retime":false,"spherical":false})";

// Replaces a key or adds a new one, so it serves both for wrong values and for unknown keys.
Json with(const char* key, Json value) {
  Json j = Json::parse(kValid);
  j[key] = std::move(value);
  return j;
}

Json without(std::initializer_list<const char*> keys) {
  Json j = Json::parse(kValid);
  for (const char* k : keys) j.erase(k);
  return j;
}

// Errors are compared as whole texts, so the wording is part of what is fixed here. In object form
// a wrong type is found while the keys are read, and a missing field only afterwards. In array
// form the position decides, so a wrong fourth element is reported before the array is found to be
// short.
TEST(RenderOptionsJson, Errors) {
  const struct {
    const char* what;
    Json value;
    const char* error;
  } cases[] = {
      {"no fpsDen and no output", without({"fpsDen", "output"}), "missing field `fpsDen`"},
      {"no cells", without({"cells"}), "missing field `cells`"},
      {"no output", without({"output"}), "missing field `output`"},
      {"keys are case-sensitive",
       [] {
         // The misspelt key counts as an unknown one and is skipped, which leaves the real field
         // missing.
         auto j = without({"fpsNum"});
         j["FpsNum"] = 24;
         return j;
       }(),
       "missing field `fpsNum`"},
      {"crf 256", with("crf", 256), "invalid value: integer `256`, expected u8"},
      {"crf -1", with("crf", -1), "invalid value: integer `-1`, expected u8"},
      {"crf 23.0", with("crf", 23.0), "invalid type: floating point `23.0`, expected u8"},
      {"fpsNum 2^32", with("fpsNum", 4294967296ULL), "invalid value: integer `4294967296`, expected u32"},
      {"fpsDen -1", with("fpsDen", -1), "invalid value: integer `-1`, expected u32"},
      {"outWidth 1.5", with("outWidth", 1.5), "invalid type: floating point `1.5`, expected u32"},
      {"outHeight as text", with("outHeight", "1080"), "invalid type: string \"1080\", expected u32"},
      {"output null", with("output", nullptr), "invalid type: null, expected a string"},
      {"audio a number", with("audio", 5), "invalid type: integer `5`, expected a string"},
      {"retime null is no default", with("retime", nullptr), "invalid type: null, expected a boolean"},
      {"spherical 1", with("spherical", 1), "invalid type: integer `1`, expected a boolean"},
      {"cells an object", with("cells", Json::object()), "invalid type: map, expected a sequence"},
      {"cells holding a number", with("cells", Json::array({5})),
       "invalid type: integer `5`, expected struct SequenceInfo"},
      {"a type error wins over a missing field",
       [] {
         // Two faults at once: the absent cells would give a "missing field" text if the wrong
         // audio weren't met first.
         auto j = without({"cells"});
         j["audio"] = 5;
         return j;
       }(),
       "invalid type: integer `5`, expected a string"},
      {"the first wrong key in byte order is reported",
       [] {
         // "crf" sorts before "outWidth", so its error is the one expected although it was set
         // second.
         auto j = with("outWidth", "w");
         j["crf"] = "c";
         return j;
       }(),
       "invalid type: string \"c\", expected u8"},
      {"null", Json(nullptr), "invalid type: null, expected struct RenderOptions"},
      {"a text", Json("opts"), "invalid type: string \"opts\", expected struct RenderOptions"},
      {"a number", Json(3), "invalid type: integer `3`, expected struct RenderOptions"},
      {"a boolean", Json(true), "invalid type: boolean `true`, expected struct RenderOptions"},
      {"empty array", Json::array(), "invalid length 0, expected struct RenderOptions with 10 elements"},
      {"seven elements", Json::parse(R"([[],24,1,23,1920,1080,"/o/v.mp4"])"),
       "invalid length 7, expected struct RenderOptions with 10 elements"},
      {"eleven elements", Json::parse(R"([[],24,1,23,1920,1080,"/o/v.mp4",null,false,false,0])"),
       "invalid length 11, expected fewer elements in array"},
      {"a wrong element before the end of a short array", Json::parse(R"([[],24,1,"x",1920])"),
       "invalid type: string \"x\", expected u8"},
      {"retime null in an array", Json::parse(R"([[],24,1,23,1920,1080,"/o/v.mp4",null,null])"),
       "invalid type: null, expected a boolean"},
  };
  for (const auto& c : cases) {
    auto r = render_options_from_json(c.value);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
  }
}

// Object and array forms must lead to the same options. An array may stop after audio, its eighth
// element, and then takes the defaults for retime and spherical. It can't leave out audio itself,
// as an object can: seven elements are an error above.
TEST(RenderOptionsJson, Reads) {
  // Compares field by field so that a failure names both the field and the case. A field added to
  // RenderOptions has to be added here too, or a difference in it goes unnoticed.
  auto expect_same = [](const RenderOptions& a, const RenderOptions& b, const char* what) {
    EXPECT_EQ(a.cells, b.cells) << what;
    EXPECT_EQ(a.fpsNum, b.fpsNum) << what;
    EXPECT_EQ(a.fpsDen, b.fpsDen) << what;
    EXPECT_EQ(a.crf, b.crf) << what;
    EXPECT_EQ(a.outWidth, b.outWidth) << what;
    EXPECT_EQ(a.outHeight, b.outHeight) << what;
    EXPECT_EQ(a.output, b.output) << what;
    EXPECT_EQ(a.audio, b.audio) << what;
    EXPECT_EQ(a.retime, b.retime) << what;
    EXPECT_EQ(a.spherical, b.spherical) << what;
  };
  // cells, audio, retime and spherical are left untouched, so the cases without those keys are
  // checked against the type's own defaults.
  RenderOptions plain;
  plain.fpsNum = 24;
  plain.fpsDen = 1;
  plain.crf = 23;
  plain.outWidth = 1920;
  plain.outHeight = 1080;
  plain.output = "/o/v.mp4";
  // Holds the largest values that fit, 2^32 - 1 for a u32 and 255 for a u8. A width of 0 is also
  // accepted, since reading checks just type and range; start_render() is what refuses an empty
  // size.
  RenderOptions full = plain;
  full.fpsNum = 4294967295U;
  full.crf = 255;
  full.outWidth = 0;
  full.audio = "/m/ü.wav";
  full.retime = true;
  full.spherical = true;

  const struct {
    const char* what;
    Json value;
    // Refers to plain or full above instead of copying, so both must stay unchanged while the
    // table is in use.
    const RenderOptions& expected;
  } cases[] = {
      {"all ten keys", Json::parse(kValid), plain},
      {"an extra key is skipped", with("colour", Json::array({1, 2})), plain},
      {"no audio, retime or spherical", without({"audio", "retime", "spherical"}), plain},
      {"every value at its edge",
       Json::parse(R"({"cells":[],"fpsNum":4294967295,"fpsDen":1,"crf":255,"outWidth":0,"outHeight":1080,)"
                   R"("output":"/o/v.mp4","audio":"/m/ü.wav","retime":true,"spherical":true})"),
       full},
      {"ten elements", Json::parse(R"([[],4294967295,1,255,0,1080,"/o/v.mp4","/m/ü.wav",true,true])"), full},
      {"eight elements", Json::parse(R"([[],24,1,23,1920,1080,"/o/v.mp4",null])"), plain},
  };
  for (const auto& c : cases) {
    auto r = render_options_from_json(c.value);
    // Must stop here on failure, because the next line dereferences the result.
    ASSERT_TRUE(r.ok()) << c.what << ": " << r.error();
    expect_same(*r, c.expected, c.what);
  }
}

// The first cell names neither mode nor files and must come out as a "sequence"; the second
// differs from it in just those two keys.
TEST(RenderOptionsJson, CellsAreReadInOrder) {
  Json cell = Json::parse(
      R"({"dir":"/d","prefix":"s_","pad":4,"ext":"jpg","start":1,"end":3,"count":3,"missing":0,"width":64,)"
      R"("height":48,"firstFrame":"/d/s_0001.jpg","defaultOutput":"/d/s.mp4","otherSequences":0,"sizeMismatch":false})");
  Json second = cell;
  second["mode"] = "video";
  second["files"] = Json::array({"/c/a.mp4"});
  auto r = render_options_from_json(with("cells", Json::array({cell, second})));
  ASSERT_TRUE(r.ok()) << r.error();
  // Fatal on a wrong size, since the lines below index both cells.
  ASSERT_EQ(r->cells.size(), 2U);
  EXPECT_EQ(r->cells[0].mode, "sequence");
  EXPECT_EQ(r->cells[0].firstFrame, "/d/s_0001.jpg");
  EXPECT_EQ(r->cells[1].mode, "video");
  EXPECT_EQ(r->cells[1].files, std::vector<std::string>{"/c/a.mp4"});

  // The first cell that fails ends the read with its own error.
  Json broken = cell;
  broken.erase("dir");
  // The 7 after the broken cell would give an "invalid type" error of its own. Getting the missing
  // field instead shows that the cells are read from front to back and that reading ends at the
  // first failure.
  auto bad = render_options_from_json(with("cells", Json::array({cell, broken, 7})));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "missing field `dir`");
}

}  // namespace
}  // namespace srl

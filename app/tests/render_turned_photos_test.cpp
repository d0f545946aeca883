// Photos stored sideways with an orientation in their header (a JPEG's Exif block, a TIFF's own tag): the
// scan reports the size as shown, and a render at that size shows them upright, through the harness with the
// real encoder.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "live_harness.hpp"
#include "render_run_support.hpp"
#include "shots_fixtures.hpp"

namespace srl {
namespace {

using test::LiveHarness;
using test::TempDir;

// Stored 64 x 32; shown 32 x 64 with a red block at the top left (8 x 16) on blue, once turned by its
// orientation (5 to 8): where the stored picture must hold the block for that.
constexpr std::uint32_t kStoredW = 64, kStoredH = 32;
bool stored_red(std::uint32_t orientation, std::uint32_t x, std::uint32_t y) {
  switch (orientation) {
    case 5:  // transposed
      return x < 16 && y < 8;
    case 6:  // turned a quarter clockwise
      return x < 16 && y >= kStoredH - 8;
    case 7:  // transposed the other way
      return x >= kStoredW - 16 && y >= kStoredH - 8;
    case 8:  // turned a quarter counter-clockwise
      return x >= kStoredW - 16 && y < 8;
  }
  return false;
}

void write_photo(const fs::path& path, std::uint32_t orientation) {
  auto red = [orientation](std::uint32_t x, std::uint32_t y) { return stored_red(orientation, x, y); };
  if (path.extension() == ".tif") {
    test::write_bytes(path, test::rgb_tiff(kStoredW, kStoredH, orientation, orientation % 2 == 0, red));
    return;
  }
  std::string rgb;
  for (std::uint32_t y = 0; y < kStoredH; ++y) {
    for (std::uint32_t x = 0; x < kStoredW; ++x) {
      rgb += red(x, y) ? std::string("\xFF\0\0", 3) : std::string("\0\0\xFF", 3);
    }
  }
  const fs::path raw = path.string() + ".rgb", plain = path.string() + ".plain.jpg";
  test::write_bytes(raw, rgb);
  ASSERT_TRUE(test::ffmpeg("-f rawvideo -pix_fmt rgb24 -s 64x32 -i " + test::shell_quote(raw.string()) +
                           " -q:v 2 " + test::shell_quote(plain.string())));
  test::write_bytes(
      path, test::with_exif(test::read_bytes(plain), test::exif_segment(orientation, orientation % 2 == 1)));
  fs::remove(raw);
  fs::remove(plain);
}

// The four corners of each frame of a video, as "r" (red), "b" (blue) or "?", clockwise from the top left.
std::vector<std::string> corners(const fs::path& video, int w, int h) {
  const std::string bytes = test::rgb_frames(video);
  std::vector<std::string> out;
  const std::size_t frame = static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3;
  for (std::size_t at = 0; at + frame <= bytes.size(); at += frame) {
    std::string c;
    for (auto [x, y] : {std::pair{2, 2}, {w - 3, 2}, {w - 3, h - 3}, {2, h - 3}}) {
      const std::size_t p = at + (static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + x) * 3;
      const int r = static_cast<unsigned char>(bytes[p]), b = static_cast<unsigned char>(bytes[p + 2]);
      c += r > 150 && b < 100 ? 'r' : b > 150 && r < 100 ? 'b' : '?';
    }
    out.push_back(c);
  }
  return out;
}

TEST(TurnedPhotos, ScannedAtTheShownSizeAndRenderedUpright) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::uint32_t>> photos;  // name, orientation
    const char* mode;
    double hold;
    std::size_t frames;  // at 24 per second
  };
  const Case cases[] = {
      {"JPEG slideshow, orientations 5 to 8",
       {{"a.jpg", 5}, {"b.jpg", 6}, {"c.jpg", 7}, {"d.jpg", 8}},
       "slideshow",
       0.25,
       24},
      {"TIFF slideshow, orientations 5 to 8",
       {{"a.tif", 5}, {"b.tif", 6}, {"c.tif", 7}, {"d.tif", 8}},
       "slideshow",
       0.25,
       24},
      {"JPEG sequence, orientation 6", {{"f_0001.jpg", 6}, {"f_0002.jpg", 6}}, "sequence", 0, 2},
      {"JPEG sequence, orientation 8", {{"f_0001.jpg", 8}, {"f_0002.jpg", 8}}, "sequence", 0, 2},
      {"TIFF sequence, orientation 6", {{"f_0001.tif", 6}, {"f_0002.tif", 6}}, "sequence", 0, 2},
      {"TIFF sequence with a gap, orientation 8", {{"f_0001.tif", 8}, {"f_0003.tif", 8}}, "sequence", 0, 3},
  };
  TempDir dir;
  fs::create_directories(dir / "tmp");
  LiveHarness harness(dir / "tmp");
  int id = 0, n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path folder = dir / ("case" + std::to_string(++n));
    fs::create_directories(folder);
    for (const auto& [name, orientation] : c.photos) write_photo(folder / name, orientation);

    auto scanned = harness.ask(test::scan(++id, {folder.string()}), std::chrono::seconds(10));
    ASSERT_TRUE(scanned && scanned->contains("ok")) << (scanned ? scanned->dump() : "no answer");
    Json cell = (*scanned)["ok"]["cells"][0];
    EXPECT_EQ(cell["mode"], c.mode);
    EXPECT_EQ(cell["width"], 32);
    EXPECT_EQ(cell["height"], 64);
    EXPECT_EQ(cell["sizeMismatch"], false);
    if (c.hold > 0) cell["hold"] = c.hold;

    // A render at the first shot's size.
    const fs::path output = folder / "out.mp4";
    Json opts = {{"cells", Json::array({cell})},
                 {"fpsNum", 24},
                 {"fpsDen", 1},
                 {"crf", 18},
                 {"outWidth", cell["width"]},
                 {"outHeight", cell["height"]},
                 {"output", output.string()},
                 {"audio", nullptr},
                 {"retime", false},
                 {"spherical", false}};
    auto line =
        harness.ask(test::request(++id, "start_render", Json{{"opts", opts}}), std::chrono::seconds(10));
    while (line && !test::is_final_line(*line)) line = harness.next(std::chrono::seconds(30));
    ASSERT_TRUE(line.has_value()) << "the render didn't end within 30 s";
    ASSERT_EQ((*line)["event"], "render-done") << *line;

    const auto probed = test::probe_file(output);
    EXPECT_EQ(probed.width, 32);
    EXPECT_EQ(probed.height, 64);
    const auto frames = corners(output, 32, 64);
    EXPECT_EQ(frames.size(), c.frames);
    // Portrait, every frame with the red block at its top left only.
    EXPECT_EQ(frames, std::vector<std::string>(frames.size(), "rbbb"));
  }
}

}  // namespace
}  // namespace srl

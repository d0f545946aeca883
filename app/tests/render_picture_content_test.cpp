// Pictures judged by what they hold: a slideshow picture under another kind's name is read by its content
// (or refused by what it is), a JPEG without its picture data is refused wherever it stands, and a slideshow
// picture that went away, or a render folder that can't take the prepared picture, is told in plain words.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>

#include "real_renders.hpp"
#include "render_run_support.hpp"
#include "shots.hpp"

namespace srl {
namespace {

using test::shell_quote;

bool shell_ok(const std::string& command) {
  int status = 0;
  test::run_shell(command + " 2>&1", &status);
  return status == 0;
}

// A solid 64 x 36 picture made by the encoder, in the kind its codec says, under any name.
bool encoder_picture(const fs::path& file, const std::string& colour, const std::string& codec) {
  return test::ffmpeg("-f lavfi -i color=c=" + colour + ":s=64x36 -frames:v 1 -c:v " + codec +
                      " -f image2 -update 1 " + shell_quote(file.string()));
}

// The same made by ImageMagick: `kind` is its format prefix (PNG, TIFF, WEBP ...).
bool magick_picture(const fs::path& file, const std::string& colour, const std::string& kind) {
  return shell_ok("timeout 60 convert -size 64x36 xc:" + colour + " " +
                  shell_quote(kind + ":" + file.string()));
}

class PictureContent : public test::RenderFixture {
 protected:
  // The slideshow a.png, the picture `odd`, c.png, a fifth of a second each at 25 fps.
  test::Outcome slideshow_around(const fs::path& odd) {
    const fs::path folder = odd.parent_path();
    EXPECT_TRUE(encoder_picture(folder / "a.png", "red", "png"));
    EXPECT_TRUE(encoder_picture(folder / "c.png", "red", "png"));
    return render({test::slideshow_cell({folder / "a.png", odd, folder / "c.png"}, 0.2)}, 25);
  }
  fs::path folder() {
    fs::create_directories(work_ / "pictures");
    return work_ / "pictures";
  }
};

// ---- A picture under another kind's name ----

struct Misnamed {
  std::string name;  // of the file
  std::function<bool(const fs::path&)> make;
  friend void PrintTo(const Misnamed& c, std::ostream* os) { *os << c.name; }
};

const std::vector<Misnamed> kMisnamed = {
    {"png_saved_as.jpg", [](const fs::path& f) { return encoder_picture(f, "yellow", "png"); }},
    {"magick_png_saved_as.jpeg", [](const fs::path& f) { return magick_picture(f, "yellow", "PNG"); }},
    {"tiff_saved_as.jpg", [](const fs::path& f) { return magick_picture(f, "yellow", "TIFF"); }},
    {"jpeg_saved_as.png", [](const fs::path& f) { return encoder_picture(f, "yellow", "mjpeg"); }},
    {"magick_jpeg_saved_as.tif", [](const fs::path& f) { return magick_picture(f, "yellow", "JPEG"); }},
    {"png_saved_as.tga", [](const fs::path& f) { return encoder_picture(f, "yellow", "png"); }},
    // Bytes after its end, which its decoder complains of: read once more by its own reader, it passes.
    {"png_with_a_line_break_after_its_end_saved_as.jpg",
     [](const fs::path& f) {
       if (!magick_picture(f, "yellow", "PNG")) return false;
       test::write_bytes(f, test::read_bytes(f) + "\r\n");
       return true;
     }},
    // A malformed Exif block, which its decoder complains of: read once more by its own reader, it passes.
    {"jpeg_with_a_malformed_exif_block_saved_as.png",
     [](const fs::path& f) {
       if (!magick_picture(f, "yellow", "JPEG")) return false;
       const std::string j = test::read_bytes(f);
       const std::string body("Exif\0\0XX*\0\x08\0\0\0", 14);
       test::write_bytes(f, j.substr(0, 2) + "\xFF\xE1" + test::be(body.size() + 2, 2) + body + j.substr(2));
       return true;
     }},
    {"jpeg_with_stray_bytes_saved_as.png",
     [](const fs::path& f) {
       if (!encoder_picture(f, "yellow", "mjpeg")) return false;
       const std::string j = test::read_bytes(f);
       test::write_bytes(f, j.substr(0, 2) + "\x12\x34" + j.substr(2));
       return true;
     }},
};

class MisnamedPictures : public PictureContent, public ::testing::WithParamInterface<Misnamed> {};

// Scanned by its content and rendered as every viewer shows it.
TEST_P(MisnamedPictures, AreReadByWhatTheyHold) {
  const fs::path odd = folder() / GetParam().name;
  ASSERT_TRUE(GetParam().make(odd));
  auto scanned = make_slideshow({odd});
  ASSERT_TRUE(scanned) << scanned.error();
  EXPECT_EQ(scanned->width, 64U);
  EXPECT_EQ(scanned->height, 36U);
  const auto r = slideshow_around(odd);
  std::vector<std::string> shown(5, "rrr");
  shown.insert(shown.end(), 5, "yyy");
  shown.insert(shown.end(), 5, "rrr");
  expect_made(r, 15, shown);
}

INSTANTIATE_TEST_SUITE_P(Slideshow, MisnamedPictures, ::testing::ValuesIn(kMisnamed), [](const auto& info) {
  std::string n = info.param.name;
  for (char& c : n) c = c == '.' ? '_' : c;
  return n;
});

struct Foreign {
  std::string kind;  // as the text names it
  std::string article;
  std::string name;
  std::function<bool(const fs::path&)> make;
  friend void PrintTo(const Foreign& c, std::ostream* os) { *os << c.kind; }
};

const std::vector<Foreign> kForeign = {
    {"WebP", "a", "photo.jpg", [](const fs::path& f) { return magick_picture(f, "yellow", "WEBP"); }},
    {"GIF", "a", "photo.jpg", [](const fs::path& f) { return encoder_picture(f, "yellow", "gif"); }},
    {"BMP", "a", "photo.png", [](const fs::path& f) { return encoder_picture(f, "yellow", "bmp"); }},
    {"HEIC", "a", "photo.jpeg", [](const fs::path& f) { return magick_picture(f, "yellow", "HEIC"); }},
    {"AVIF", "an", "photo.jpg", [](const fs::path& f) { return magick_picture(f, "yellow", "AVIF"); }},
    {"WebP", "a", "photo.tga", [](const fs::path& f) { return encoder_picture(f, "yellow", "libwebp"); }},
};

class ForeignPictures : public PictureContent, public ::testing::WithParamInterface<Foreign> {};

// Refused by what they are, naming the file and its folder, before the encoder meets them.
TEST_P(ForeignPictures, AreRefusedByWhatTheyAre) {
  const Foreign& c = GetParam();
  const fs::path odd = folder() / c.name;
  if (!c.make(odd)) GTEST_SKIP() << "no tool here writes " << c.kind;
  const std::string why = "it's " + c.article + " " + c.kind +
                          " picture, which can't be read here; save it as a PNG or JPEG picture.";
  auto scanned = make_slideshow({odd});
  ASSERT_FALSE(scanned);
  EXPECT_EQ(scanned.error(), "Couldn't read " + c.name + ": I" + why.substr(1));
  const auto r = slideshow_around(odd);
  expect_refused(r, "", {});
  EXPECT_EQ(r.text, "Couldn't use the picture \"" + c.name + "\" in the folder \"" + folder().string() +
                        "\": " + why);
}

INSTANTIATE_TEST_SUITE_P(Slideshow, ForeignPictures, ::testing::ValuesIn(kForeign), [](const auto& info) {
  std::string n = info.param.kind + "_as_" + info.param.name;
  for (char& c : n) c = c == '.' ? '_' : c;
  return n;
});

// A sequence keeps its refusal of a picture under another kind's name.
TEST_F(PictureContent, ASequenceStillRefusesAPictureUnderAnotherKindsName) {
  const fs::path dir = folder();
  ASSERT_TRUE(test::make_frames(dir, "f_", "jpg", 3));
  ASSERT_TRUE(encoder_picture(dir / "f_0002.jpg", "yellow", "png"));
  const auto r = render({test::sequence_cell(dir, "f_", "jpg", 1, 3)}, 24);
  expect_refused(r, "Couldn't use the frame \"f_0002.jpg\" in the folder \"" + dir.string() + "\": ",
                 {"it's a PNG picture under a JPEG picture's name"});
}

// ---- A JPEG without its start of scan ----

// The first start-of-scan marker's second byte set to `to`, or (0) its whole segment left out.
std::string without_scan(const std::string& jpeg, unsigned char to) {
  const std::size_t at = jpeg.find(std::string("\xFF\xDA", 2));
  if (at == std::string::npos) return jpeg;
  std::string out = jpeg;
  if (to != 0) {
    out[at + 1] = static_cast<char>(to);
    return out;
  }
  const std::size_t length =
      (static_cast<unsigned char>(jpeg[at + 2]) << 8) | static_cast<unsigned char>(jpeg[at + 3]);
  return out.erase(at, 2 + length);
}

constexpr unsigned char kScanSpoils[] = {0xDB, 0xFE, 0x1A, 0xE5, 0xD9, 0};
constexpr const char* kNoScan = "the JPEG is damaged: its picture data is missing.";

// Every way of losing it is refused by each reader: the scan's, the frame check's and the slideshow's; a
// whole baseline or progressive JPEG passes them.
TEST_F(PictureContent, AJpegWithoutItsScanIsDamagedToEveryReader) {
  const fs::path dir = folder();
  ASSERT_TRUE(encoder_picture(dir / "whole.jpg", "red", "mjpeg"));
  ASSERT_TRUE(
      shell_ok("convert -size 64x36 xc:red -interlace JPEG " + shell_quote((dir / "prog.jpg").string())));
  for (const char* name : {"whole.jpg", "prog.jpg"}) {
    EXPECT_TRUE(picture_dimensions(dir / name)) << name;
    EXPECT_TRUE(frame_header(dir / name)) << name;
    EXPECT_TRUE(slideshow_picture(dir / name)) << name;
  }
  ASSERT_TRUE(shell_ok("convert -size 64x36 xc:red " + shell_quote((dir / "magick.jpg").string())));
  // Each picture has one scan, as baseline JPEGs have.
  for (const char* source : {"whole.jpg", "magick.jpg"}) {
    const std::string whole = test::read_bytes(dir / source);
    for (unsigned char to : kScanSpoils) {
      SCOPED_TRACE(std::string(source) + " " + std::to_string(static_cast<int>(to)));
      const fs::path spoilt = dir / "spoilt.jpg";
      test::write_bytes(spoilt, without_scan(whole, to));
      ASSERT_NE(test::read_bytes(spoilt), whole);
      const std::string text = "T" + std::string(kNoScan).substr(1);
      auto size = picture_dimensions(spoilt);
      ASSERT_FALSE(size);
      EXPECT_EQ(size.error(), text);
      auto header = frame_header(spoilt);
      ASSERT_FALSE(header);
      EXPECT_EQ(header.error(), text);
      auto picture = slideshow_picture(spoilt);
      ASSERT_FALSE(picture);
      EXPECT_EQ(picture.error(), text);
    }
  }
}

struct ScanRow {
  std::uint32_t num, den;
  bool gapped;
  unsigned char spoil;
  friend void PrintTo(const ScanRow& c, std::ostream* os) {
    *os << c.num << "/" << c.den << (c.gapped ? " gapped" : "");
  }
};

const std::vector<ScanRow> kScanRows = {
    {24, 1, false, 0xDB}, {25, 1, false, 0xFE}, {30000, 1001, false, 0},
    {24, 1, true, 0x1A},  {25, 1, true, 0xE5},  {30000, 1001, true, 0xD9},
};

class JpegWithoutScan : public PictureContent, public ::testing::WithParamInterface<ScanRow> {};

// Frame 20 of 48 lost its start of scan: the render is refused naming it and its folder, and so is the same
// file as a slideshow picture.
TEST_P(JpegWithoutScan, IsNamedInASequenceAndAsASlideshowPicture) {
  const ScanRow& c = GetParam();
  const fs::path dir = folder();
  ASSERT_TRUE(test::make_frames(dir, "f_", "jpg", 48));
  test::write_bytes(dir / "f_0020.jpg", without_scan(test::read_bytes(dir / "f_0020.jpg"), c.spoil));
  if (c.gapped) fs::remove(dir / "f_0007.jpg");
  const auto r = render({test::sequence_cell(dir, "f_", "jpg", 1, 48, c.gapped ? 1 : 0)}, c.num, "", c.den);
  expect_refused(r, "", {});
  EXPECT_EQ(r.text,
            "Couldn't use the frame \"f_0020.jpg\" in the folder \"" + dir.string() + "\": " + kNoScan);
  const auto shown =
      render({test::slideshow_cell({dir / "f_0001.jpg", dir / "f_0020.jpg"}, 1.0)}, c.num, "", c.den);
  expect_refused(shown, "", {});
  EXPECT_EQ(shown.text,
            "Couldn't use the picture \"f_0020.jpg\" in the folder \"" + dir.string() + "\": " + kNoScan);
}

INSTANTIATE_TEST_SUITE_P(Rates, JpegWithoutScan, ::testing::ValuesIn(kScanRows), [](const auto& info) {
  return std::to_string(info.param.num) + "_" + std::to_string(info.param.den) +
         (info.param.gapped ? "_gapped" : "_complete");
});

// The scan of a sequence whose first frame lost it names the damage.
TEST_F(PictureContent, TheScanOfASequenceWhoseFirstFrameLostItsScanSaysSo) {
  const fs::path dir = folder();
  ASSERT_TRUE(test::make_frames(dir, "f_", "jpg", 3));
  test::write_bytes(dir / "f_0001.jpg", without_scan(test::read_bytes(dir / "f_0001.jpg"), 0xD9));
  auto scanned = scan_paths({dir});
  ASSERT_FALSE(scanned);
  EXPECT_THAT(scanned.error(), ::testing::HasSubstr("picture data is missing"));
}

// ---- Slideshow pictures that went away, and faults in writing ----

TEST_F(PictureContent, APictureDeletedOrEmptiedAfterTheScanIsToldInPlainWords) {
  const fs::path dir = folder();
  ASSERT_TRUE(encoder_picture(dir / "b.png", "yellow", "png"));
  fs::remove(dir / "b.png");
  auto r = slideshow_around(dir / "b.png");
  expect_refused(r, "", {});
  EXPECT_EQ(r.text, "Couldn't use the picture \"b.png\" in the folder \"" + dir.string() +
                        "\": it was moved or deleted after the slideshow was added.");
  test::write_bytes(dir / "b.png", "");
  r = slideshow_around(dir / "b.png");
  expect_refused(r, "", {});
  EXPECT_EQ(r.text,
            "Couldn't use the picture \"b.png\" in the folder \"" + dir.string() + "\": the file is empty.");
}

// A render folder whose path holds "%d" (from TMPDIR): every path reaches the encoder as it is.
TEST_F(PictureContent, ARenderFolderWithAPatternInItsPathIsTakenLiterally) {
  const fs::path temp = work_ / "a%dz";
  fs::create_directories(temp);
  ::chmod(temp.c_str(), 0700);
  const char* before = std::getenv("TMPDIR");
  const std::string saved = before != nullptr ? before : "";
  ::setenv("TMPDIR", temp.c_str(), 1);
  const fs::path render_folder = render_folder_path();
  if (before != nullptr) {
    ::setenv("TMPDIR", saved.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  ASSERT_NE(render_folder.string().find("a%dz"), std::string::npos) << render_folder;
  const fs::path dir = folder();
  ASSERT_TRUE(encoder_picture(dir / "a.png", "red", "png"));
  ASSERT_TRUE(encoder_picture(dir / "b%d.jpg", "yellow", "mjpeg"));
  test::RecordingApp app;
  fs::create_directories(render_folder);
  RenderOptions o;
  o.cells = {test::slideshow_cell({dir / "a.png", dir / "b%d.jpg"}, 0.2)};
  o.fpsNum = 25;
  o.fpsDen = 1;
  o.crf = 30;
  o.outWidth = 160;
  o.outHeight = test::kRenderHeight;
  o.output = (work_ / "out.mp4").string();
  test::admit(app.state());
  std::thread worker([&] { run_render(RenderJob{&app, render_folder, o, o.output + ".partial", o.output}); });
  app.wait_for_finals(1, std::chrono::seconds(120));
  worker.join();
  const auto finals = app.final_events();
  ASSERT_EQ(finals.back().name, "render-done") << finals.back().payload.dump();
  std::vector<std::string> shown(5, "rrr");
  shown.insert(shown.end(), 5, "yyy");
  EXPECT_EQ(test::frame_colours(o.output, test::kRenderHeight), shown);
  EXPECT_FALSE(fs::exists(render_folder));
}

// With no space left where the picture is prepared, the text says so and doesn't blame the picture.
TEST_F(PictureContent, NoSpaceLeftInTheTemporaryFolderIsToldAsSuch) {
  const fs::path dir = folder();
  ASSERT_TRUE(encoder_picture(dir / "b.png", "yellow", "png"));
  const fs::path render_folder = work_ / "render";
  fs::create_directories(render_folder);
  if (::mount("tmpfs", render_folder.c_str(), "tmpfs", 0, "size=200k") != 0) {
    GTEST_SKIP() << "a small tmpfs can't be mounted here: " << std::strerror(errno);
  }
  // Filled up, leaving no room for the prepared picture.
  shell_ok("dd if=/dev/zero of=" + shell_quote((render_folder / "filler").string()) + " bs=4k");
  const auto r = slideshow_around(dir / "b.png");
  (void)::umount2(render_folder.c_str(), MNT_DETACH);
  expect_refused(r, "", {});
  EXPECT_EQ(r.text, "There's no space left in the temporary folder \"" + work_.path().string() +
                        "\" to prepare the picture \"a.png\" from the folder \"" + dir.string() +
                        "\". Free some space there and try again.");
}

}  // namespace
}  // namespace srl

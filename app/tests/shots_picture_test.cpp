/*
 * Checks that picture_dimensions reads the width and height from PNG, JPEG, TIFF and TGA files,
 * and that it otherwise fails with an exact message. The tests build picture bytes with the
 * fixture helpers or ffmpeg, write them into a TempDir under a chosen name, and compare the
 * result. The name matters as much as the bytes, since its extension selects the format that the
 * content must then match. Messages are compared word for word, so rewording one in the reader
 * means editing these tables too.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "shots.hpp"
#include "shots_fixtures.hpp"

namespace srl {
namespace {

using test::TempDir;
using test::write_bytes;

// The extensions vary in case, so the choice of format has to ignore it. Sizes above 65535 catch a
// reader that keeps only 16 bits: 70000 would come back as 4464.
TEST(PictureDimensions, HeadersOfEachFormat) {
  struct Case {
    const char* name;
    std::string bytes;
    std::uint32_t width, height;
  };
  const Case cases[] = {
      {"a.png", test::png_bytes(1920, 1080), 1920, 1080},
      {"b.PNG", test::png_bytes(1, 70000), 1, 70000},
      {"c.jpg", test::jpeg_bytes(640, 360), 640, 360},
      {"d.JPEG", test::jpeg_bytes(65535, 2, 0xC2), 65535, 2},  // progressive
      {"e.tif", test::tiff_bytes(300, 200, true, false), 300, 200},
      {"f.tiff", test::tiff_bytes(300, 200, false, false), 300, 200},
      {"g.TIF", test::tiff_bytes(100000, 3, true, true), 100000, 3},
      {"h.Tiff", test::tiff_bytes(5, 100000, false, true), 5, 100000},
      {"i.tga", test::tga_bytes(320, 240), 320, 240},
  };
  TempDir dir;
  for (const auto& c : cases) {
    write_bytes(dir / c.name, c.bytes);
    auto size = picture_dimensions(dir / c.name);
    // A failed result has no width to read, so the test stops here before size is dereferenced.
    ASSERT_TRUE(size.ok()) << c.name << ": " << size.error();
    EXPECT_EQ(size->width, c.width) << c.name;
    EXPECT_EQ(size->height, c.height) << c.name;
  }
}

TEST(PictureDimensions, FilesWrittenByTheEncoder) {
  TempDir dir;
  for (const char* name : {"x.png", "x.jpg", "x.tif", "x.tga"}) {
    // The path is quoted because it passes through a shell command. The sides 37 and 21 are odd
    // and unequal, so rounding to even numbers or swapping the two would show.
    ASSERT_TRUE(test::ffmpeg("-f lavfi -i testsrc=size=37x21 -frames:v 1 " +
                             test::shell_quote((dir / name).string())))
        << name;
    auto size = picture_dimensions(dir / name);
    ASSERT_TRUE(size.ok()) << name << ": " << size.error();
    EXPECT_EQ(size->width, 37u) << name;
    EXPECT_EQ(size->height, 21u) << name;
  }
}

TEST(PictureDimensions, Failures) {
  TempDir dir;
  const std::string png = test::png_bytes(10, 10);
  struct Case {
    const char* name;
    std::string bytes;  // written as the file's content
    const char* error;
  };
  // Content of another format gives "isn't a", while content that starts right but stops early or
  // holds impossible values gives "is damaged"; even four bytes of the PNG signature count as a
  // damaged PNG. The strings with zero bytes carry an explicit length, as the literal would
  // otherwise end at the first zero. In loop.jpg the segment length is 0, less than the two bytes
  // of the length field itself, so a reader advancing by it could go round forever. In far.tif the
  // directory offset is 0x7FFFFFFF, far past the eight bytes present.
  const Case cases[] = {
      {"empty.png", "", "The file is empty."},
      {"jpeg-named.png", test::jpeg_bytes(10, 10), "The file isn't a PNG picture."},
      {"png-named.jpg", png, "The file isn't a JPEG picture."},
      {"png-named.tif", png, "The file isn't a TIFF picture."},
      {"png-named.tga", png, "The file isn't a TGA picture."},
      {"cut.png", png.substr(0, 20), "The PNG header is damaged."},
      {"cut-magic.png", png.substr(0, 4), "The PNG header is damaged."},
      {"zero.png", test::png_bytes(0, 10), "The PNG header is damaged."},
      {"cut.jpg", test::jpeg_bytes(10, 10).substr(0, 30), "The JPEG header is damaged."},
      {"no-frame.jpg", std::string("\xFF\xD8\xFF\xD9", 4), "The JPEG header is damaged."},
      {"loop.jpg", std::string("\xFF\xD8\xFF\xE0\x00\x00", 6), "The JPEG header is damaged."},
      {"far.tif", std::string("II*\0\xFF\xFF\xFF\x7F", 8), "The TIFF header is damaged."},
      {"no-width.tif", test::tiff_bytes(0, 10, true, false), "The TIFF header is damaged."},
      {"version.tif", std::string("II\x2B\x01\x08\0\0\0", 8), "The file isn't a TIFF picture."},
      {"cut.tga", test::tga_bytes(10, 10).substr(0, 12), "The TGA header is damaged."},
      {"flat.tga", test::tga_bytes(0, 10), "The TGA header is damaged."},
      {"text.tga", "hello there, a text file", "The file isn't a TGA picture."},
      {"movie.mp4", png, "Only PNG, JPEG, TIFF and TGA pictures can be read."},
      {".png", png, "Only PNG, JPEG, TIFF and TGA pictures can be read."},
  };
  for (const auto& c : cases) {
    write_bytes(dir / c.name, c.bytes);
    auto size = picture_dimensions(dir / c.name);
    ASSERT_FALSE(size.ok()) << c.name;
    EXPECT_EQ(size.error(), c.error) << c.name;
  }
}

TEST(PictureDimensions, PathsThatAreNoPictureFile) {
  TempDir dir;
  fs::create_directory(dir / "folder.png");
  // The target is never created, so the link itself exists but following it finds nothing.
  fs::create_symlink(dir / "nowhere.png", dir / "dangling.png");
  // A regular file used as a folder below. The system reports that differently from a missing
  // name, yet the same message is expected.
  write_bytes(dir / "plain", "x");
  // Opening a pipe for reading normally blocks until a writer comes, so a reader that opened it
  // plainly would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo((dir / "pipe.png").c_str(), 0644), 0);
  struct Case {
    fs::path path;
    const char* error;
  };
  const Case cases[] = {
      {dir / "missing.png", "The file doesn't exist."},
      {dir / "dangling.png", "The file doesn't exist."},
      {dir / "plain" / "under-a-file.png", "The file doesn't exist."},
      {dir / "folder.png", "It's a folder, not a picture."},
      {dir / "pipe.png", "It isn't a regular file."},  // and it does not wait for a writer
  };
  for (const auto& c : cases) {
    auto size = picture_dimensions(c.path);
    ASSERT_FALSE(size.ok()) << c.path;
    EXPECT_EQ(size.error(), c.error) << c.path;
  }
  // A link to a picture is read through.
  write_bytes(dir / "real.tga", test::tga_bytes(7, 9));
  fs::create_symlink(dir / "real.tga", dir / "link.TGA");
  auto linked = picture_dimensions(dir / "link.TGA");
  ASSERT_TRUE(linked.ok()) << linked.error();
  EXPECT_EQ(linked->width, 7u);
}

TEST(PictureDimensions, JpegSkipsLargeSegmentsBeforeTheFrame) {
  TempDir dir;
  std::string big_exif;
  // The length field counts its own two bytes, so 65535 goes with 65533 bytes of filler. Five such
  // segments put 327685 bytes ahead of the frame header, more than a small fixed read from the
  // start would cover.
  for (int i = 0; i < 5; ++i)
    big_exif += std::string("\xFF\xE1", 2) + test::be(65535, 2) + std::string(65533, 'e');
  std::string jpeg = test::jpeg_bytes(123, 45);
  // The segments go in right after the two-byte start marker, which has to stay first.
  write_bytes(dir / "exif.jpg", jpeg.substr(0, 2) + big_exif + jpeg.substr(2));
  auto size = picture_dimensions(dir / "exif.jpg");
  ASSERT_TRUE(size.ok()) << size.error();
  EXPECT_EQ(size->width, 123u);
  EXPECT_EQ(size->height, 45u);
}

TEST(PictureDimensions, OrientationsFiveToEightSwapTheSize) {
  struct Case {
    std::string name;
    std::string bytes;
    std::uint32_t width, height;
  };
  const std::string jpeg = test::jpeg_bytes(400, 300);
  std::vector<Case> cases;
  for (std::uint32_t o = 1; o <= 8; ++o) {
    const bool turned = o >= 5;
    const std::string n = std::to_string(o);
    // The last argument alternates with o, so both of its values meet turned and unturned
    // pictures. For o = 6 the stored 400 by 300 is expected as 300 by 400.
    cases.push_back({"exif-" + n + ".jpg", test::with_exif(jpeg, test::exif_segment(o, o % 2 == 0)),
                     turned ? 300U : 400U, turned ? 400U : 300U});
    cases.push_back(
        {"tag-" + n + ".tif",
         test::rgb_tiff(40, 30, o, o % 2 == 1, [](std::uint32_t, std::uint32_t) { return false; }),
         turned ? 30U : 40U, turned ? 40U : 30U});
  }
  const std::string far_directory = [] {
    std::string seg = test::exif_segment(6, true);
    // Ten bytes of marker, length and Exif identifier come first, then four of byte order and
    // version, which puts the offset at index 14.
    seg[14] = static_cast<char>(200);  // the directory's offset, past the end of the block
    return seg;
  }();
  // Unusable orientations leave the stored size instead of causing an error: 9 is outside 1 to 8,
  // and type 2 is text, whereas type 4, a long integer, is accepted. Each with_exif call puts its
  // block ahead of those already there, so in the first nested case 1 precedes 6 in the file, and
  // 6 decides.
  const Case odd[] = {
      {"long orientation.jpg", test::with_exif(jpeg, test::exif_segment(6, true, 4)), 300, 400},
      {"text orientation.jpg", test::with_exif(jpeg, test::exif_segment(6, true, 2)), 400, 300},
      {"orientation 9.jpg", test::with_exif(jpeg, test::exif_segment(9, false)), 400, 300},
      // Each block's orientation replaces the one before, as the encoder reads them.
      {"the last block counts.jpg",
       test::with_exif(test::with_exif(jpeg, test::exif_segment(6, true)), test::exif_segment(1, true)), 300,
       400},
      {"the last block turns nothing.jpg",
       test::with_exif(test::with_exif(jpeg, test::exif_segment(1, true)), test::exif_segment(6, true)), 400,
       300},
      {"directory past the block.jpg", test::with_exif(jpeg, far_directory), 400, 300},
      {"not exif.jpg", test::with_exif(jpeg, std::string("\xFF\xE1\x00\x08XMP\0\x06\x00", 10)), 400, 300},
  };
  cases.insert(cases.end(), std::begin(odd), std::end(odd));
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_bytes(dir / c.name, c.bytes);
    auto size = picture_dimensions(dir / c.name);
    ASSERT_TRUE(size.ok()) << size.error();
    EXPECT_EQ(size->width, c.width);
    EXPECT_EQ(size->height, c.height);
  }
}

}  // namespace
}  // namespace srl

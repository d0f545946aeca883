// Tagging a finished 360° file: the walk over the top-level boxes, the rewrite of the last one, and
// every failure leaving the file as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "render.hpp"
#include "render_run.hpp"
#include "test_support.hpp"

namespace srl {
namespace {

using test::read_bytes;
using test::TempDir;
using test::write_bytes;

// Builds small MP4-like files from strings, runs the tagger on them and checks the bytes or the
// error text that comes back. The box helpers nest: each wraps a finished payload, so sizes come
// out right from the inside outwards, and index_box stacks them into the smallest index these
// tests tag. Cases put that index after a file-type box and a media box, then vary one size field,
// the order or the handler. Two tests use mostly empty files, since they depend on lengths and not
// on content.
std::string be32(std::uint32_t v) {
  // Braces give the string four separate chars, so zero bytes are kept: 512 becomes 00 00 02 00.
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}
std::string be64(std::uint64_t v) {
  return be32(static_cast<std::uint32_t>(v >> 32)) + be32(static_cast<std::uint32_t>(v));
}
// The size field counts its own eight header bytes, so an empty payload gives a size of 8.
std::string box(const std::string& type, const std::string& payload) {
  return be32(static_cast<std::uint32_t>(payload.size() + 8)) + type + payload;
}
// A 32-bit size of 1 says that the real size follows the type as 64 bits. The header is then 16
// bytes, so a payload of 300 gives 316.
std::string box64(const std::string& type, const std::string& payload) {
  return be32(1) + type + be64(payload.size() + 16) + payload;
}

// An index box with one track of the given handler type and a visual sample entry.
std::string index_box(const std::string& handler = "vide") {
  // The handler type sits after eight bytes of version, flags and a reserved field. The last '\0'
  // is added as a char, because a terminator inside the literal would be dropped.
  std::string hdlr = box("hdlr", std::string(8, '\0') + handler + std::string(12, '\0') + "name" + '\0');
  std::string entry = box("hvc1", std::string(78, '\x01'));
  // Four bytes of version and flags, then an entry count of 1: seven zeros and a one.
  std::string stsd = box("stsd", std::string(7, '\0') + '\x01' + entry);
  std::string trak =
      box("trak", box("tkhd", std::string(84, '\0')) + box("mdia", hdlr + box("minf", box("stbl", stsd))));
  return box("moov", box("mvhd", std::string(100, '\0')) + trak);
}

const std::string kFtyp = box("ftyp", std::string("isom") + be32(512) + "isomiso2");
const std::string kMdat = box("mdat", std::string(1000, '\x7F'));

// Going through unsigned char keeps bytes from 0x80 up from being sign-extended into the higher
// bits: 00 00 03 8D reads as 909. The caller must make sure that four bytes exist at the offset.
std::uint32_t size_at(const std::string& bytes, std::size_t offset) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[offset + i]);
  return v;
}

constexpr const char* kNoIndex = "The video has no index (moov), so it can't be tagged as 360°.";
constexpr const char* kStructure =
    "The video file's structure isn't what was expected, so it wasn't tagged as 360°.";
constexpr const char* kNotLast =
    "The video's index isn't at the end of the file, so it wasn't tagged as 360°.";
constexpr const char* kTooLarge = "The video's index is unusually large, so it wasn't tagged as 360°.";

TEST(TagFinishedFile, TagsTheLastBoxAndLeavesEverythingBeforeItAlone) {
  TempDir dir;
  const fs::path file = dir / "v.mp4.partial";
  const std::string front = kFtyp + box("free", "") + kMdat;
  write_bytes(file, front + index_box());
  ASSERT_TRUE(tag_finished_file(file));
  std::string tagged = read_bytes(file);
  // 24 + 8 + 1008 bytes in front, 379 of index and 530 added make 1949. It is an ASSERT because
  // the lines below index into the result.
  ASSERT_EQ(tagged.size(), front.size() + index_box().size() + 530);
  EXPECT_EQ(tagged.substr(0, front.size()), front);
  EXPECT_EQ(size_at(tagged, front.size()), index_box().size() + 530);
  EXPECT_NE(tagged.find("sv3d"), std::string::npos);
  EXPECT_NE(tagged.find("equirectangular"), std::string::npos);

  // Tagged again: the same bytes come back.
  ASSERT_TRUE(tag_finished_file(file));
  EXPECT_EQ(read_bytes(file), tagged);
}

TEST(TagFinishedFile, SizeFormsOfTheTopLevelBoxes) {
  struct Case {
    const char* name;
    std::string front;     // boxes before the index box
    std::string index;     // the index box as written
    std::size_t grows_by;  // expected growth
  };
  std::string open_ended = index_box();
  // Only the size field changes; the type and payload stay, so the box has the same length as
  // before.
  open_ended.replace(0, 4, be32(0));  // runs to the end of the file
  // Its payload is all zeros, with no track inside. The comparison of the front bytes below would
  // show any change to it.
  std::string first_moov = box("moov", std::string(40, '\0'));
  const Case cases[] = {
      {"64-bit media box", kFtyp + box64("mdat", std::string(300, 'm')), index_box(), 530},
      {"index box running to the end", kFtyp + kMdat, open_ended, 530},
      {"a second index box, the last one tagged", kFtyp + first_moov + kMdat, index_box(), 530},
      {"64-bit index box", kFtyp + kMdat, box64("moov", index_box().substr(8)), 530},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path file = dir / "v.partial";
    write_bytes(file, c.front + c.index);
    auto r = tag_finished_file(file);
    ASSERT_TRUE(r) << r.error();
    std::string tagged = read_bytes(file);
    EXPECT_EQ(tagged.size(), c.front.size() + c.index.size() + c.grows_by);
    EXPECT_EQ(tagged.substr(0, c.front.size()), c.front);
    // A size of 0 already covers whatever is added, so it has to stay 0 and not turn into a
    // number.
    if (size_at(c.index, 0) == 0) {
      EXPECT_EQ(size_at(tagged, c.front.size()), 0u);
    }
  }
}

TEST(TagFinishedFile, FailuresLeaveTheFileUnchanged) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string want;
  };
  const std::string moov = index_box();
  // Twelve bytes of a 16-byte header: only half of the 64-bit size is there.
  std::string truncated_64 = kFtyp + be32(1) + "mdat" + "1234";  // a 64-bit size whose header is cut off
  // Seven bytes can't hold even one box header, and that counts as having no index, not as a
  // broken structure. The box past the end claims 5000 bytes where fewer than 500 remain. The last
  // case has a video handler but nothing after it in the media box, so the search gets past the
  // track check and fails at the next step.
  const Case cases[] = {
      {"seven bytes", "1234567", kNoIndex},
      {"media only", kFtyp + kMdat, kNoIndex},
      {"index before the media", kFtyp + moov + kMdat, kNotLast},
      {"box past the end", kFtyp + be32(5000) + "mdat" + std::string(100, 'x') + moov, kStructure},
      {"box size below 8", kFtyp + be32(4) + "mdat" + moov, kStructure},
      {"64-bit size below 8", kFtyp + be32(1) + "mdat" + be64(7) + moov, kStructure},
      {"64-bit header cut off", truncated_64, kStructure},
      {"sound tracks only", kFtyp + kMdat + index_box("soun"), "No video track was found to tag as 360°."},
      {"no sample description",
       kFtyp + kMdat + box("moov", box("trak", box("mdia", box("hdlr", std::string(8, '\0') + "vide")))),
       "Couldn't find the video's sample description."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path file = dir / "v.partial";
    write_bytes(file, c.bytes);
    auto r = tag_finished_file(file);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.want);
    // Compares the whole content, so a partial write or a changed length would both show.
    EXPECT_EQ(read_bytes(file), c.bytes);
  }
}

TEST(TagFinishedFile, AMissingFileIsASystemError) {
  TempDir dir;
  auto r = tag_finished_file(dir / "nothing.partial");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Couldn't tag the video as 360°: No such file or directory (os error 2)");
}

TEST(TagFinishedFile, AnIndexBoxOverTheLimitIsRefusedUnread) {
  TempDir dir;
  const fs::path file = dir / "v.partial";
  // 512 MiB; the box below claims one byte more.
  const std::uint64_t limit = 0x20000000;
  {
    // The inner scope closes the stream, so the header is on disk before the file is resized.
    std::ofstream f(file, std::ios::binary);
    std::string head = kFtyp + be32(static_cast<std::uint32_t>(limit + 1)) + "moov";
    f.write(head.data(), static_cast<std::streamsize>(head.size()));
  }
  // Sparse: the box's body is a hole, so the test costs no disk space.
  fs::resize_file(file, kFtyp.size() + limit + 1);
  auto r = tag_finished_file(file);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kTooLarge);
  // Only the length is compared, since reading the content back would load half a gigabyte.
  EXPECT_EQ(fs::file_size(file), kFtyp.size() + limit + 1);
}

TEST(TagFinishedFile, AFileEndingInsideTheIndexIsCaughtByTheWalk) {
  // A last box that claims more than the file holds never reaches the read of the index.
  TempDir dir;
  const fs::path file = dir / "v.partial";
  std::string moov = index_box();
  // The index still claims 379 bytes, but only 369 are there.
  std::string bytes = kFtyp + kMdat + moov.substr(0, moov.size() - 10);
  write_bytes(file, bytes);
  auto r = tag_finished_file(file);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kStructure);
}

// Linux counts in rchar the bytes that the process's read calls have returned, whether from disk
// or cache. The counter only grows, so a caller takes the difference of two readings.
std::uint64_t bytes_read_so_far() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return 0;
}

TEST(TagFinishedFile, ReadsOnlyTheHeadersAndTheIndexNeverTheMedia) {
  TempDir dir;
  const fs::path file = dir / "v.partial";
  const std::uint64_t media = 64ull << 20;
  {
    std::ofstream f(file, std::ios::binary);
    std::string head = kFtyp + be32(static_cast<std::uint32_t>(media + 8)) + "mdat";
    f.write(head.data(), static_cast<std::streamsize>(head.size()));
    // Seeking past the end leaves the media unwritten; it reads as zeros. The index then starts at
    // 24 + 8 + 64 MiB, just where the media box's size says that box ends.
    f.seekp(static_cast<std::streamoff>(kFtyp.size() + 8 + media));
    std::string moov = index_box();
    f.write(moov.data(), static_cast<std::streamsize>(moov.size()));
  }
  std::uint64_t before = bytes_read_so_far();
  ASSERT_TRUE(tag_finished_file(file));
  std::uint64_t read = bytes_read_so_far() - before;
  // The 64 KiB leaves room for the headers, the small index and the reads of the counter itself,
  // yet is a thousandth of the media.
  EXPECT_LT(read, 64u * 1024) << "bytes read: " << read;
  EXPECT_EQ(fs::file_size(file), kFtyp.size() + 8 + media + index_box().size() + 530);
}

TEST(FindIndexBox, ReportsOffsetAndSizeOfTheLastIndexBox) {
  TempDir dir;
  const fs::path file = dir / "v.partial";
  std::string moov = index_box();
  // The empty first index box starts at 24 and the wanted one at 24 + 8 + 1008 = 1040, so stopping
  // at the first match would give the wrong offset.
  std::string bytes = kFtyp + box("moov", "") + kMdat + moov;
  write_bytes(file, bytes);
  int fd = ::open(file.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // The caller passes the file's length and keeps the descriptor, which is closed before the
  // assertions because a failing ASSERT returns at once.
  auto found = find_index_box(fd, bytes.size());
  ::close(fd);
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->offset, bytes.size() - moov.size());
  EXPECT_EQ(found->size, moov.size());
}

}  // namespace
}  // namespace srl

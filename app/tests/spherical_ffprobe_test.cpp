// The markings as a real demuxer reads them: a small H.265 MP4 from the encoder gets its index box
// (the file's last box) tagged and written back, and ffprobe must then see an equirectangular
// projection. Each marking is also tried alone, so that both byte layouts are proven.
#include <gtest/gtest.h>

#include <functional>

#include "spherical.hpp"
#include "test_support.hpp"

namespace srl::spherical {
namespace {

using test::TempDir;

const test::fs::path kFfprobe = "/usr/bin/ffprobe";

Bytes read_file(const test::fs::path& path) {
  const std::string s = test::read_bytes(path);
  return Bytes(s.begin(), s.end());
}

std::string probe(const test::fs::path& file) {
  return test::run_shell(test::shell_quote(kFfprobe.string()) +
                         " -v error -count_frames -show_streams -show_entries stream_side_data " +
                         test::shell_quote(file.string()) + " 2>&1");
}

// Applies `edit` to the index box of `source` and writes the result as `target`.
void rewrite_index(const Bytes& source, const test::fs::path& target,
                   const std::function<void(Bytes&)>& edit) {
  const auto top = list_boxes(source, 0, source.size());
  ASSERT_FALSE(top.empty());
  const BoxEntry& last = top.back();
  ASSERT_TRUE(last.is("moov")) << "the encoder put the index box last";
  ASSERT_EQ(last.end(), source.size());
  Bytes index(source.begin() + static_cast<std::ptrdiff_t>(last.offset), source.end());
  edit(index);
  Bytes out(source.begin(), source.begin() + static_cast<std::ptrdiff_t>(last.offset));
  out.insert(out.end(), index.begin(), index.end());
  test::write_bytes(target, std::string(out.begin(), out.end()));
}

TrackBoxes video_path(const Bytes& index) {
  for (const BoxEntry& kid : child_boxes(index, list_boxes(index, 0, index.size()).front())) {
    if (!kid.is("trak")) continue;
    if (auto path = find_track_boxes(index, kid.offset); path && path->sample_entry().is("hvc1"))
      return *path;
  }
  throw std::runtime_error("no hvc1 track");
}

TEST(SphericalFfprobe, TaggedEncoderOutputReadsAsEquirectangular) {
  ASSERT_TRUE(test::fs::exists(kFfprobe));
  TempDir dir;
  const auto plain = dir / "plain.mp4";
  ASSERT_TRUE(
      test::ffmpeg("-f lavfi -i testsrc=size=128x64:rate=10 -frames:v 5 -c:v libx265 -tag:v hvc1 "
                   "-pix_fmt yuv420p " +
                   test::shell_quote(plain.string())));
  const Bytes source = read_file(plain);
  EXPECT_EQ(probe(plain).find("equirectangular"), std::string::npos) << "untagged output has no projection";

  struct Case {
    const char* name;
    std::function<void(Bytes&)> edit;
    std::size_t growth;
  };
  const Case cases[] = {
      {"both markings",
       [](Bytes& index) {
         const auto r = tag_spherical(index);
         ASSERT_TRUE(std::holds_alternative<bool>(r) && std::get<bool>(r));
       },
       530},
      {"V2 sv3d alone",
       [](Bytes& index) {
         const TrackBoxes path = video_path(index);
         ASSERT_FALSE(insert_box(index, path.sample_entry().end(), make_sv3d_box(), path, kSv3dLevels));
       },
       90},
      {"V1 uuid alone",
       [](Bytes& index) {
         const TrackBoxes path = video_path(index);
         ASSERT_FALSE(insert_box(index, path.track().end(), make_v1_uuid_box(), path, kUuidLevels));
       },
       440},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto tagged = dir / "tagged.mp4";
    rewrite_index(source, tagged, c.edit);
    const Bytes out = read_file(tagged);
    ASSERT_EQ(out.size(), source.size() + c.growth);

    const std::string report = probe(tagged);
    EXPECT_NE(report.find("side_data_type=Spherical Mapping"), std::string::npos) << report;
    EXPECT_NE(report.find("projection=equirectangular"), std::string::npos) << report;
    // The rest of the index still holds: the stream and all its frames decode.
    EXPECT_NE(report.find("codec_tag_string=hvc1"), std::string::npos) << report;
    EXPECT_NE(report.find("nb_read_frames=5"), std::string::npos) << report;
    EXPECT_EQ(report.find("rror"), std::string::npos) << report;
  }
}

}  // namespace
}  // namespace srl::spherical

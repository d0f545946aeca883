// The exact bytes of the two 360° markings and the test for an existing V1 marking.
#include <gtest/gtest.h>

#include "spherical.hpp"
#include "spherical_fixtures.hpp"

namespace srl::spherical {
namespace {

using fixture::cat;
using fixture::text;
using fixture::zeros;

Bytes be32(std::uint32_t v) {
  Bytes b;
  fixture::put32(b, v);
  return b;
}

const Bytes kV1Uuid = {0xff, 0xcc, 0x82, 0x63, 0xf8, 0x55, 0x4a, 0x93,
                       0x88, 0x14, 0x58, 0x7a, 0x02, 0x52, 0x1f, 0xdd};

TEST(SphericalMarkings, Sv3dBoxIsEquirectangularWithNoPoseAndNoBounds) {
  const Bytes expected = cat({be32(90), text("sv3d"),                                         //
                              be32(22), text("svhd"), zeros(4), text("Stillreel"), zeros(1),  //
                              be32(60), text("proj"),                                         //
                              be32(24), text("prhd"), zeros(16),                              //
                              be32(28), text("equi"), zeros(20)});
  EXPECT_EQ(expected.size(), 90u);
  EXPECT_EQ(make_sv3d_box(), expected);
}

TEST(SphericalMarkings, V1UuidBoxCarriesTheXmpText) {
  const std::string xmp =
      "<?xml version=\"1.0\"?><rdf:SphericalVideo\n"
      "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"\n"
      "xmlns:GSpherical=\"http://ns.google.com/videos/1.0/spherical/\">"
      "<GSpherical:Spherical>true</GSpherical:Spherical>"
      "<GSpherical:Stitched>true</GSpherical:Stitched>"
      "<GSpherical:StitchingSoftware>Stillreel</GSpherical:StitchingSoftware>"
      "<GSpherical:ProjectionType>equirectangular</GSpherical:ProjectionType>"
      "</rdf:SphericalVideo>";
  ASSERT_EQ(xmp.size(), 416u);
  const Bytes box = make_v1_uuid_box();
  EXPECT_EQ(box.size(), 440u);
  EXPECT_EQ(box, cat({be32(440), text("uuid"), kV1Uuid, text(xmp)}));
}

TEST(SphericalMarkings, MakeBoxWrapsAPayload) {
  EXPECT_EQ(make_box("free", {}), cat({be32(8), text("free")}));
  EXPECT_EQ(make_box("abcd", {1, 2, 3}), cat({be32(11), text("abcd"), Bytes{1, 2, 3}}));
}

TEST(SphericalMarkings, HasV1UuidLooksAtTheSixteenBytesBehindTheHeader) {
  struct Case {
    const char* name;
    Bytes buffer;
    bool expected;
  };
  Bytes other_uuid = kV1Uuid;
  other_uuid[15] ^= 1;
  const Case cases[] = {
      {"V1 uuid", cat({be32(24), text("uuid"), kV1Uuid}), true},
      {"V1 uuid followed by anything", cat({be32(30), text("uuid"), kV1Uuid, text("xmp...")}), true},
      {"another uuid", cat({be32(24), text("uuid"), other_uuid}), false},
      {"V1 bytes in a box of another type", cat({be32(24), text("uuie"), kV1Uuid}), false},

      {"V1 uuid after other boxes", cat({be32(8), text("free"), be32(24), text("uuid"), kV1Uuid}), true},
      {"no boxes", {}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(has_v1_uuid(list_boxes(c.buffer, 0, c.buffer.size()), c.buffer), c.expected) << c.name;
  }

  // The last box of the buffer with 15 of the 16 bytes (the missing one is cut off behind the end).
  Bytes cut = cat({be32(8), text("free"), be32(24), text("uuid"), kV1Uuid});
  cut.pop_back();
  const Bytes cut_box_size = be32(23);
  std::copy(cut_box_size.begin(), cut_box_size.end(), cut.begin() + 8);
  const auto boxes = list_boxes(cut, 0, cut.size());
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_FALSE(has_v1_uuid(boxes, cut));

  // A uuid box too short to hold the UUID still counts when the bytes behind its header do
  // (the box's own size is not consulted), as long as they lie inside the buffer.
  const Bytes short_box = cat({be32(8), text("uuid"), kV1Uuid});
  const BoxEntry entry{0, 8, 8, {'u', 'u', 'i', 'd'}};
  EXPECT_TRUE(has_v1_uuid({entry}, short_box));
  // Entries pointing outside the buffer are never read.
  const BoxEntry outside{1000, 24, 8, {'u', 'u', 'i', 'd'}};
  EXPECT_FALSE(has_v1_uuid({outside}, short_box));
  const BoxEntry wrapping{~std::uint64_t{0} - 4, 24, 8, {'u', 'u', 'i', 'd'}};
  EXPECT_FALSE(has_v1_uuid({wrapping}, short_box));
}

}  // namespace
}  // namespace srl::spherical

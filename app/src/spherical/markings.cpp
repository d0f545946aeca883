// The two 360° markings: a Spherical Video V2 `sv3d` box and a Spherical Video V1 XMP `uuid` box.
#include <algorithm>
#include <string_view>

#include "spherical.hpp"

namespace srl::spherical {
namespace {

constexpr std::string_view kProductName = "Stillreel";

constexpr std::array<std::uint8_t, 16> kV1Uuid = {0xff, 0xcc, 0x82, 0x63, 0xf8, 0x55, 0x4a, 0x93,
                                                  0x88, 0x14, 0x58, 0x7a, 0x02, 0x52, 0x1f, 0xdd};

void append(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }
void append(Bytes& out, const Bytes& bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

// The XMP text; two line feeds separate the namespace declarations, nothing else is white space.
std::string v1_xmp() {
  std::string x;
  x += "<?xml version=\"1.0\"?>";
  x += "<rdf:SphericalVideo";
  x += "\n";
  x += "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"";
  x += "\n";
  x += "xmlns:GSpherical=\"http://ns.google.com/videos/1.0/spherical/\"";
  x += ">";
  x += "<GSpherical:Spherical>true</GSpherical:Spherical>";
  x += "<GSpherical:Stitched>true</GSpherical:Stitched>";
  x += "<GSpherical:StitchingSoftware>";
  x += kProductName;
  x += "</GSpherical:StitchingSoftware>";
  x += "<GSpherical:ProjectionType>equirectangular</GSpherical:ProjectionType>";
  x += "</rdf:SphericalVideo>";
  return x;
}

}  // namespace

Bytes make_box(std::string_view type, const Bytes& payload) {
  const auto size = static_cast<std::uint32_t>(payload.size() + 8);
  Bytes out{static_cast<std::uint8_t>(size >> 24), static_cast<std::uint8_t>(size >> 16),
            static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size)};
  out.reserve(payload.size() + 8);
  for (std::size_t i = 0; i < 4; ++i)
    out.push_back(i < type.size() ? static_cast<std::uint8_t>(type[i]) : ' ');
  append(out, payload);
  return out;
}

Bytes make_sv3d_box() {
  // Equirectangular, no pose rotation, no cropping.
  const Bytes prhd = make_box("prhd", Bytes(4 + 12, 0));  // version/flags, yaw, pitch, roll
  const Bytes equi = make_box("equi", Bytes(4 + 16, 0));  // version/flags, bounds top/bottom/left/right
  Bytes proj_payload = prhd;
  append(proj_payload, equi);

  Bytes svhd_payload(4, 0);  // version/flags
  append(svhd_payload, kProductName);
  svhd_payload.push_back(0);  // ends the metadata source

  Bytes sv3d_payload = make_box("svhd", svhd_payload);
  append(sv3d_payload, make_box("proj", proj_payload));
  return make_box("sv3d", sv3d_payload);
}

Bytes make_v1_uuid_box() {
  Bytes payload(kV1Uuid.begin(), kV1Uuid.end());
  append(payload, v1_xmp());
  return make_box("uuid", payload);
}

bool has_v1_uuid(const std::vector<BoxEntry>& boxes, const Bytes& buffer) {
  const std::uint64_t length = buffer.size();
  for (const BoxEntry& box : boxes) {
    if (!box.is("uuid")) continue;
    // The 16 bytes behind the header must lie inside the buffer; the box's own size is not consulted.
    if (box.offset > length || box.header > length - box.offset) continue;
    const std::uint64_t at = box.offset + box.header;
    if (length - at < kV1Uuid.size()) continue;
    if (std::equal(kV1Uuid.begin(), kV1Uuid.end(), buffer.begin() + static_cast<std::ptrdiff_t>(at)))
      return true;
  }
  return false;
}

}  // namespace srl::spherical

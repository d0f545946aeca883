#pragma once
// 360° tagging of an MP4 index box held in memory: pure byte work, standard library only.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace srl::spherical {

using Bytes = std::vector<std::uint8_t>;
using FourCC = std::array<std::uint8_t, 4>;

// One box of the buffer. `size` is the resolved length (header included): a stored size of 0
// resolves to the rest of the enclosing range, a stored 1 to the 64-bit size field.
struct BoxEntry {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint64_t header = 0;  // 8, or 16 with a 64-bit size
  FourCC fourcc{};

  std::uint64_t end() const { return offset + size; }
  bool is(std::string_view type) const;
};

// The path from the index box down to a track's first sample entry, outermost first.
struct TrackBoxes {
  std::array<BoxEntry, 7> entries;  // index box, trak, mdia, minf, stbl, stsd, sample entry

  const BoxEntry& index_box() const { return entries[0]; }
  const BoxEntry& track() const { return entries[1]; }
  const BoxEntry& sample_entry() const { return entries[6]; }
};

// How many path entries enclose each marking.
inline constexpr std::size_t kSv3dLevels = 7;
inline constexpr std::size_t kUuidLevels = 2;

// True: the buffer now carries both markings. False: no video track, buffer unchanged.
// An error text: the buffer may be partly changed and must be discarded.
std::variant<bool, std::string> tag_spherical(std::vector<std::uint8_t>& index_box);

// The boxes lying one after another in [start, end); stops quietly at the first unreadable one.
// The range is clipped to the buffer.
std::vector<BoxEntry> list_boxes(const Bytes& buffer, std::uint64_t start, std::uint64_t end);

// The boxes inside `box` (from behind its header to its end).
std::vector<BoxEntry> child_boxes(const Bytes& buffer, const BoxEntry& box);

// The path down to the first sample entry of the index box's child track starting at `track_offset`.
std::optional<TrackBoxes> find_track_boxes(const Bytes& buffer, std::uint64_t track_offset);

// Grows the sizes of the first `levels` entries of `path` by the length of `box`, then inserts `box`
// at `position`. An error text when a 32-bit size would overflow (sizes already grown stay grown).
std::optional<std::string> insert_box(Bytes& buffer, std::uint64_t position, const Bytes& box,
                                      const TrackBoxes& path, std::size_t levels);

// A box with a 32-bit size around `payload`.
Bytes make_box(std::string_view type, const Bytes& payload);

// Spherical Video V2 (`sv3d`, for the sample entry) and V1 (XMP in a `uuid` box, for the track).
Bytes make_sv3d_box();
Bytes make_v1_uuid_box();

// Whether one of `boxes` is a `uuid` box whose first 16 payload bytes are the Spherical Video V1 UUID.
bool has_v1_uuid(const std::vector<BoxEntry>& boxes, const Bytes& buffer);

}  // namespace srl::spherical

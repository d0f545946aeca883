// Box listing and insertion in an MP4 index box, and the 360° tagging built on them.
// Every read is bounds-checked: any byte string yields a result or an error text.
#include <algorithm>
#include <limits>

#include "spherical.hpp"

namespace srl::spherical {
namespace {

constexpr char kIndexDamaged[] = "The video's index is damaged.";
constexpr char kNoSampleDescription[] = "Couldn't find the video's sample description.";
constexpr char kTrackLost[] = "Couldn't find the video track again.";
constexpr char kTooLarge[] = "A box in the video is too large to tag.";

// Fixed parts of the format that sit between a header and what the tagging looks at.
constexpr std::uint64_t kStsdPrefix = 8;         // version/flags, entry count
constexpr std::uint64_t kHdlrPrefix = 8;         // version/flags, pre_defined
constexpr std::uint64_t kVisualEntryFixed = 78;  // fixed fields of a visual sample entry
constexpr std::uint64_t kMax32 = 0xFFFFFFFFu;

std::uint32_t read_u32(const Bytes& b, std::uint64_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) |
         std::uint32_t{b[at + 3]};
}

std::uint64_t read_u64(const Bytes& b, std::uint64_t at) {
  return (std::uint64_t{read_u32(b, at)} << 32) | read_u32(b, at + 4);
}

void write_u32(Bytes& b, std::uint64_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

void write_u64(Bytes& b, std::uint64_t at, std::uint64_t v) {
  write_u32(b, at, static_cast<std::uint32_t>(v >> 32));
  write_u32(b, at + 4, static_cast<std::uint32_t>(v));
}

std::optional<BoxEntry> first_of_type(const std::vector<BoxEntry>& boxes, std::string_view type) {
  for (const BoxEntry& box : boxes) {
    if (box.is(type)) return box;
  }
  return std::nullopt;
}

// Whether the first `mdia` of the track has, as its first `hdlr`, the handler type "vide".
bool is_video_track(const Bytes& buffer, const BoxEntry& track) {
  const auto mdia = first_of_type(child_boxes(buffer, track), "mdia");
  if (!mdia) return false;
  const auto hdlr = first_of_type(child_boxes(buffer, *mdia), "hdlr");
  if (!hdlr) return false;
  const std::uint64_t at = hdlr->offset + hdlr->header + kHdlrPrefix;
  if (at > buffer.size() || buffer.size() - at < 4) return false;
  return buffer[at] == 'v' && buffer[at + 1] == 'i' && buffer[at + 2] == 'd' && buffer[at + 3] == 'e';
}

// Whether a box added at the end of `start`..`end` would be found there: the boxes already in the range
// fill it exactly, and the last one has a stated size (one of 0 would run on over the added box).
bool ends_cleanly(const Bytes& buffer, const std::vector<BoxEntry>& boxes, std::uint64_t start,
                  std::uint64_t end) {
  if (boxes.empty()) return start == end;
  const BoxEntry& last = boxes.back();
  return last.end() == end && !(last.header == 8 && read_u32(buffer, last.offset) == 0);
}

}  // namespace

bool BoxEntry::is(std::string_view type) const {
  return type.size() == 4 &&
         std::equal(fourcc.begin(), fourcc.end(), type.begin(),
                    [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); });
}

std::vector<BoxEntry> list_boxes(const Bytes& buffer, std::uint64_t start, std::uint64_t end) {
  std::vector<BoxEntry> boxes;
  end = std::min<std::uint64_t>(end, buffer.size());
  std::uint64_t position = start;
  // Written as differences so that no sum can wrap.
  while (position <= end && end - position >= 8) {
    const std::uint64_t room = end - position;
    std::uint64_t size = read_u32(buffer, position);
    std::uint64_t header = 8;
    if (size == 1) {
      if (room < 16) break;
      size = read_u64(buffer, position + 8);
      header = 16;
    } else if (size == 0) {
      size = room;
    }
    if (size < header || size > room) break;
    BoxEntry box{position, size, header, {}};
    std::copy_n(buffer.begin() + static_cast<std::ptrdiff_t>(position + 4), 4, box.fourcc.begin());
    boxes.push_back(box);
    position += size;
  }
  return boxes;
}

std::vector<BoxEntry> child_boxes(const Bytes& buffer, const BoxEntry& box) {
  if (box.header > box.size) return {};
  return list_boxes(buffer, box.offset + box.header, box.offset + box.size);
}

std::optional<TrackBoxes> find_track_boxes(const Bytes& buffer, std::uint64_t track_offset) {
  const auto top = list_boxes(buffer, 0, buffer.size());
  if (top.empty()) return std::nullopt;
  TrackBoxes path;
  path.entries[0] = top.front();

  bool found = false;
  for (const BoxEntry& child : child_boxes(buffer, path.entries[0])) {
    if (child.offset == track_offset) {
      path.entries[1] = child;
      found = true;
      break;
    }
  }
  if (!found) return std::nullopt;

  constexpr std::string_view kDown[] = {"mdia", "minf", "stbl", "stsd"};
  for (std::size_t i = 0; i < std::size(kDown); ++i) {
    const auto next = first_of_type(child_boxes(buffer, path.entries[i + 1]), kDown[i]);
    if (!next) return std::nullopt;
    path.entries[i + 2] = *next;
  }

  const BoxEntry& stsd = path.entries[5];
  if (stsd.size - stsd.header < kStsdPrefix) return std::nullopt;
  const auto sample_entries = list_boxes(buffer, stsd.offset + stsd.header + kStsdPrefix, stsd.end());
  if (sample_entries.empty()) return std::nullopt;
  path.entries[6] = sample_entries.front();
  return path;
}

std::optional<std::string> insert_box(Bytes& buffer, std::uint64_t position, const Bytes& box,
                                      const TrackBoxes& path, std::size_t levels) {
  const std::uint64_t n = box.size();
  const std::uint64_t length = buffer.size();
  if (position > length) return kIndexDamaged;
  levels = std::min(levels, path.entries.size());
  for (std::size_t i = 0; i < levels; ++i) {
    const BoxEntry& entry = path.entries[i];
    if (entry.offset > length || length - entry.offset < std::max<std::uint64_t>(entry.header, 8)) {
      return kIndexDamaged;
    }
    if (entry.header == 16) {
      const std::uint64_t v = read_u64(buffer, entry.offset + 8);
      if (v > std::numeric_limits<std::uint64_t>::max() - n) return kTooLarge;
      write_u64(buffer, entry.offset + 8, v + n);
    } else if (entry.header == 8) {
      const std::uint64_t v = read_u32(buffer, entry.offset);
      // A stored 0 runs to the end of its enclosing range, which takes in the new bytes by itself.
      if (v == 0) continue;
      if (v + n > kMax32) return kTooLarge;
      write_u32(buffer, entry.offset, static_cast<std::uint32_t>(v + n));
    } else {
      return kIndexDamaged;
    }
  }
  buffer.insert(buffer.begin() + static_cast<std::ptrdiff_t>(position), box.begin(), box.end());
  return std::nullopt;
}

std::variant<bool, std::string> tag_spherical(std::vector<std::uint8_t>& buffer) {
  const auto top = list_boxes(buffer, 0, buffer.size());
  if (top.empty()) return std::string(kIndexDamaged);
  const BoxEntry index = top.front();

  std::optional<BoxEntry> video;
  for (const BoxEntry& child : child_boxes(buffer, index)) {
    if (child.is("trak") && is_video_track(buffer, child)) {
      video = child;
      break;
    }
  }
  if (!video) return false;

  auto path = find_track_boxes(buffer, video->offset);
  if (!path) return std::string(kNoSampleDescription);

  // V2 marking: a child of the sample entry, behind its fixed fields. Added only where a reader finds
  // it: behind the fixed fields and the children, with nothing unreadable before it.
  const BoxEntry entry = path->sample_entry();
  const std::uint64_t children_start = entry.offset + entry.header + kVisualEntryFixed;
  if (children_start > entry.end()) return std::string(kIndexDamaged);
  const auto entry_children = list_boxes(buffer, children_start, entry.end());
  if (!first_of_type(entry_children, "sv3d")) {
    if (!ends_cleanly(buffer, entry_children, children_start, entry.end())) return std::string(kIndexDamaged);
    if (auto err = insert_box(buffer, entry.end(), make_sv3d_box(), *path, kSv3dLevels)) return *err;
  }

  // Every insertion lies behind the track's start, so the track keeps its offset.
  path = find_track_boxes(buffer, video->offset);
  if (!path) return std::string(kTrackLost);

  // V1 marking: the last child of the track box.
  const BoxEntry track = path->track();
  const auto track_children = child_boxes(buffer, track);
  if (!has_v1_uuid(track_children, buffer)) {
    if (!ends_cleanly(buffer, track_children, track.offset + track.header, track.end())) {
      return std::string(kIndexDamaged);
    }
    if (auto err = insert_box(buffer, track.end(), make_v1_uuid_box(), *path, kUuidLevels)) return *err;
  }
  return true;
}

}  // namespace srl::spherical

#pragma once
// What the 360° tagging must guarantee for any bytes, checked as a reader would see the result; shared by
// the fuzz target and the tests that replay the inputs it ever failed on.
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "spherical.hpp"

namespace srl::spherical::check {

inline std::uint32_t stored_size(const Bytes& b, const BoxEntry& e) {
  return (std::uint32_t{b[e.offset]} << 24) | (std::uint32_t{b[e.offset + 1]} << 16) |
         (std::uint32_t{b[e.offset + 2]} << 8) | std::uint32_t{b[e.offset + 3]};
}

inline bool is_container(const BoxEntry& e) {
  for (const char* t : {"moov", "trak", "mdia", "minf", "stbl", "dinf", "edts"}) {
    if (e.is(t)) return true;
  }
  return false;
}

enum class Parent { kTop, kPlain, kTrack, kSampleDescription, kSampleEntry };

// Well-formed the strict way: in every container the boxes fill the range exactly; sample entries have
// their 78 fixed bytes; handler boxes hold their type; and no box that ends a track or a sample entry
// runs "to the end" with size 0 (it would take in a marking added behind it). The first top-level box
// is the index box whatever its type, so it is always looked into.
inline bool strict(const Bytes& b, std::uint64_t start, std::uint64_t end, Parent parent) {
  const auto boxes = list_boxes(b, start, end);
  std::uint64_t covered = start;
  for (const BoxEntry& box : boxes) covered = box.end();
  if (covered != end) return false;
  if (parent == Parent::kTop && boxes.empty()) return false;
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    const BoxEntry& box = boxes[i];
    const std::uint64_t body = box.offset + box.header;
    const std::uint64_t body_length = box.size - box.header;
    if (box.header == 8 && stored_size(b, box) == 0 &&
        (parent == Parent::kTrack || parent == Parent::kSampleEntry)) {
      return false;
    }
    if (parent == Parent::kTop && i == 0) {
      if (!strict(b, body, box.end(), Parent::kPlain)) return false;
    } else if (parent == Parent::kSampleDescription) {
      if (body_length < 78 || !strict(b, body + 78, box.end(), Parent::kSampleEntry)) return false;
    } else if (box.is("stsd")) {
      if (body_length < 8 || !strict(b, body + 8, box.end(), Parent::kSampleDescription)) return false;
    } else if (box.is("hdlr")) {
      if (body_length < 12) return false;
    } else if (is_container(box)) {
      if (!strict(b, body, box.end(), box.is("trak") ? Parent::kTrack : Parent::kPlain)) return false;
    }
  }
  return true;
}

inline bool strict(const Bytes& b) { return strict(b, 0, b.size(), Parent::kTop); }

inline std::optional<BoxEntry> first_of(const std::vector<BoxEntry>& boxes, const char* type) {
  for (const BoxEntry& e : boxes) {
    if (e.is(type)) return e;
  }
  return std::nullopt;
}

// What a reader finds in the first video track.
struct Found {
  bool video = false;     // there is a video track
  bool followed = false;  // it leads down to a sample entry
  bool sv3d = false;      // among the sample entry's children, behind its fixed part
  bool uuid = false;      // a V1 uuid among the track's children
};

inline Found markings(const Bytes& b) {
  Found found;
  const auto top = list_boxes(b, 0, b.size());
  if (top.empty()) return found;
  for (const BoxEntry& trak : child_boxes(b, top.front())) {
    if (!trak.is("trak")) continue;
    const auto mdia = first_of(child_boxes(b, trak), "mdia");
    if (!mdia) continue;
    const auto hdlr = first_of(child_boxes(b, *mdia), "hdlr");
    if (!hdlr) continue;
    const std::uint64_t at = hdlr->offset + hdlr->header + 8;
    if (at + 4 > b.size() || std::string(b.begin() + at, b.begin() + at + 4) != "vide") continue;
    found.video = true;
    const auto path = find_track_boxes(b, trak.offset);
    if (!path) return found;
    found.followed = true;
    const BoxEntry& entry = path->sample_entry();
    if (entry.offset + entry.header + 78 <= entry.end()) {
      found.sv3d = first_of(list_boxes(b, entry.offset + entry.header + 78, entry.end()), "sv3d").has_value();
    }
    found.uuid = has_v1_uuid(child_boxes(b, path->track()), b);
    return found;
  }
  return found;
}

// What is wrong with tagging `input`, or none. Whatever the bytes: an error is one of the known texts;
// false leaves the buffer as it was and means a reader finds no video track; true means a reader finds
// both markings, the buffer grew by exactly the markings that were missing, and tagging again changes
// nothing. A strictly well-formed index box is never called damaged and stays well-formed.
inline std::optional<std::string> tagging_fault(const Bytes& input) {
  Bytes buffer = input;
  const auto result = tag_spherical(buffer);
  const bool well_formed = strict(input);
  if (const auto* text = std::get_if<std::string>(&result)) {
    if (*text != "The video's index is damaged." &&
        *text != "Couldn't find the video's sample description." &&
        *text != "Couldn't find the video track again." &&
        *text != "A box in the video is too large to tag.") {
      return "unknown error text: " + *text;
    }
    if (well_formed && *text == "The video's index is damaged.")
      return "a well-formed index box was called damaged";
    return std::nullopt;
  }
  const Found before = markings(input);
  if (!std::get<bool>(result)) {
    if (buffer != input) return "false, yet the buffer changed";
    if (before.video) return "false, yet a reader finds a video track";
    return std::nullopt;
  }
  const Found after = markings(buffer);
  if (!after.followed) return "the video track can't be followed after tagging";
  if (!after.sv3d || !after.uuid) return "a marking is missing after tagging";
  const std::uint64_t growth = buffer.size() - input.size();
  if (buffer.size() < input.size() || growth != (before.sv3d ? 0u : 90u) + (before.uuid ? 0u : 440u)) {
    return "a marking was added twice or not at all";
  }
  if (well_formed && !strict(buffer)) return "a well-formed index box came out malformed";
  Bytes again = buffer;
  const auto second = tag_spherical(again);
  if (!std::holds_alternative<bool>(second) || !std::get<bool>(second) || again != buffer) {
    return "tagging a tagged index box changed it";
  }
  return std::nullopt;
}

// Bytes from hexadecimal text; white space and comments (from "#" to the line end) are skipped.
inline Bytes from_hex(std::string_view text) {
  Bytes out;
  int high = -1;
  bool comment = false;
  for (char c : text) {
    if (comment) {
      comment = c != '\n';
      continue;
    }
    if (c == '#') {
      comment = true;
      continue;
    }
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
    int v;
    if (c >= '0' && c <= '9') {
      v = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      v = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      v = c - 'A' + 10;
    } else {
      throw std::invalid_argument(std::string("not a hexadecimal digit: ") + c);
    }
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(high * 16 + v));
      high = -1;
    }
  }
  if (high >= 0) throw std::invalid_argument("an odd number of hexadecimal digits");
  return out;
}

}  // namespace srl::spherical::check

#pragma once
// MP4 box trees for the 360° tagging tests and the fuzz seeds: built as nodes, then written as bytes.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace srl::spherical::fixture {

using Bytes = std::vector<std::uint8_t>;

// How a box stores its size.
enum class SizeForm { k32, k64, kToEnd };

// A box: `body` (the fields before any child) then the children. A node with an empty type is
// written as its body alone (a verbatim blob, such as a ready-made box).
struct Node {
  std::string type;
  Bytes body;
  std::vector<Node> kids;
  SizeForm form = SizeForm::k32;

  Node& kid(std::string_view t, int nth = 0) {
    for (Node& k : kids) {
      if (k.type == t && nth-- == 0) return k;
    }
    throw std::logic_error("fixture has no " + std::string(t));
  }
};

inline void put32(Bytes& b, std::uint64_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}
inline void put64(Bytes& b, std::uint64_t v) {
  put32(b, v >> 32);
  put32(b, v & 0xFFFFFFFFu);
}
inline Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }
inline Bytes zeros(std::size_t n) { return Bytes(n, 0); }
inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline Bytes write(const Node& n) {
  Bytes inner = n.body;
  for (const Node& k : n.kids) {
    Bytes kb = write(k);
    inner.insert(inner.end(), kb.begin(), kb.end());
  }
  if (n.type.empty()) return inner;
  if (n.type.size() != 4) throw std::logic_error("box type must be four bytes");
  Bytes out;
  switch (n.form) {
    case SizeForm::k32:
      put32(out, inner.size() + 8);
      break;
    case SizeForm::kToEnd:
      put32(out, 0);
      break;
    case SizeForm::k64:
      put32(out, 1);
      break;
  }
  out.insert(out.end(), n.type.begin(), n.type.end());
  if (n.form == SizeForm::k64) put64(out, inner.size() + 16);
  out.insert(out.end(), inner.begin(), inner.end());
  return out;
}

inline Node blob(Bytes bytes) { return Node{"", std::move(bytes), {}, SizeForm::k32}; }
inline Node leaf(std::string type, Bytes body) {
  return Node{std::move(type), std::move(body), {}, SizeForm::k32};
}
inline Node container(std::string type, std::vector<Node> kids) {
  return Node{std::move(type), {}, std::move(kids), SizeForm::k32};
}

// hdlr: version/flags, pre_defined, handler type, three reserved words, an empty name.
inline Node handler(std::string_view type) {
  return leaf("hdlr", cat({zeros(8), text(type), zeros(12), zeros(1)}));
}

// A visual sample entry: its 78 fixed bytes (width 128 and height 64 where a player reads them),
// then a decoder configuration box.
inline Node visual_entry(std::string type = "hvc1") {
  Bytes fixed = zeros(78);
  fixed[7] = 1;  // data reference index
  fixed[24] = 0, fixed[25] = 128, fixed[26] = 0, fixed[27] = 64;
  std::string config = type == "avc1" ? "avcC" : "hvcC";
  return Node{std::move(type), fixed, {leaf(config, text("config"))}, SizeForm::k32};
}

// The sample description: version/flags, the entry count, the entries.
inline Node sample_description(std::vector<Node> entries) {
  Bytes prefix = zeros(4);
  put32(prefix, entries.size());
  return Node{"stsd", prefix, std::move(entries), SizeForm::k32};
}

// A track with the given handler; a video track gets a visual sample entry, others a short one.
inline Node track(std::string_view handler_type = "vide", std::string entry_type = "hvc1") {
  Node entry = handler_type == "vide" ? visual_entry(entry_type) : leaf("mp4a", zeros(28));
  return container(
      "trak",
      {leaf("tkhd", zeros(84)),
       container("mdia",
                 {leaf("mdhd", zeros(24)), handler(handler_type),
                  container("minf", {leaf("vmhd", zeros(12)),
                                     container("stbl", {sample_description({entry}), leaf("stts", zeros(8)),
                                                        leaf("stco", zeros(8))})})})});
}

inline Node index_box(std::vector<Node> tracks) {
  std::vector<Node> kids{leaf("mvhd", zeros(100))};
  for (Node& t : tracks) kids.push_back(std::move(t));
  return container("moov", std::move(kids));
}

// Shortcuts into a track built by track().
inline Node& mdia_of(Node& trak) { return trak.kid("mdia"); }
inline Node& minf_of(Node& trak) { return mdia_of(trak).kid("minf"); }
inline Node& stbl_of(Node& trak) { return minf_of(trak).kid("stbl"); }
inline Node& stsd_of(Node& trak) { return stbl_of(trak).kid("stsd"); }
inline Node& entry_of(Node& trak) { return stsd_of(trak).kids.front(); }

}  // namespace srl::spherical::fixture

// Fuzz target for the 360° box editor. Every input is tagged twice: as raw bytes, and as the recipe
// for a well-formed index box built from the same bytes. Whatever the bytes, the outcome must be an
// error text, false with the buffer untouched, or true with a buffer that only grew by the markings;
// and a well-formed index box must stay well-formed, carry both markings and not change when tagged
// again.
//
// Built with -DSRL_FUZZ_SEED_WRITER instead, it is a small program writing the seed corpus into the
// folder named by its argument.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "spherical.hpp"
#include "spherical_fixtures.hpp"

namespace {

using srl::spherical::BoxEntry;
using srl::spherical::Bytes;
namespace sph = srl::spherical;
namespace fx = srl::spherical::fixture;

[[noreturn]] void fault(const char* what) {
  std::fprintf(stderr, "spherical fuzz: %s\n", what);
  std::abort();
}

void require(bool ok, const char* what) {
  if (!ok) fault(what);
}

std::uint32_t stored_size(const Bytes& b, const BoxEntry& e) {
  return (std::uint32_t{b[e.offset]} << 24) | (std::uint32_t{b[e.offset + 1]} << 16) |
         (std::uint32_t{b[e.offset + 2]} << 8) | std::uint32_t{b[e.offset + 3]};
}

bool is_container(const BoxEntry& e) {
  for (const char* t : {"moov", "trak", "mdia", "minf", "stbl", "dinf", "edts"}) {
    if (e.is(t)) return true;
  }
  return false;
}

enum class Parent { kTop, kPlain, kTrack, kSampleDescription, kSampleEntry };

// Well-formed the strict way: in every container the boxes fill the range exactly; sample entries
// have their 78 fixed bytes; handler boxes hold their type; and no box that ends a track or a sample
// entry runs "to the end" with size 0 (it would take in a marking added behind it).
bool strict(const Bytes& b, std::uint64_t start, std::uint64_t end, Parent parent) {
  const auto boxes = sph::list_boxes(b, start, end);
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
    if (parent == Parent::kSampleDescription) {
      if (body_length < 78 || !strict(b, body + 78, box.end(), Parent::kSampleEntry)) return false;
    } else if (box.is("stsd")) {
      if (body_length < 8 || !strict(b, body + 8, box.end(), Parent::kSampleDescription)) return false;
    } else if (box.is("hdlr")) {
      if (body_length < 12) return false;
    } else if (is_container(box) || (parent == Parent::kTop && i == 0)) {  // the index box, whatever its type
      if (!strict(b, body, box.end(), box.is("trak") ? Parent::kTrack : Parent::kPlain)) return false;
    }
  }
  return true;
}

bool strict(const Bytes& b) { return strict(b, 0, b.size(), Parent::kTop); }

std::optional<BoxEntry> first_of(const std::vector<BoxEntry>& boxes, const char* type) {
  for (const BoxEntry& e : boxes) {
    if (e.is(type)) return e;
  }
  return std::nullopt;
}

// Which markings the first video track carries: {sv3d, V1 uuid}; none without a followable track.
std::optional<std::array<bool, 2>> markings(const Bytes& b) {
  const auto top = sph::list_boxes(b, 0, b.size());
  if (top.empty()) return std::nullopt;
  for (const BoxEntry& trak : sph::child_boxes(b, top.front())) {
    if (!trak.is("trak")) continue;
    const auto mdia = first_of(sph::child_boxes(b, trak), "mdia");
    if (!mdia) continue;
    const auto hdlr = first_of(sph::child_boxes(b, *mdia), "hdlr");
    if (!hdlr) continue;
    const std::uint64_t at = hdlr->offset + hdlr->header + 8;
    if (at + 4 > b.size() || std::string(b.begin() + at, b.begin() + at + 4) != "vide") continue;
    const auto path = sph::find_track_boxes(b, trak.offset);
    if (!path) return std::nullopt;
    const BoxEntry& entry = path->sample_entry();
    const auto entry_kids =
        sph::list_boxes(b, std::min(entry.offset + entry.header + 78, entry.end()), entry.end());
    return std::array<bool, 2>{first_of(entry_kids, "sv3d").has_value(),
                               sph::has_v1_uuid(sph::child_boxes(b, path->track()), b)};
  }
  return std::nullopt;
}

void check(const Bytes& input) {
  Bytes buffer = input;
  const auto result = sph::tag_spherical(buffer);
  if (const auto* text = std::get_if<std::string>(&result)) {
    require(*text == "The video's index is damaged." ||
                *text == "Couldn't find the video's sample description." ||
                *text == "Couldn't find the video track again." ||
                *text == "A box in the video is too large to tag.",
            "unknown error text");
    return;
  }
  if (!std::get<bool>(result)) {
    require(buffer == input, "false, yet the buffer changed");
    return;
  }
  const std::uint64_t growth = buffer.size() - input.size();
  require(buffer.size() >= input.size() && (growth == 0 || growth == 90 || growth == 440 || growth == 530),
          "the buffer grew by something other than the markings");

  if (!strict(input)) return;
  require(strict(buffer), "a well-formed index box came out malformed");
  const auto before = markings(input);
  const auto after = markings(buffer);
  require(before && after, "the video track can't be followed");
  require((*after)[0] && (*after)[1], "a marking is missing after tagging");
  require(growth == ((*before)[0] ? 0u : 90u) + ((*before)[1] ? 0u : 440u),
          "a marking was added twice or not at all");
  Bytes again = buffer;
  const auto second = sph::tag_spherical(again);
  require(std::holds_alternative<bool>(second) && std::get<bool>(second) && again == buffer,
          "tagging a tagged index box changed it");
}

// Reads the recipe bytes; zeros once they run out.
class Recipe {
 public:
  Recipe(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  unsigned next(unsigned range) { return range == 0 ? 0 : (pos_ < size_ ? data_[pos_++] : 0) % range; }
  bool chance(unsigned in) { return next(in) == 0; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

const char* const kFiller[] = {"free", "skip", "udta", "uuid", "sv3d"};

// Sprinkles filler boxes and picks each box's size form, keeping the tree strictly well-formed.
void season(fx::Node& n, Recipe& r, Parent parent, bool last) {
  Parent mine = Parent::kPlain;
  if (n.type == "trak") mine = Parent::kTrack;
  if (n.type == "stsd") mine = Parent::kSampleDescription;
  if (parent == Parent::kSampleDescription) mine = Parent::kSampleEntry;
  if (mine != Parent::kSampleDescription && !n.type.empty() && (!n.kids.empty() || n.type == "moov")) {
    for (unsigned k = r.next(3); k > 0; --k) {
      const std::size_t at = r.next(static_cast<unsigned>(n.kids.size() + 1));
      n.kids.insert(n.kids.begin() + static_cast<std::ptrdiff_t>(at),
                    fx::leaf(kFiller[r.next(std::size(kFiller))], fx::zeros(r.next(40))));
    }
  }
  for (std::size_t i = 0; i < n.kids.size(); ++i) season(n.kids[i], r, mine, i + 1 == n.kids.size());
  if (n.type.empty()) return;
  const unsigned form = r.next(6);
  if (form == 0) {
    n.form = fx::SizeForm::k64;
  } else if (form == 1 && last && parent != Parent::kTrack && parent != Parent::kSampleEntry) {
    n.form = fx::SizeForm::kToEnd;
  }
}

Bytes from_recipe(const std::uint8_t* data, std::size_t size) {
  Recipe r(data, size);
  std::vector<fx::Node> tracks;
  for (unsigned t = 1 + r.next(3); t > 0; --t) {
    const unsigned kind = r.next(4);
    fx::Node trak = kind == 2 ? fx::track("soun") : fx::track("vide", kind == 1 ? "avc1" : "hvc1");
    if (kind == 2) fx::entry_of(trak) = fx::leaf("mp4a", fx::zeros(78));
    if (kind == 3) fx::entry_of(trak) = fx::leaf("hvc1", fx::zeros(78));  // fixed part only
    if (r.chance(3)) fx::entry_of(trak).kids.push_back(fx::blob(sph::make_sv3d_box()));
    if (r.chance(3)) trak.kids.push_back(fx::blob(sph::make_v1_uuid_box()));
    if (r.chance(5)) fx::stsd_of(trak).kids.push_back(fx::visual_entry());
    if (r.chance(8)) fx::stsd_of(trak).kids.clear();
    if (r.chance(8)) fx::minf_of(trak).kids.pop_back();
    tracks.push_back(std::move(trak));
  }
  fx::Node moov = fx::index_box(std::move(tracks));
  season(moov, r, Parent::kTop, true);
  return fx::write(moov);
}

}  // namespace

#ifndef SRL_FUZZ_SEED_WRITER

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  check(Bytes(data, data + size));
  const Bytes built = from_recipe(data, size);
  require(strict(built), "the recipe built a malformed index box");
  check(built);
  return 0;
}

#else

#include <fstream>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s SEED_FOLDER\n", argv[0]);
    return 2;
  }
  std::vector<Bytes> seeds;
  seeds.push_back(fx::write(fx::index_box({fx::track()})));
  seeds.push_back(fx::write(fx::index_box({fx::track("soun"), fx::track("vide", "avc1"), fx::track()})));
  {
    fx::Node moov = fx::index_box({fx::track()});
    fx::entry_of(moov.kid("trak")).kids.push_back(fx::blob(sph::make_sv3d_box()));
    moov.kid("trak").kids.push_back(fx::blob(sph::make_v1_uuid_box()));
    seeds.push_back(fx::write(moov));
  }
  {
    fx::Node moov = fx::index_box({fx::track()});
    moov.form = fx::SizeForm::k64;
    moov.kid("trak").form = fx::SizeForm::kToEnd;
    fx::mdia_of(moov.kid("trak")).form = fx::SizeForm::k64;
    seeds.push_back(fx::write(moov));
  }
  seeds.push_back(fx::write(fx::index_box({fx::track("soun")})));
  Bytes cut = fx::write(fx::index_box({fx::track()}));
  cut.resize(cut.size() / 2);
  seeds.push_back(cut);
  const std::uint8_t recipe[] = {0x02, 0x00, 0x01, 0x00, 0x05, 0x13, 0x00, 0x07, 0x01, 0x06, 0x00, 0x02};
  seeds.push_back(Bytes(std::begin(recipe), std::end(recipe)));

  for (std::size_t i = 0; i < seeds.size(); ++i) {
    const std::string path = std::string(argv[1]) + "/seed-" + std::to_string(i);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(seeds[i].data()), static_cast<std::streamsize>(seeds[i].size()));
    if (!out) {
      std::fprintf(stderr, "can't write %s\n", path.c_str());
      return 1;
    }
    // The seeds pass the same checks the fuzzer applies.
    check(seeds[i]);
    const Bytes built = from_recipe(seeds[i].data(), seeds[i].size());
    require(strict(built), "the recipe built a malformed index box");
    check(built);
  }
  return 0;
}

#endif

// Fuzz target for the 360° box editor. Every input is tagged twice: as raw bytes, and as the recipe
// for a well-formed index box built from the same bytes; each outcome must pass the checks of
// spherical_checks.hpp (a known error text, false with the buffer untouched, or true with both markings
// where a reader finds them).
//
// Built with -DSRL_FUZZ_SEED_WRITER instead, it is a small program writing the seed corpus into the
// folder named by its first argument, and the inputs that once failed (hexadecimal text files, the
// further arguments) as bytes into the folder named by its second.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "spherical.hpp"
#include "spherical_checks.hpp"
#include "spherical_fixtures.hpp"

namespace {

using srl::spherical::BoxEntry;
using srl::spherical::Bytes;
namespace sph = srl::spherical;
namespace fx = srl::spherical::fixture;
namespace chk = srl::spherical::check;
using chk::Parent;

[[noreturn]] void fault(const char* what) {
  std::fprintf(stderr, "spherical fuzz: %s\n", what);
  std::abort();
}

void require(bool ok, const char* what) {
  if (!ok) fault(what);
}

void check(const Bytes& input) {
  if (const auto what = chk::tagging_fault(input)) fault(what->c_str());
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
  require(chk::strict(built), "the recipe built a malformed index box");
  check(built);
  return 0;
}

#else

#include <fstream>

// Writes `bytes` to `path`; false (with a message) when it can't.
bool write_file(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) std::fprintf(stderr, "can't write %s\n", path.c_str());
  return static_cast<bool>(out);
}

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s SEED_FOLDER REGRESSION_FOLDER [HEX_FILE...]\n", argv[0]);
    return 2;
  }
  for (int i = 3; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    if (!in && !in.eof()) {
      std::fprintf(stderr, "can't read %s\n", argv[i]);
      return 1;
    }
    std::string name = argv[i];
    name = name.substr(name.find_last_of('/') + 1);
    if (!write_file(std::string(argv[2]) + "/" + name.substr(0, name.rfind('.')), chk::from_hex(text)))
      return 1;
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
    if (!write_file(std::string(argv[1]) + "/seed-" + std::to_string(i), seeds[i])) return 1;
    // The seeds pass the same checks the fuzzer applies.
    check(seeds[i]);
    const Bytes built = from_recipe(seeds[i].data(), seeds[i].size());
    require(chk::strict(built), "the recipe built a malformed index box");
    check(built);
  }
  return 0;
}

#endif

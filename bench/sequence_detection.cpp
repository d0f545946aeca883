// Sequence detection in a folder of 100,000 frames against a bare listing of the same folder, and
// natural sorting of 100,000 names. Prints one figure a line; asserts nothing.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "shots.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kFrames = 100000;
constexpr int kRounds = 7;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

std::string be32(std::uint32_t v) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i)
    out[static_cast<std::size_t>(i)] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
  return out;
}

// The start of a real PNG: signature and image header, as every frame of a render begins.
std::string png_header(std::uint32_t w, std::uint32_t h) {
  return std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + "IHDR" + be32(w) + be32(h) +
         std::string("\x08\x06\x00\x00\x00", 5) + be32(0);
}

void write(const std::string& path, const std::string& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    std::perror(path.c_str());
    std::exit(1);
  }
  ::close(fd);
}

// A bare listing: every name read once, nothing kept.
std::size_t list_names(const std::string& folder) {
  DIR* d = ::opendir(folder.c_str());
  if (!d) std::exit(1);
  std::size_t n = 0;
  while (dirent* e = ::readdir(d)) n += e->d_name[0] != '\0';
  ::closedir(d);
  return n;
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/srl-bench-seq-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const std::string folder = tmpl;

  // Frames 1..100,000 with a few gaps, plus strays of other patterns and kinds.
  const std::string header = png_header(1920, 1080);
  char name[64];
  int written = 0;
  for (int i = 1; i <= kFrames; ++i) {
    if (i % 9973 == 0) continue;  // gaps
    std::snprintf(name, sizeof name, "/shot_%06d.png", i);
    write(folder + name, header);
    ++written;
  }
  for (const char* stray : {"/notes.txt", "/cover.png", "/thumbs_0001.jpg", "/thumbs_0002.jpg",
                            "/._shot_000001.png", "/shot_000001.png.bak"}) {
    write(folder + stray, "stray");
  }

  double listing = 1e9, detection = 1e9;
  std::size_t listed = 0;
  std::uint64_t count = 0;
  list_names(folder);  // warm the cache for both
  for (int round = 0; round < kRounds; ++round) {
    auto t = Clock::now();
    listed = list_names(folder);
    listing = std::min(listing, seconds_since(t));
    t = Clock::now();
    auto seq = srl::detect_sequence(folder);
    detection = std::min(detection, seconds_since(t));
    if (!seq) {
      std::fprintf(stderr, "detection failed: %s\n", seq.error().c_str());
      return 1;
    }
    count = seq->count;
  }
  std::printf("frames_written %d, listed %zu, detected %llu\n", written, listed,
              static_cast<unsigned long long>(count));
  std::printf("bare_listing_ms %.2f\n", listing * 1000);
  std::printf("sequence_detection_ms %.2f\n", detection * 1000);
  std::printf("sequence_detection_vs_listing %.2f\n", detection / listing);

  // Natural sorting of 100,000 names of several kinds, in random order.
  std::vector<std::string> names;
  names.reserve(kFrames);
  std::mt19937 rng(7);
  for (int i = 0; i < kFrames; ++i) {
    switch (i % 5) {
      case 0:
        std::snprintf(name, sizeof name, "shot_%06d.png", i);
        break;
      case 1:
        std::snprintf(name, sizeof name, "Take %d final v%d.mov", i % 997, i % 13);
        break;
      case 2:
        std::snprintf(name, sizeof name, "\xC3\x84rger_%d.tif", i);
        break;
      case 3:
        std::snprintf(name, sizeof name, "IMG_%04d.JPG", i % 10000);
        break;
      default:
        std::snprintf(name, sizeof name, "scene%d_shot%d.png", i % 40, i);
        break;
    }
    names.emplace_back(name);
  }
  // As a slideshow's pictures are sorted: a key per name, then a stable sort of the keys.
  double by_keys = 1e9, by_compare = 1e9;
  for (int round = 0; round < 3; ++round) {
    std::vector<std::string> work = names;
    std::shuffle(work.begin(), work.end(), rng);
    auto t = Clock::now();
    std::vector<std::pair<std::string, std::size_t>> keys;
    keys.reserve(work.size());
    for (std::size_t i = 0; i < work.size(); ++i) keys.emplace_back(srl::natural_sort_key(work[i]), i);
    std::stable_sort(keys.begin(), keys.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> sorted;
    sorted.reserve(work.size());
    for (const auto& k : keys) sorted.push_back(std::move(work[k.second]));
    by_keys = std::min(by_keys, seconds_since(t));

    work = names;
    std::shuffle(work.begin(), work.end(), rng);
    t = Clock::now();
    std::stable_sort(work.begin(), work.end(), [](const std::string& a, const std::string& b) {
      return srl::natural_compare(a, b) < 0;
    });
    by_compare = std::min(by_compare, seconds_since(t));
  }
  std::printf("natural_sort_100000_names_ms %.1f\n", by_keys * 1000);
  std::printf("natural_sort_100000_names_by_comparison_ms %.1f\n", by_compare * 1000);

  srl::remove_folder_tree(folder).ok();
  return 0;
}

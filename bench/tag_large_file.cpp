// 360° tagging of a finished file must cost the same whatever the media data: a 2 GB file (its media a
// sparse hole) against a 2 MB one with the same index box. Prints the time ratio and the bytes read.
//   bench_tag_large_file [repeats=101]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform.hpp"
#include "process.hpp"
#include "render.hpp"

namespace {

using srl::fs::path;
using Clock = std::chrono::steady_clock;

const path kBuild = SRL_BENCH_BUILD_DIR;

std::uint64_t bytes_read_so_far() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return 0;
}

std::string read_all(const path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

// The small encode's first box, then a 64-bit media box of `media` bytes left as a hole, then the rest
// of the small encode (its media and its index, which stays last).
bool make_file(const path& file, const std::string& encoded, std::uint64_t media) {
  std::uint32_t first = 0;
  for (int i = 0; i < 4; ++i) first = (first << 8) | static_cast<unsigned char>(encoded[i]);
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::string head = encoded.substr(0, first) + be32(1) + "mdat" +
                     be32(static_cast<std::uint32_t>(media >> 32)) + be32(static_cast<std::uint32_t>(media));
  std::string tail = encoded.substr(first);
  bool ok = ::pwrite(fd, head.data(), head.size(), 0) == static_cast<ssize_t>(head.size()) &&
            ::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(first + media)) ==
                static_cast<ssize_t>(tail.size());
  return ::close(fd) == 0 && ok;
}

struct Measure {
  std::vector<double> times;
  std::uint64_t bytes_read = 0;
  std::uint64_t file_size = 0;
  double median() {
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
  }
};

// One tagging of the file. After the first, each finds both markings there and writes the same box back:
// the same walk, read, truncation and write, without remaking the file in between.
void tag_once(const path& file, Measure& m) {
  std::uint64_t before = bytes_read_so_far();
  auto t = Clock::now();
  auto tagged = srl::tag_finished_file(file);
  m.times.push_back(std::chrono::duration<double>(Clock::now() - t).count());
  m.bytes_read = bytes_read_so_far() - before;
  if (!tagged) {
    std::fprintf(stderr, "tagging failed: %s\n", tagged.error().c_str());
    std::exit(1);
  }
  m.file_size = srl::fs::file_size(file);
}

}  // namespace

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::atoi(argv[1]) : 101;
  char tmpl[] = "/tmp/srl-bench-tag-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const path dir = tmpl;
  const path small = dir / "encoded.mp4";
  // A real 360° encode, its index at the end as the render leaves it.
  auto status =
      srl::run_child_status(srl::child_command(kBuild / "ffmpeg", {"-hide_banner", "-loglevel",
                                                                   "error",        "-y",
                                                                   "-f",           "lavfi",
                                                                   "-i",           "testsrc2=s=256x128:r=24",
                                                                   "-frames:v",    "48",
                                                                   "-c:v",         "libx265",
                                                                   "-preset",      "ultrafast",
                                                                   "-tag:v",       "hvc1",
                                                                   "-x265-params", "log-level=error",
                                                                   "-f",           "mp4",
                                                                   small.string()}));
  if (!status || !status->success()) {
    std::fprintf(stderr, "couldn't make the encode\n");
    return 1;
  }
  const std::string encoded = read_all(small);

  const std::uint64_t mb2 = 2ull << 20, gb2 = 2ull << 30;
  const path small_file = dir / "small.mp4", large_file = dir / "large.mp4";
  if (!make_file(small_file, encoded, mb2) || !make_file(large_file, encoded, gb2)) {
    std::fprintf(stderr, "couldn't write the files\n");
    return 1;
  }
  Measure little, large;
  // Interleaved, so the machine's changing load falls on both alike.
  for (int r = 0; r < repeats; ++r) {
    tag_once(small_file, little);
    tag_once(large_file, large);
  }
  (void)srl::remove_folder_tree(dir);

  std::printf("tag_large_file: %llu-byte file %.6f s, %llu bytes read\n",
              static_cast<unsigned long long>(little.file_size), little.median(),
              static_cast<unsigned long long>(little.bytes_read));
  std::printf("tag_large_file: %llu-byte file %.6f s, %llu bytes read\n",
              static_cast<unsigned long long>(large.file_size), large.median(),
              static_cast<unsigned long long>(large.bytes_read));
  std::printf("tag_large_file: ratio 2 GB / 2 MB %.3f (target <= 1.2)\n", large.median() / little.median());
  return 0;
}

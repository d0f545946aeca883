// Numbered image sequences: frame names, and finding a sequence in a folder or around a dropped frame.

#include <algorithm>
#include <unordered_map>

#include "shots.hpp"

namespace srl {

namespace {

// Eighteen nines still fit in 64 bits, so the digit loop in parse_frame_view can't wrap before its
// result is compared with kMaxFrameNumber.
constexpr std::size_t kMaxFrameDigits = 18;
// The page holds numbers as doubles: a larger frame number would come back from it as another one.
constexpr std::uint64_t kMaxFrameNumber = (std::uint64_t{1} << 53) - 1;
// No file name is longer than this, so more padding can only name a file that doesn't exist.
constexpr std::uint64_t kMaxPad = 255;

const char* const kNotAFrame =
    "That file isn't a numbered PNG, JPEG, TIFF or TGA image. Drop a frame like shot_0001.png, or the whole "
    "folder.";
const char* const kNoSequence =
    "No image sequence found there. Looking for PNG, JPEG, TIFF or TGA files with frame numbers.";
const char* const kOnlyOne =
    "Only one image with that name pattern was found, so there's nothing to make a video from.";

// A frame name's parts as views into the name.
struct FrameView {
  std::string_view prefix;
  std::string_view digits;
  std::string_view ext;
  std::uint64_t number = 0;
};

std::optional<FrameView> parse_frame_view(std::string_view name) {
  if (!is_picture_name(name)) return std::nullopt;  // also refuses "", ".x" and names without "."
  const std::size_t dot = name.rfind('.');
  // Walks back from the dot, so only the digit run directly before the extension is the frame
  // number: in take2_0010.png the prefix is take2_, the digits are 0010 and the number is 10.
  std::size_t first = dot;
  while (first > 0 && name[first - 1] >= '0' && name[first - 1] <= '9') --first;
  const std::size_t n = dot - first;
  if (n == 0 || n > kMaxFrameDigits) return std::nullopt;
  FrameView v{name.substr(0, first), name.substr(first, n), name.substr(dot + 1), 0};
  for (char c : v.digits) v.number = v.number * 10 + static_cast<std::uint64_t>(c - '0');
  if (v.number > kMaxFrameNumber) return std::nullopt;
  return v;
}

struct Group {
  std::string prefix;
  // The count of digits as written, leading zeros included: img_09.png and img_10.png share a
  // group, img_9.png and img_10.png don't.
  std::uint64_t pad = 0;
  std::string ext;
  std::vector<std::uint64_t> numbers;  // in listing order, repeats kept
};

// The names of one folder grouped by (prefix, pad, ext), byte for byte.
class GroupTable {
 public:
  // Copies the parts it keeps, since a FrameView only points into the caller's name. A new group
  // is made only when neither the last group nor the key lookup fits.
  void add(const FrameView& f) {
    // Neighbouring entries nearly always share their pattern, so the last group is tried first.
    if (last_ < groups_.size() && matches(groups_[last_], f)) {
      groups_[last_].numbers.push_back(f.number);
      return;
    }
    // A file name can't hold a NUL, so it keeps the parts apart: shot_0001.png gives shot_, 4 and
    // png with a NUL between them.
    key_.assign(f.prefix);
    key_ += '\0';
    key_ += std::to_string(f.digits.size());
    key_ += '\0';
    key_ += f.ext;
    // groups_.size() is the index a new group is about to get, so the push_back has to follow
    // whenever the key was added. For a known key try_emplace leaves the stored index as it is.
    auto [it, added] = index_.try_emplace(key_, groups_.size());
    if (added) groups_.push_back(Group{std::string(f.prefix), f.digits.size(), std::string(f.ext), {}});
    last_ = it->second;
    groups_[last_].numbers.push_back(f.number);
  }

  std::vector<Group>& groups() { return groups_; }

 private:
  static bool matches(const Group& g, const FrameView& f) {
    return g.pad == f.digits.size() && g.prefix == f.prefix && g.ext == f.ext;
  }

  std::vector<Group> groups_;
  // Holds positions, not pointers, because groups_ may move its elements when it grows.
  std::unordered_map<std::string, std::size_t> index_;
  std::string key_;
  // The largest size_t is below no group count, so the first add to an empty table skips the
  // shortcut instead of indexing into nothing.
  std::size_t last_ = static_cast<std::size_t>(-1);
};

// Among groups of equal size the choice is free; this one doesn't depend on the listing order.
bool larger_group(const Group& a, const Group& b) {
  // True means that a goes first, so the group with the most numbers is the minimum under this
  // order.
  if (a.numbers.size() != b.numbers.size()) return a.numbers.size() > b.numbers.size();
  if (int c = natural_compare(a.prefix, b.prefix)) return c < 0;
  // natural_compare takes Shot_ and shot_ as equal; comparing the bytes still puts them in a fixed
  // order.
  if (a.prefix != b.prefix) return a.prefix < b.prefix;
  if (a.pad != b.pad) return a.pad < b.pad;
  return a.ext < b.ext;
}

}  // namespace

std::optional<FrameName> parse_frame_name(std::string_view file_name) {
  auto v = parse_frame_view(file_name);
  if (!v) return std::nullopt;
  return FrameName{std::string(v->prefix), std::string(v->digits), v->number, std::string(v->ext)};
}

std::string frame_file_name(std::string_view prefix, std::uint64_t pad, std::uint64_t number,
                            std::string_view ext) {
  std::string digits = std::to_string(number);
  std::string out(prefix);
  const std::uint64_t width = std::min(pad, kMaxPad);
  // Zeros are added but digits are never cut: pad 4 turns 7 into 0007 and leaves 12345 as it is.
  if (digits.size() < width) out.append(static_cast<std::size_t>(width) - digits.size(), '0');
  out += digits;
  out += '.';
  out += ext;
  return out;
}

Result<SequenceInfo> detect_sequence(const fs::path& path, std::vector<std::string>* skipped) {
  fs::path folder;
  std::optional<FrameName> dropped;
  auto status = file_status(path);
  // A path whose status can't be read is handled like a file: its name must parse as a frame, and
  // the folder above it is searched.
  if (status && *status == FileKind::Folder) {
    folder = path;
  } else {
    dropped = parse_frame_name(file_name_of(path));
    if (!dropped) return fail(kNotAFrame);
    folder = folder_above(path);
  }

  GroupTable table;
  auto listed = visit_folder(folder, [&](std::string_view name) {
    if (!is_exact_text(name)) {
      // The parsed view points into a temporary string, so its result may serve for this test and
      // nothing more.
      if (skipped && parse_frame_view(lossy_text(name)))
        skipped->push_back(inexact_name_sentence(name, false));
      return;
    }
    if (auto f = parse_frame_view(name)) table.add(*f);
  });
  if (!listed) return fail("Can't read that folder: " + listed.error());
  std::vector<Group>& groups = table.groups();

  Group* chosen = nullptr;
  if (dropped) {
    for (auto& g : groups) {
      // The match is exact, letter case included: dropping shot_0001.png doesn't select a group of
      // .PNG files.
      if (g.prefix == dropped->prefix && g.pad == dropped->digits.size() && g.ext == dropped->ext)
        chosen = &g;
    }
    if (!chosen) return fail(kOnlyOne);
  } else {
    if (groups.empty()) return fail(kNoSequence);
    chosen = &*std::min_element(groups.begin(), groups.end(), larger_group);
  }

  std::uint64_t with_two = 0;
  for (const auto& g : groups) with_two += g.numbers.size() >= 2 ? 1 : 0;

  std::vector<std::uint64_t>& numbers = chosen->numbers;
  // unique removes only neighbouring repeats, so the sort must come first; front and back below
  // rely on it too.
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  if (numbers.size() < 2) return fail(kOnlyOne);

  SequenceInfo info;
  info.dir = lossy_text(folder);
  info.prefix = chosen->prefix;
  info.pad = chosen->pad;
  info.ext = chosen->ext;
  info.start = numbers.front();
  info.end = numbers.back();
  info.count = numbers.size();
  // With frames 1, 2 and 5 this is 5 - 1 + 1 - 3 = 2. Without repeats the count can't exceed the
  // span, so the subtraction stays at zero or above.
  info.missing = info.end - info.start + 1 - info.count;
  // The chosen group has passed the check for two numbers, so it is itself part of with_two and is
  // taken off: three such groups leave two others.
  info.otherSequences = with_two > 0 ? with_two - 1 : 0;

  // The names are rebuilt from the numbers. They match the listed files because pad is the digit
  // count that the whole group shares.
  const fs::path first = join_path(folder, frame_file_name(info.prefix, info.pad, info.start, info.ext));
  const fs::path last = join_path(folder, frame_file_name(info.prefix, info.pad, info.end, info.ext));
  auto first_size = picture_dimensions(first);
  if (!first_size) return fail("Couldn't read the first frame: " + first_size.error());
  info.width = first_size->width;
  info.height = first_size->height;
  // Only the first and last frames are compared. An unreadable last frame isn't an error here;
  // sizeMismatch then stays false.
  if (auto last_size = picture_dimensions(last)) {
    info.sizeMismatch = last_size->width != info.width || last_size->height != info.height;
  }

  info.firstFrame = lossy_text(first);
  info.defaultOutput = lossy_text(default_output_path(folder, info.prefix));
  info.mode = "sequence";
  info.files.clear();
  info.hold = 3.0;
  return info;
}

}  // namespace srl

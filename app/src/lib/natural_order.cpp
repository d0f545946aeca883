// Natural order of names, file names of paths, and the shots' sort keys.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "shots.hpp"

namespace srl {

namespace {

struct LowerRun {
  char32_t first;
  char32_t last;
  int stride;
  int delta;
};

struct LowerMulti {
  char32_t code;
  char32_t chars[3];
  int length;
};

#include "lowercase_table.inc"

// Up to three code points of a character's full lower case.
struct Lowered {
  char32_t chars[3];
  int length;
};

Lowered lower_case(char32_t c) {
  if (c < 0x80) return {{(c >= 'A' && c <= 'Z') ? c + 32 : c}, 1};
  for (const auto& m : kLowerMulti) {
    if (m.code == c) return {{m.chars[0], m.chars[1], m.chars[2]}, m.length};
  }
  auto it = std::upper_bound(std::begin(kLowerRuns), std::end(kLowerRuns), c,
                             [](char32_t v, const LowerRun& r) { return v < r.first; });
  if (it != std::begin(kLowerRuns)) {
    const LowerRun& r = *std::prev(it);
    if (c <= r.last && (c - r.first) % static_cast<char32_t>(r.stride) == 0) {
      return {{static_cast<char32_t>(static_cast<std::int64_t>(c) + r.delta)}, 1};
    }
  }
  return {{c}, 1};
}

// Walks UTF-8 text one scalar value at a time; a byte that starts no valid sequence reads as U+FFFD.
class Chars {
 public:
  explicit Chars(std::string_view text)
      : p_(reinterpret_cast<const unsigned char*>(text.data())), end_(p_ + text.size()) {}

  char32_t next() {
    unsigned char c = *p_;
    if (c < 0x80) {
      ++p_;
      return c;
    }
    int len = 0;
    char32_t value = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2, value = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3, value = c & 0x0F;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4, value = c & 0x07;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    }
    if (len == 0 || end_ - p_ < len) {
      ++p_;
      return 0xFFFD;
    }
    for (int i = 1; i < len; ++i) {
      unsigned char b = p_[i];
      if (b < (i == 1 ? lo : 0x80) || b > (i == 1 ? hi : 0xBF)) {
        ++p_;
        return 0xFFFD;
      }
      value = (value << 6) | (b & 0x3F);
    }
    p_ += len;
    return value;
  }

  // Bytes not yet read.
  std::ptrdiff_t left() const { return end_ - p_; }

 private:
  const unsigned char* p_;
  const unsigned char* end_;
};

// The components of a path the way file names are meant: separators collapsed, "." set aside
// except at the very start. Returns the byte ranges of the last component and of what lies before it.
struct LastComponent {
  std::string_view name;    // "" when the path has no components beyond a root
  std::string_view parent;  // the path up to the separator before name; empty when none
  bool has_parent = false;
};

LastComponent last_component(std::string_view p) {
  LastComponent out;
  std::size_t end = p.size();
  for (;;) {
    while (end > 1 && p[end - 1] == '/') --end;
    if (end == 0 || (end == 1 && p[0] == '/')) return out;  // empty, or a root alone
    std::size_t sep = p.rfind('/', end - 1);
    std::size_t start = sep == std::string_view::npos ? 0 : sep + 1;
    std::string_view name = p.substr(start, end - start);
    if (name == "." && start > 0) {
      end = start;  // a "." after a separator is no component: look at what lies before it
      continue;
    }
    out.name = name;
    out.has_parent = true;
    if (start > 0) {
      std::size_t parent_end = start;
      while (parent_end > 1 && p[parent_end - 1] == '/') --parent_end;
      out.parent = p.substr(0, parent_end);
    }
    return out;
  }
}

}  // namespace

int natural_compare(std::string_view a, std::string_view b) {
  const char* pa = a.data();
  const char* pb = b.data();
  const char* const ea = pa + a.size();
  const char* const eb = pb + b.size();
  auto is_digit = [](unsigned char c) { return static_cast<unsigned>(c - '0') < 10u; };
  auto is_continuation = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; };
  // Bytes both texts share compare equal, so the walk starts at the first difference, moved back
  // to the start of its character and of the digit run it lies in.
  {
    const std::size_t n = std::min(a.size(), b.size());
    std::size_t k = 0;
    if constexpr (std::endian::native == std::endian::little) {
      for (; k + 8 <= n; k += 8) {
        std::uint64_t wa, wb;
        std::memcpy(&wa, a.data() + k, 8);
        std::memcpy(&wb, b.data() + k, 8);
        if (wa != wb) break;
      }
    }
    while (k < n && a[k] == b[k]) ++k;
    while (k > 0 && ((k < a.size() && is_continuation(a[k])) || (k < b.size() && is_continuation(b[k])))) --k;
    while (k > 0 && is_digit(static_cast<unsigned char>(a[k - 1]))) --k;
    pa += k;
    pb += k;
  }
  for (;;) {
    if (pb == eb) return pa == ea ? 0 : 1;
    if (pa == ea) return -1;
    unsigned char ca = static_cast<unsigned char>(*pa), cb = static_cast<unsigned char>(*pb);
    if ((ca | cb) < 0x80) {
      // ASCII on both sides: digit runs, else the byte with only A-Z lowered.
      const bool da = is_digit(ca), db = is_digit(cb);
      if (da && db) {
        while (pa != ea && *pa == '0') ++pa;
        while (pb != eb && *pb == '0') ++pb;
        const char* ra = pa;
        const char* rb = pb;
        while (pa != ea && is_digit(static_cast<unsigned char>(*pa))) ++pa;
        while (pb != eb && is_digit(static_cast<unsigned char>(*pb))) ++pb;
        if (pa - ra != pb - rb) return pa - ra < pb - rb ? -1 : 1;
        for (; ra != pa; ++ra, ++rb) {
          if (*ra != *rb) return *ra < *rb ? -1 : 1;
        }
        continue;
      }
      if (ca != cb) {
        if (static_cast<unsigned>(ca - 'A') < 26u) ca += 32;
        if (static_cast<unsigned>(cb - 'A') < 26u) cb += 32;
        if (ca != cb) return ca < cb ? -1 : 1;
      }
      ++pa, ++pb;
      continue;
    }
    Chars x(std::string_view(pa, static_cast<std::size_t>(ea - pa)));
    Chars y(std::string_view(pb, static_cast<std::size_t>(eb - pb)));
    const char32_t ua = x.next(), ub = y.next();
    pa = ea - x.left();
    pb = eb - y.left();
    if (ua == ub) continue;
    Lowered la = lower_case(ua), lb = lower_case(ub);
    for (int i = 0; i < la.length || i < lb.length; ++i) {
      if (i == la.length) return -1;
      if (i == lb.length) return 1;
      if (la.chars[i] != lb.chars[i]) return la.chars[i] < lb.chars[i] ? -1 : 1;
    }
  }
}

std::string file_name_of(const fs::path& path) {
  LastComponent last = last_component(path.native());
  if (last.name.empty() || last.name == "." || last.name == "..") return "";
  return lossy_text(last.name);
}

fs::path folder_above(const fs::path& path) {
  LastComponent last = last_component(path.native());
  if (!last.has_parent) return {};
  return fs::path(std::string(last.parent));
}

std::string shot_sort_key(const SequenceInfo& shot) {
  if (shot.mode == "video") return shot.files.empty() ? std::string() : file_name_of(shot.files.front());
  return file_name_of(shot.dir) + " " + shot.prefix;
}

bool shot_before(const SequenceInfo& a, const SequenceInfo& b) {
  return natural_compare(shot_sort_key(a), shot_sort_key(b)) < 0;
}

bool path_before(const fs::path& a, const fs::path& b) {
  return natural_compare(file_name_of(a), file_name_of(b)) < 0;
}

namespace {

// Code points in an order-preserving form: 1 byte below 0x80, 2 bytes (lead 0x80-0xBF) below 0x4000,
// else 3 bytes (lead 0xC0-0xD0). No element begins with 0xFF.
void put_code(std::string& key, char32_t v) {
  if (v < 0x80) {
    key += static_cast<char>(v);
  } else if (v < 0x4000) {
    key += static_cast<char>(0x80 | (v >> 8));
    key += static_cast<char>(v & 0xFF);
  } else {
    key += static_cast<char>(0xC0 + (v >> 16));
    key += static_cast<char>((v >> 8) & 0xFF);
    key += static_cast<char>(v & 0xFF);
  }
}

constexpr bool multi_mappings_have_two_characters() {
  for (const auto& m : kLowerMulti) {
    if (m.length != 2) return false;
  }
  return true;
}
// A character that lowers to two, c1 c2, sorts after c1 whatever follows c1, so it is written as c1,
// 0xFF, c2; that needs every such mapping to have exactly two characters.
static_assert(multi_mappings_have_two_characters());

}  // namespace

std::string natural_sort_key(std::string_view text) {
  std::string key;
  key.reserve(text.size() + 8);
  Chars chars(text);
  const char* const end = text.data() + text.size();
  while (chars.left() > 0) {
    const char* p = end - chars.left();
    if (*p >= '0' && *p <= '9') {
      // A digit run meets any other character as a digit would (all digits lie between the same
      // neighbours), and another run by its length without leading zeros, then its digits.
      const char* q = p;
      while (q != end && *q == '0') ++q;
      const char* digits = q;
      while (q != end && *q >= '0' && *q <= '9') ++q;
      const auto length = static_cast<std::uint64_t>(q - digits);
      key += '0';
      int bytes = 0;
      while (bytes < 8 && (length >> (8 * bytes)) != 0) ++bytes;
      key += static_cast<char>(bytes);
      for (int i = bytes - 1; i >= 0; --i) key += static_cast<char>((length >> (8 * i)) & 0xFF);
      key.append(digits, static_cast<std::size_t>(q - digits));
      chars = Chars(std::string_view(q, static_cast<std::size_t>(end - q)));
      continue;
    }
    const Lowered lowered = lower_case(chars.next());
    put_code(key, lowered.chars[0]);
    if (lowered.length == 2) {
      key += '\xFF';
      put_code(key, lowered.chars[1]);
    }
  }
  return key;
}

void sort_paths(std::vector<fs::path>& paths) {
  // Each file name becomes a key once; keys compare byte for byte in natural order.
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i)
    keys.emplace_back(natural_sort_key(file_name_of(paths[i])), i);
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<fs::path> sorted;
  sorted.reserve(paths.size());
  for (const auto& k : keys) sorted.push_back(std::move(paths[k.second]));
  paths = std::move(sorted);
}

}  // namespace srl

// Reading a render request from the page.
#include "render_options.hpp"

#include <optional>

namespace srl {

namespace {

// An empty array passes here and is refused only when the render starts. The first element that
// doesn't read ends the loop, and its error is handed on unchanged.
Result<std::vector<SequenceInfo>> read_cells(const Json& value) {
  if (!value.is_array()) return invalid_type(value, "a sequence");
  std::vector<SequenceInfo> cells;
  cells.reserve(value.size());
  for (const auto& element : value) {
    auto cell = sequence_info_from_json(element);
    if (!cell) return std::move(cell).take_error();
    cells.push_back(std::move(*cell));
  }
  return cells;
}

Result<std::optional<std::string>> read_optional_text(const Json& value) {
  if (value.is_null()) return std::optional<std::string>();
  auto text = read_text(value);
  if (!text) return std::move(text).take_error();
  return std::optional<std::string>(std::move(*text));
}

// Reads one field by its position in declaration order; the error is the reader's own.
Result<void> read_field(RenderOptions& o, std::size_t field, const Json& value) {
  // The target is written only after a successful read, so a failed field keeps its default. The
  // generic parameters let one lambda serve numbers, text, flags and the cell list.
  auto store = [](auto& target, auto result) -> Result<void> {
    if (!result) return std::move(result).take_error();
    target = std::move(*result);
    return {};
  };
  switch (field) {
    case 0:
      return store(o.cells, read_cells(value));
    case 1:
      return store(o.fpsNum, read_u32(value));
    case 2:
      return store(o.fpsDen, read_u32(value));
    case 3:
      return store(o.crf, read_u8(value));
    case 4:
      return store(o.outWidth, read_u32(value));
    case 5:
      return store(o.outHeight, read_u32(value));
    case 6:
      return store(o.output, read_text(value));
    case 7:
      return store(o.audio, read_optional_text(value));
    case 8:
      return store(o.retime, read_bool(value));
    // Takes every number from 9 up, so callers must keep `field` below kFieldCount.
    default:
      return store(o.spherical, read_bool(value));
  }
}

// The order must match the case numbers in read_field, with the required fields first: an entry's
// index is its field number and its place in the array form.
constexpr const char* kKeys[] = {"cells",     "fpsNum", "fpsDen", "crf",    "outWidth",
                                 "outHeight", "output", "audio",  "retime", "spherical"};
constexpr std::size_t kFieldCount = 10;
constexpr std::size_t kRequiredCount = 7;  // `cells` to `output`
constexpr std::size_t kArrayMinimum = 8;   // `audio` must stand in the array form, null or not

}  // namespace

Result<RenderOptions> render_options_from_json(const Json& value) {
  RenderOptions o;
  if (value.is_object()) {
    bool seen[kFieldCount] = {};
    for (const auto& [key, field_value] : value.items()) {
      // A key that matches no entry falls out of this loop and is ignored.
      for (std::size_t f = 0; f < kFieldCount; ++f) {
        if (key != kKeys[f]) continue;
        auto read = read_field(o, f, field_value);
        if (!read) return std::move(read).take_error();
        seen[f] = true;
        break;
      }
    }
    // Names the first gap in declaration order. `audio`, `retime` and `spherical` may be absent
    // and then keep their defaults.
    for (std::size_t f = 0; f < kRequiredCount; ++f) {
      if (!seen[f]) return missing_field(kKeys[f]);
    }
    return o;
  }
  if (value.is_array()) {
    const std::size_t size = value.size();
    for (std::size_t f = 0; f < kFieldCount; ++f) {
      // With 7 elements, f = 7 is below 8 and fails; with 8, `audio` is read and the loop stops at
      // f = 8, leaving both flags false.
      if (f >= size) {
        if (f < kArrayMinimum) return invalid_length(size, "struct RenderOptions with 10 elements");
        break;
      }
      auto read = read_field(o, f, value[f]);
      if (!read) return std::move(read).take_error();
    }
    // Checked last, so a bad value among the first ten is reported before the excess length.
    if (size > kFieldCount) return invalid_length(size, "fewer elements in array");
    return o;
  }
  return invalid_type(value, "struct RenderOptions");
}

}  // namespace srl

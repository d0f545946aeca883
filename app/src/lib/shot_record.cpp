/*
 * Converts a SequenceInfo to JSON and back, driven by one table of fields that holds a key, a
 * reader and a writer for each. The writer walks the table in order and produces an object.
 * Reading accepts that object, matched by key, or an array, matched by position. Both readers
 * start from a record of defaults, overwrite what the input gives, stop at the first value that
 * doesn't convert, and refuse input that lacks one of the leading required fields. The table's
 * order is therefore part of the format.
 */
#include "shot_record.hpp"

#include <array>
#include <string_view>

namespace srl {

namespace {

// One field of the record: its key, whether the reader insists on it, how to read and write it.
struct Field {
  std::string_view key;
  bool required;
  // Plain function pointers: the lambdas that SRL_FIELD makes capture nothing, so they convert to
  // these.
  Result<void> (*read)(const Json& value, SequenceInfo& into);
  void (*write)(const SequenceInfo& from, std::string& out);
};

// Assigns only on success; on failure the target keeps its value and the reader's error is passed
// on.
template <class T>
Result<void> store(Result<T> value, T& into) {
  if (!value) return std::move(value).take_error();
  into = std::move(*value);
  return {};
}

void put_text(std::string& out, const std::string& text) { json_append_string(out, text); }
// The 32-bit fields are written through this too, widened without loss.
void put_uint(std::string& out, std::uint64_t v) { out += std::to_string(v); }
void put_bool(std::string& out, bool v) { out += v ? "true" : "false"; }
void put_list(std::string& out, const std::vector<std::string>& list) {
  out += '[';
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out += ',';
    json_append_string(out, list[i]);
  }
  out += ']';
}

// clang-format off
#define SRL_FIELD(name, required, reader, writer)                                            \
  Field{#name, required,                                                                     \
        [](const Json& v, SequenceInfo& s) { return store(reader(v), s.name); },             \
        [](const SequenceInfo& s, std::string& out) { writer(out, s.name); }}
// clang-format on

// Declaration order: the order of the written keys and of the array form's elements.
const std::array<Field, 21> kFields = {
    SRL_FIELD(dir, true, read_text, put_text),
    SRL_FIELD(prefix, true, read_text, put_text),
    SRL_FIELD(pad, true, read_u64, put_uint),
    SRL_FIELD(ext, true, read_text, put_text),
    SRL_FIELD(start, true, read_u64, put_uint),
    SRL_FIELD(end, true, read_u64, put_uint),
    SRL_FIELD(count, true, read_u64, put_uint),
    SRL_FIELD(missing, true, read_u64, put_uint),
    SRL_FIELD(width, true, read_u32, put_uint),
    SRL_FIELD(height, true, read_u32, put_uint),
    SRL_FIELD(firstFrame, true, read_text, put_text),
    SRL_FIELD(defaultOutput, true, read_text, put_text),
    SRL_FIELD(otherSequences, true, read_u64, put_uint),
    SRL_FIELD(sizeMismatch, true, read_bool, put_bool),
    SRL_FIELD(mode, false, read_text, put_text),
    SRL_FIELD(files, false, read_text_list, put_list),
    SRL_FIELD(hold, false, read_f64, json_append_float),
    SRL_FIELD(fpsNum, false, read_u32, put_uint),
    SRL_FIELD(fpsDen, false, read_u32, put_uint),
    SRL_FIELD(duration, false, read_f64, json_append_float),
    SRL_FIELD(hasAudio, false, read_bool, put_bool),
};

#undef SRL_FIELD

// The required fields must be the first 14 entries of kFields, dir to sizeMismatch, because both
// readers check by position. A new required field belongs before mode and raises this number.
constexpr std::size_t kRequired = 14;
constexpr std::string_view kStructName = "struct SequenceInfo";
// The 21 is written out by hand and has to follow the size of kFields.
constexpr std::string_view kArrayLength = "struct SequenceInfo with 21 elements";

// A record with every defaulted field at its default; required fields are filled by the reader.
SequenceInfo defaults() {
  SequenceInfo info;
  info.mode = default_mode();
  info.files.clear();
  info.hold = 3.0;
  info.fpsNum = 0;
  info.fpsDen = 0;
  info.duration = 0.0;
  info.hasAudio = false;
  return info;
}

Result<SequenceInfo> read_object(const Json& object) {
  SequenceInfo info = defaults();
  // Starts all false; an entry turns true once its field has been read successfully.
  std::array<bool, kFields.size()> seen{};
  // nlohmann's object keeps its keys sorted, so this visits them in ascending byte order.
  for (auto it = object.begin(); it != object.end(); ++it) {
    const std::string& key = it.key();
    for (std::size_t i = 0; i < kFields.size(); ++i) {
      // A key that matches no entry falls out of this loop without an error, so unknown keys are
      // ignored.
      if (kFields[i].key != key) continue;
      auto done = kFields[i].read(it.value(), info);
      // With several bad values the smallest key decides the error: count is reported before dir,
      // although dir is declared first.
      if (!done) return std::move(done).take_error();
      seen[i] = true;
      break;
    }
  }
  // Runs after the values are read, so a bad value is reported before a missing field. Among
  // missing fields the first in table order is named.
  for (std::size_t i = 0; i < kRequired; ++i) {
    if (!seen[i]) return missing_field(kFields[i].key);
  }
  return info;
}

Result<SequenceInfo> read_array(const Json& array) {
  SequenceInfo info = defaults();
  const std::size_t n = array.size();
  for (std::size_t i = 0; i < kFields.size() && i < n; ++i) {
    auto done = kFields[i].read(array[i], info);
    if (!done) return std::move(done).take_error();
  }
  // Lengths from 14 to 21 are accepted, and optional fields past the end keep their defaults: 15
  // elements set mode but leave files empty. The length is checked after the values, so a short
  // array with a bad element reports the element.
  if (n < kRequired) return invalid_length(n, kArrayLength);
  if (n > kFields.size()) return invalid_length(n, "fewer elements in array");
  return info;
}

}  // namespace

std::string default_mode() { return "sequence"; }

// Writes optional fields even when they hold their defaults, and appends to out without clearing
// it, so a caller can build a larger text around the record.
void sequence_info_to_json(const SequenceInfo& info, std::string& out) {
  out += '{';
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    if (i) out += ',';
    json_append_string(out, kFields[i].key);
    out += ':';
    kFields[i].write(info, out);
  }
  out += '}';
}

Result<SequenceInfo> sequence_info_from_json(const Json& value) {
  if (value.is_object()) return read_object(value);
  if (value.is_array()) return read_array(value);
  return invalid_type(value, kStructName);
}

}  // namespace srl

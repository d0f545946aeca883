/*
 * Reads typed values out of parsed JSON and writes values back as compact text, reporting a
 * mismatch as an error Result. Text enters through json_parse, which caps the nesting; single
 * fields then go to the readers, which check the stored type before extracting it, so the
 * library's own type exceptions don't arise there. The integer readers share one range check.
 * Error texts are worded through describe_json, which renders strings and floats with the same
 * append functions the writing side offers.
 */
#include "json.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace srl {

namespace {

std::string float_text(double v) {
  std::string out;
  json_append_float(out, v);
  return out;
}

}  // namespace

std::string describe_json(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    // The parser stores non-negative integers as unsigned and negative ones as signed. Each is
    // printed from its own 64-bit type, since a signed read would show values above 2^63-1 as
    // negative.
    case Json::value_t::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Json::value_t::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Json::value_t::number_float:
      return "floating point `" + float_text(value.get<double>()) + "`";
    case Json::value_t::string: {
      std::string out = "string ";
      json_append_string(out, value.get_ref<const std::string&>());
      return out;
    }
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    // Binary and discarded values end up here.
    default:
      return "value";
  }
}

Error missing_field(std::string_view key) { return fail("missing field `" + std::string(key) + "`"); }

Error invalid_type(const Json& found, std::string_view expected) {
  return fail("invalid type: " + describe_json(found) + ", expected " + std::string(expected));
}

Error invalid_value(const Json& found, std::string_view expected) {
  return fail("invalid value: " + describe_json(found) + ", expected " + std::string(expected));
}

Error invalid_length(std::size_t length, std::string_view expected) {
  return fail("invalid length " + std::to_string(length) + ", expected " + std::string(expected));
}

Result<std::string> read_text(const Json& value) {
  if (!value.is_string()) return invalid_type(value, "a string");
  return value.get<std::string>();
}

namespace {

// Both stored integer forms are held to the same inclusive max: for u8, 255 passes and 300 gives
// "invalid value: integer `300`, expected u8". A float such as 5.0 is a wrong type, even though
// its value is whole.
Result<std::uint64_t> read_unsigned(const Json& value, std::uint64_t max, std::string_view name) {
  if (value.is_number_unsigned()) {
    auto v = value.get<std::uint64_t>();
    if (v > max) return invalid_value(value, name);
    return v;
  }
  // Signed integers: parsed "-0", or values built in code; only a negative one is out of range.
  if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    // The sign is tested first: -1 cast to unsigned would become the largest 64-bit value and pass
    // as a u64.
    if (v < 0 || static_cast<std::uint64_t>(v) > max) return invalid_value(value, name);
    return static_cast<std::uint64_t>(v);
  }
  return invalid_type(value, name);
}

}  // namespace

Result<std::uint64_t> read_u64(const Json& value) {
  return read_unsigned(value, std::numeric_limits<std::uint64_t>::max(), "u64");
}

Result<std::uint32_t> read_u32(const Json& value) {
  auto v = read_unsigned(value, std::numeric_limits<std::uint32_t>::max(), "u32");
  if (!v) return std::move(v).take_error();
  // The max passed above guarantees that this narrowing loses nothing.
  return static_cast<std::uint32_t>(*v);
}

Result<std::uint8_t> read_u8(const Json& value) {
  auto v = read_unsigned(value, std::numeric_limits<std::uint8_t>::max(), "u8");
  if (!v) return std::move(v).take_error();
  return static_cast<std::uint8_t>(*v);
}

Result<double> read_f64(const Json& value) {
  // Integers count as numbers too, so 3 is accepted and converted to 3.0.
  if (!value.is_number()) return invalid_type(value, "f64");
  return value.get<double>();
}

Result<bool> read_bool(const Json& value) {
  if (!value.is_boolean()) return invalid_type(value, "a boolean");
  return value.get<bool>();
}

Result<std::vector<std::string>> read_text_list(const Json& value) {
  if (!value.is_array()) return invalid_type(value, "a sequence");
  std::vector<std::string> out;
  out.reserve(value.size());
  for (const auto& element : value) {
    auto text = read_text(element);
    // The first bad element ends the read with its own error, and the strings gathered so far are
    // dropped.
    if (!text) return std::move(text).take_error();
    out.push_back(std::move(*text));
  }
  return out;
}

void json_append_string(std::string& out, std::string_view text) {
  // With the replace handler, invalid UTF-8 becomes U+FFFD; the default handler would throw.
  out += Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

void json_append_float(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // The shortest digits that read back to the same value, laid out as the JSON library lays out
  // numbers ("3.0", "0.001", "1e+21"); its own writer doesn't always find the shortest digits.
  char buf[32];
  // The longest result, such as a negative 17-digit number with a three-digit exponent, takes 24
  // characters, so it fits. No terminator is written; only `end` bounds the text.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  if (ec != std::errc()) {
    out += Json(value).dump();
    return;
  }
  std::string_view text(buf, static_cast<std::size_t>(end - buf));
  if (text.front() == '-') {
    out += '-';
    text.remove_prefix(1);
  }
  const std::size_t e = text.find('e');
  std::string digits(text.substr(0, e));
  if (digits.size() > 1) digits.erase(1, 1);  // the point after the first digit
  const int k = static_cast<int>(digits.size());
  // The digits are read as 0.DIGITS times 10^n: 12.5 arrives as "1.25e+01", giving digits "125", k
  // = 3 and n = 2. The copy gives atoi the terminator it needs.
  const int n = std::atoi(std::string(text.substr(e + 1)).c_str()) + 1;  // where the point goes
  constexpr int kMinExp = -4, kMaxExp = std::numeric_limits<double>::digits10;
  // Whole numbers: 1500 has digits "15" and n = 4, so two zeros and ".0" follow. Zero gives "0.0".
  if (k <= n && n <= kMaxExp) {
    out += digits;
    out.append(static_cast<std::size_t>(n - k), '0');
    out += ".0";
  } else if (0 < n && n <= kMaxExp) {
    out += digits.substr(0, static_cast<std::size_t>(n));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(n));
  } else if (kMinExp < n && n <= 0) {
    // 0.001 has n = -2, so two zeros go before its digit. At n = -4 the exponent form takes over:
    // 0.00001 becomes "1e-05".
    out += "0.";
    out.append(static_cast<std::size_t>(-n), '0');
    out += digits;
  } else {
    out += digits.substr(0, 1);
    if (k > 1) {
      out += '.';
      out += digits.substr(1);
    }
    const int exp = n - 1;
    out += exp < 0 ? "e-" : "e+";
    const int mag = exp < 0 ? -exp : exp;
    if (mag < 10) out += '0';
    out += std::to_string(mag);
  }
}

std::string json_write(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

namespace {

struct TooDeep {};

}  // namespace

Result<Json> json_parse(std::string_view text) {
  // The depth is the number of arrays and objects around the one being opened.
  const Json::parser_callback_t limit_depth = [](int depth, Json::parse_event_t event, Json&) {
    if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
        depth >= kMaxJsonDepth) {
      // Throwing stops the parse at once, whereas returning false would only discard this value
      // and read on. The outermost container has depth 0, so 128 levels pass and the 129th is
      // refused.
      throw TooDeep{};
    }
    return true;
  };
  try {
    return Json::parse(text, limit_depth);
  } catch (const Json::exception& e) {
    return fail(e.what());
  } catch (const TooDeep&) {
    return fail("recursion limit exceeded: more than " + std::to_string(kMaxJsonDepth) +
                " nested arrays and objects");
  }
}

}  // namespace srl

#pragma once
// The one JSON layer: typed field readers with the record readers' error forms, and the compact writer.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "result.hpp"

namespace srl {

// Objects keep their keys in ascending byte order (std::map), which the record readers rely on.
using Json = nlohmann::json;

// How a value is named inside an error text: "integer `5`", "string \"a\"", "map", ...
std::string describe_json(const Json& value);

Error missing_field(std::string_view key);                        // missing field `{}`
Error invalid_type(const Json& found, std::string_view expected);   // invalid type: {}, expected {}
Error invalid_value(const Json& found, std::string_view expected);  // invalid value: {}, expected {}
Error invalid_length(std::size_t length, std::string_view expected);  // invalid length {}, expected {}

// Field readers. Integers must be written without fraction or exponent; null fits none of them.
Result<std::string> read_text(const Json& value);
Result<std::uint64_t> read_u64(const Json& value);
Result<std::uint32_t> read_u32(const Json& value);
Result<std::uint8_t> read_u8(const Json& value);
Result<double> read_f64(const Json& value);
Result<bool> read_bool(const Json& value);
Result<std::vector<std::string>> read_text_list(const Json& value);

// Compact JSON (no white space); floats in their shortest round-trip form, non-finite floats as null.
std::string json_write(const Json& value);
void json_append_string(std::string& out, std::string_view text);
void json_append_float(std::string& out, double value);

// No real request nests arrays and objects deeper than this; copying a much deeper value would
// overflow the stack.
inline constexpr int kMaxJsonDepth = 128;

// Parses JSON text; the error is the parser's message, or the nesting-limit text.
Result<Json> json_parse(std::string_view text);

}  // namespace srl

#pragma once
// Clip probing through the encoder and the reading of its stream report.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform.hpp"
#include "shot_record.hpp"

namespace srl {

// Appends a video shot to `cells` or one sentence to `skipped`.
void probe_clip(std::vector<SequenceInfo>& cells, std::vector<std::string>& skipped, const fs::path& clip);

std::optional<double> parse_duration(std::string_view report);
std::optional<double> parse_rate_token(std::string_view line, std::string_view unit);
// Strict: the whole text is a decimal number, no leading space, no hex.
std::optional<double> parse_float(std::string_view text);

}  // namespace srl

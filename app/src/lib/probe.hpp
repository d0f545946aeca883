#pragma once
// Clip probing through the encoder and the reading of its stream report.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform.hpp"
#include "result.hpp"
#include "shot_record.hpp"

namespace srl {

// Appends a video shot to `cells` or one sentence to `skipped`.
void probe_clip(std::vector<SequenceInfo>& cells, std::vector<std::string>& skipped, const fs::path& clip);

// The shot a clip's stream report describes, or the reason it can't be used (without the file name).
Result<SequenceInfo> clip_from_report(const fs::path& clip, std::string_view report);

std::optional<double> parse_duration(std::string_view report);
std::optional<double> parse_rate_token(std::string_view line, std::string_view unit);
// Strict: the whole text is a decimal number, no leading space, no hex.
std::optional<double> parse_float(std::string_view text);

// White space trimmed from both ends (Unicode white space, the text being UTF-8).
std::string_view trim_text(std::string_view text);

}  // namespace srl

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

// One stream of an input's report: its line after "Stream #0:N...: " ("Video: h264 ...") and its side
// data entries ("displaymatrix: rotation of 90.00 degrees").
struct ReportedStream {
  std::string_view details;
  std::vector<std::string_view> side_data;
};

// What the encoder reported of its first input, read by the report's structure: the header naming the
// input's path, then its "  Duration:" line and its stream lines.
struct StreamReport {
  std::optional<std::string_view> duration_line;
  std::vector<ReportedStream> streams;
};

// Nothing when the report has no header for `input`.
std::optional<StreamReport> read_input_report(std::string_view report, const fs::path& input);

// The shot a clip's stream report describes, or the reason it can't be used (without the file name).
Result<SequenceInfo> clip_from_report(const fs::path& clip, std::string_view report);

std::optional<double> parse_duration(std::string_view report);
std::optional<double> parse_rate_token(std::string_view line, std::string_view unit);
// Strict: the whole text is a decimal number, no leading space, no hex.
std::optional<double> parse_float(std::string_view text);

// White space trimmed from both ends (Unicode white space, the text being UTF-8).
std::string_view trim_text(std::string_view text);

}  // namespace srl

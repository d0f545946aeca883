#pragma once
// One shot as the page and the native side exchange it.
#include <cstdint>
#include <string>
#include <vector>

#include "json.hpp"
#include "result.hpp"

namespace srl {

struct SequenceInfo {
  std::string dir;
  std::string prefix;
  std::uint64_t pad = 0;
  std::string ext;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint64_t count = 0;
  std::uint64_t missing = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string firstFrame;
  std::string defaultOutput;
  std::uint64_t otherSequences = 0;
  bool sizeMismatch = false;
  std::string mode = "sequence";
  std::vector<std::string> files;
  double hold = 3.0;
  std::uint32_t fpsNum = 0;
  std::uint32_t fpsDen = 0;
  double duration = 0.0;
  bool hasAudio = false;

  bool operator==(const SequenceInfo&) const = default;
};

std::string default_mode();

// Appends the record as one compact JSON object, keys in declaration order.
void sequence_info_to_json(const SequenceInfo& info, std::string& out);

Result<SequenceInfo> sequence_info_from_json(const Json& value);

}  // namespace srl

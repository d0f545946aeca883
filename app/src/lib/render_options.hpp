#pragma once
// The render request and what the worker thread takes over.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json.hpp"
#include "platform.hpp"
#include "render_state.hpp"
#include "result.hpp"
#include "shot_record.hpp"

namespace srl {

class App;

struct RenderOptions {
  std::vector<SequenceInfo> cells;
  std::uint32_t fpsNum = 0;
  std::uint32_t fpsDen = 0;
  std::uint8_t crf = 0;
  std::uint32_t outWidth = 0;
  std::uint32_t outHeight = 0;
  std::string output;
  std::optional<std::string> audio;
  bool retime = false;
  bool spherical = false;
};

Result<RenderOptions> render_options_from_json(const Json& value);

struct RenderJob {
  App* app = nullptr;
  fs::path render_folder;
  RenderOptions options;
  fs::path partial_path;
  fs::path output_path;
  // Made when the render was admitted, so that a second render to the same name is refused at once; when it
  // couldn't be made then, the job makes it before the final encode.
  std::optional<PartialFile> partial = std::nullopt;
};

}  // namespace srl

#pragma once
// A real render of shots on a worker, as the app runs it, and how it ended.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "render.hpp"
#include "render_plan.hpp"
#include "render_run.hpp"
#include "render_run_support.hpp"
#include "turned_photos.hpp"

namespace srl::test {

// How a render ended: its final event and text, and the frames it planned.
struct Outcome {
  std::string event, text;
  fs::path output;
  long planned = 0;
};

// Renders the shots at 160 x `height` and num/den frames per second into `work`/out.mp4, with the
// soundtrack when given; a render still going after two minutes ends the program (wait_for_finals).
inline Outcome render_for_real(const fs::path& work, const std::vector<SequenceInfo>& cells,
                               std::uint32_t num, std::uint32_t den, int height,
                               const std::string& soundtrack = "") {
  RecordingApp app;
  const fs::path folder = work / "render";
  fs::create_directories(folder);
  RenderOptions o;
  o.cells = cells;
  o.fpsNum = num;
  o.fpsDen = den;
  o.crf = 30;
  o.outWidth = 160;
  o.outHeight = static_cast<std::uint32_t>(height);
  if (!soundtrack.empty()) o.audio = soundtrack;
  o.output = (work / "out.mp4").string();
  admit(app.state());
  std::thread worker([&] { run_render(RenderJob{&app, folder, o, o.output + ".partial", o.output}); });
  app.wait_for_finals(1, std::chrono::seconds(120));
  worker.join();
  const auto finals = app.final_events();
  Outcome out{finals.back().name, "", o.output, static_cast<long>(total_frames(o))};
  out.text = finals.back().payload.is_string() ? finals.back().payload.get<std::string>()
                                               : finals.back().payload.dump();
  return out;
}

// Refused with a text that starts with `start` and holds each of `holds`; no video or partial file left.
inline void expect_refused(const Outcome& r, const std::string& start,
                           const std::vector<std::string>& holds) {
  ASSERT_EQ(r.event, "render-error") << r.text;
  EXPECT_THAT(r.text, ::testing::StartsWith(start));
  for (const auto& h : holds) EXPECT_THAT(r.text, ::testing::HasSubstr(h));
  EXPECT_FALSE(fs::exists(r.output));
  EXPECT_FALSE(fs::exists(r.output.string() + ".partial"));
}

// Made with every planned frame, showing these colours (frame_colours) one by one.
inline void expect_made(const Outcome& r, long frames, const std::vector<std::string>& colours, int height) {
  ASSERT_EQ(r.event, "render-done") << r.text;
  EXPECT_EQ(r.planned, frames);
  EXPECT_FALSE(fs::exists(r.output.string() + ".partial"));
  const Streams s = probe_streams(r.output);
  ASSERT_TRUE(s.ok);
  EXPECT_EQ(s.frames, frames);
  EXPECT_EQ(frame_colours(r.output, height), colours);
}

}  // namespace srl::test

#pragma once
// Real renders run on a worker as the app runs them, judged by their final event, their text and what
// they left; and what a media file or a finished video holds, as ffprobe and the encoder read it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "render.hpp"
#include "render_plan.hpp"
#include "render_run.hpp"
#include "render_run_support.hpp"
#include "turned_photos.hpp"

namespace srl::test {

// The rendered video is 160 x 90 unless a test says otherwise: frame_colours reads a 160-pixel-wide video.
constexpr int kRenderHeight = 90;

// How a render ended: its final event and text, and the frames it planned.
struct Outcome {
  std::string event, text;
  fs::path output;
  long planned = 0;
};

// Renders the shots at 160 x `height` and num/den frames per second into `work`/out.mp4, with the
// soundtrack when given; `hook` sees each event as it is sent. A render still going after two minutes ends
// the program (wait_for_finals).
inline Outcome render_for_real(const fs::path& work, const std::vector<SequenceInfo>& cells,
                               std::uint32_t num, std::uint32_t den, int height,
                               const std::string& soundtrack = "",
                               const std::function<void(const std::string&, const Json&)>& hook = {}) {
  RecordingApp app;
  app.on_event = hook;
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
inline void expect_made(const Outcome& r, long frames, const std::vector<std::string>& colours,
                        int height = kRenderHeight) {
  ASSERT_EQ(r.event, "render-done") << r.text;
  EXPECT_EQ(r.planned, frames);
  EXPECT_FALSE(fs::exists(r.output.string() + ".partial"));
  const Streams s = probe_streams(r.output);
  ASSERT_TRUE(s.ok);
  EXPECT_EQ(s.frames, frames);
  EXPECT_EQ(frame_colours(r.output, height), colours);
}

// What ffprobe says a media file lasts, as a scan reads it from its header.
inline double header_seconds(const fs::path& file) {
  const std::string out = run_shell("/usr/bin/ffprobe -v error -show_entries format=duration -of csv=p=0 " +
                                    shell_quote(file.string()) + " 2>/dev/null");
  return out.empty() ? -1 : std::stod(out);
}

// The video's sound as 16-bit mono samples at 48 kHz.
inline std::vector<std::int16_t> mono_sound(const fs::path& video) {
  const std::string bytes =
      run_shell(shell_quote(kFfmpeg.string()) + " -v error -i " + shell_quote(video.string()) +
                " -map 0:a -ac 1 -ar 48000 -f s16le - 2>/dev/null");
  std::vector<std::int16_t> out;
  for (std::size_t k = 0; k + 1 < bytes.size(); k += 2) {
    out.push_back(static_cast<std::int16_t>(static_cast<unsigned char>(bytes[k]) |
                                            (static_cast<unsigned char>(bytes[k + 1]) << 8)));
  }
  return out;
}

// When the sound last rises above a murmur, in seconds from the start; -1 when it never does.
inline double last_sound(const fs::path& video) {
  const auto samples = mono_sound(video);
  double last = -1;
  for (std::size_t k = 0; k < samples.size(); ++k) {
    if (samples[k] > 1000 || samples[k] < -1000) last = static_cast<double>(k) / 48000.0;
  }
  return last;
}

// Keeps the file's first `percent` of bytes.
inline bool cut_to(const fs::path& file, std::size_t percent) {
  const std::string bytes = read_bytes(file);
  write_bytes(file, bytes.substr(0, bytes.size() * percent / 100));
  return !bytes.empty();
}

// The frequency of a tone in 48 kHz samples between two times, from its zero crossings.
inline double tone_at(const std::vector<std::int16_t>& samples, double from, double to) {
  const auto a = static_cast<std::size_t>(from * 48000), b = static_cast<std::size_t>(to * 48000);
  if (b > samples.size() || a + 1 >= b) return 0;
  int crossings = 0;
  for (std::size_t i = a + 1; i < b; ++i) crossings += (samples[i - 1] < 0) != (samples[i] < 0);
  return crossings / 2.0 / (to - from);
}

// Where the tone first rises above 660 Hz after `from`, in steps of 5 ms; -1 where it never does.
inline double change_at(const std::vector<std::int16_t>& samples, double from = 0.5) {
  for (double t = from; t + 0.02 < static_cast<double>(samples.size()) / 48000; t += 0.005) {
    if (tone_at(samples, t, t + 0.02) > 660) return t;
  }
  return -1;
}

// The encoder runs of a render through the harness, counted by a wrapped encoder; its final event.
struct Counted {
  std::size_t runs = 0;
  Json final;
};

inline Counted counted_render(const fs::path& work, const std::vector<SequenceInfo>& cells, std::uint32_t fps,
                              const std::string& also = "") {
  const fs::path run = work / "run", calls = work / "calls.txt";
  if (!fs::exists(run)) copy_harness_for_others(run);
  fs::remove_all(work / "bin");
  const fs::path harness =
      harness_with_wrapped_encoder(run, work / "bin", "echo run >> " + shell_quote(calls.string()) + also);
  fs::remove(calls);
  HarnessSession session(harness, work);
  std::string opts = opts_json(cells, work / "out.mp4", 64, 36);
  const std::string rate = "\"fpsNum\":24";
  // The project's rate follows the shots' own.
  opts.replace(opts.rfind(rate), rate.size(), "\"fpsNum\":" + std::to_string(fps));
  session.send(start_line(opts));
  Counted c;
  c.final = session.until(is_final_line, "the render's end", std::chrono::seconds(90));
  EXPECT_EQ(session.finish(), 0);
  std::istringstream lines(read_bytes(calls));
  for (std::string line; std::getline(lines, line);) ++c.runs;
  fs::remove(work / "out.mp4");
  return c;
}

// Renders at 160 x 90 in a scratch folder of its own.
class RenderFixture : public ::testing::Test {
 protected:
  fs::path path(const std::string& name) const { return work_ / name; }

  Outcome render(const std::vector<SequenceInfo>& cells, std::uint32_t fps_num,
                 const std::string& soundtrack = "", std::uint32_t fps_den = 1,
                 const std::function<void(const std::string&, const Json&)>& hook = {}) {
    return render_for_real(work_.path(), cells, fps_num, fps_den, kRenderHeight, soundtrack, hook);
  }
  static void expect_refused(const Outcome& r, const std::string& start,
                             const std::vector<std::string>& holds) {
    test::expect_refused(r, start, holds);
  }
  static void expect_made(const Outcome& r, long frames, const std::vector<std::string>& colours) {
    test::expect_made(r, frames, colours);
  }

  TempDir work_;
};

}  // namespace srl::test

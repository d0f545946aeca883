#pragma once
// Helpers shared by the encoder's argument list and its filter graph.
#include <cstdint>
#include <map>
#include <string>

#include "render.hpp"
#include "render_options.hpp"

namespace srl {

enum class AudioMode { Soundtrack, ClipSound, Silent };

// A soundtrack wins; else clips with sound keep it and the other shots get silence; else no sound.
AudioMode audio_mode(const RenderOptions& options);

// Halves away from zero; below 1 and not-a-number give 1; at or above 2^64 the largest count.
std::uint64_t round_to_count(double x);

// The output size raised to even. Kept in 64 bits so the largest 32-bit size cannot wrap to 0.
std::uint64_t even_size(std::uint32_t x);

// "num/den", the rate as the encoder reads it.
std::string rate_text(std::uint32_t num, std::uint32_t den);

// Fixed-point with the given digits after the point, correctly rounded, whatever the process locale.
std::string fixed_decimals(double value, int digits);

// The filter graph text of the final encode. `turns` holds, by cell index, how a sequence's frames are
// turned upright; the encoder is told to leave every sequence as stored.
std::string build_filter_graph(const RenderOptions& options, const TurnsByCell& turns = {});
// The soundtrack's own graph, given to the encoder beside the file's; empty without a soundtrack.
std::string build_sound_graph(const RenderOptions& options, const TurnsByCell& turns = {});

// How many encoder inputs a shot takes: one, or one for each part of a sequence turned part by part.
std::size_t shot_inputs(const TurnsByCell& turns, std::size_t index);

// The sum of the shots' frame counts, added as unsigned 64-bit numbers that wrap: the video's length.
std::uint64_t total_frames(const RenderOptions& options);

}  // namespace srl

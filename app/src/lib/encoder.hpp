#pragma once
// Where the bundled encoder lies, and the per-process folders in the temporary folder.
#include <string>
#include <string_view>
#include <vector>

#include "platform.hpp"
#include "result.hpp"

namespace srl {

Result<fs::path> find_encoder();
// Whether a clip, sound or picture may be handed to the encoder as input. A pipe, socket or device
// would keep the encoder, and the command waiting for it, blocked on opening it; a path that names
// nothing may go, the encoder fails on it at once.
bool encoder_may_open(const fs::path& input);
// "stillreel-{process_tag}-{use}" where this process makes its folders.
fs::path per_process_folder(std::string_view use);
fs::path thumbnail_folder();

// What a user's file is opened as by the encoder.
enum class MediaKind { Clip, Sound, Picture };
// The demuxers that may read a file opened as `kind`, comma-separated: every reader of that kind that reads
// the one file it is given, never a playlist or list reader, which would read whatever other files or pipes
// its text names. Pictures go to the image demuxer with the program's own patterns only.
const char* media_demuxers(MediaKind kind);
// Appends the options that go before "-i" and such a file: local files only, read by those demuxers alone.
void add_media_options(std::vector<std::string>& args, MediaKind kind);

// Makes `folder` (named by `what` in the refusal) usable by this user alone: a real folder of its own, mode
// 0700. `fresh` asks for a folder made now, an own one already there removed first. A system failure is
// reported after `failure_lead`.
Result<void> claim_private_folder(const fs::path& folder, const std::string& what, bool fresh,
                                  const std::string& failure_lead);

}  // namespace srl

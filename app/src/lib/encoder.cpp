#include "encoder.hpp"

namespace srl {

Result<fs::path> find_encoder() {
  auto exe = executable_path();
  if (!exe) return std::move(exe).take_error();
  const fs::path& path = *exe;
  if (!path.has_parent_path() || path.parent_path() == path) return fail("Can't locate app folder");
  fs::path encoder = join_path(path.parent_path(), "ffmpeg");
  // Only presence is checked here; whether it can run shows when a caller starts it.
  if (!file_status(encoder))
    return fail("The bundled video encoder is missing (" + lossy_text(encoder) + ").");
  return encoder;
}

bool encoder_may_open(const fs::path& input) {
  auto kind = file_status(input);
  return !kind || *kind == FileKind::File;
}

const char* media_demuxers(MediaKind kind) {
  // Clips: mp4 m4v mov, avi, mkv webm. Sounds: those and wav mp3 m4a aac aif aiff flac ogg opus. Pictures:
  // png jpg jpeg tif tiff by content, tga (and numbered patterns) by the image demuxer.
  switch (kind) {
    case MediaKind::Clip:
      return "mov,mp4,m4a,3gp,3g2,mj2,avi,matroska,webm";
    case MediaKind::Sound:
      return "mov,mp4,m4a,3gp,3g2,mj2,avi,matroska,webm,wav,mp3,aac,aiff,flac,ogg";
    case MediaKind::Picture:
      return "image2,png_pipe,apng,jpeg_pipe,tiff_pipe";
  }
  return "";
}

void add_media_options(std::vector<std::string>& args, MediaKind kind) {
  args.insert(args.end(), {"-protocol_whitelist", "file", "-format_whitelist", media_demuxers(kind)});
}

fs::path thumbnail_folder() {
  return join_path(private_temp_parent(), "stillreel-" + std::to_string(process_id()) + "-thumbs");
}

// The names are easy to guess and the temporary folder is shared: someone else may hold the name first,
// with a folder, a file or a link. Such a name is refused, never written through or into.
Result<void> claim_private_folder(const fs::path& folder, const std::string& what, bool fresh,
                                  const std::string& failure_lead) {
  auto taken = [&] { return fail("The " + what + " " + lossy_text(folder) + " belongs to someone else."); };
  auto system_failure = [&](const std::string& text) { return fail(failure_lead + text); };

  if (folder.has_parent_path()) {
    const fs::path parent = folder.parent_path();
    if (auto parents = create_private_folders(parent); !parents) return system_failure(parents.error());
    // Others could swap the folder for one of theirs after it is made here, and the work would go on in
    // theirs.
    if (others_can_change(parent)) {
      return system_failure(lossy_text(parent) + " can be changed by other users.");
    }
  }
  auto holder = name_holder(folder);
  if (!holder) return system_failure(holder.error());
  if (*holder == NameHolder::Other) return taken();
  if (*holder == NameHolder::OwnFolder && fresh) (void)remove_folder_tree(folder);

  if (auto made = create_private_folder(folder); !made) {
    auto now = name_holder(folder);
    if (now && *now == NameHolder::Other) return taken();
    if (fresh || !now || *now != NameHolder::OwnFolder) return system_failure(made.error());
  }
  auto own = make_folder_private(folder);
  if (!own) return system_failure(own.error());
  if (!*own) return taken();
  return {};
}

}  // namespace srl

#pragma once
// Shots and their sources: natural order, sequences, slideshows, scanning dropped paths, output names.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform.hpp"
#include "result.hpp"
#include "shot_record.hpp"

namespace srl {

// The text with the letters A to Z taken as a to z and no other character changed, as extensions compare.
std::string lower_ascii(std::string_view text);

// Natural order: ASCII digit runs compared as numbers, other characters by code point after lower-casing.
int natural_compare(std::string_view a, std::string_view b);  // <0, 0, >0
std::string file_name_of(const fs::path& path);
std::string shot_sort_key(const SequenceInfo& shot);
bool shot_before(const SequenceInfo& a, const SequenceInfo& b);
bool path_before(const fs::path& a, const fs::path& b);
// A byte text whose byte order is the natural order: comparing two keys as std::string gives the
// sign of natural_compare of their texts. For sorting many names.
std::string natural_sort_key(std::string_view text);
// Stable sort by path_before, each file name's key made once.
void sort_paths(std::vector<fs::path>& paths);
// The folder above a path's last component, as file_name_of counts components ("/a/b/" gives "/a");
// empty for a bare name, a root alone or the empty path.
fs::path folder_above(const fs::path& path);

// Extensions by file name (A-Z folded only); a name starting with "." has none.
bool is_picture_name(std::string_view file_name);
bool is_video_name(std::string_view file_name);

struct FrameName {
  std::string prefix;
  std::string digits;  // as written
  std::uint64_t number = 0;
  std::string ext;
};
// Not a frame name either when the number is past 2^53 - 1, which the page can't hold exactly.
std::optional<FrameName> parse_frame_name(std::string_view file_name);
std::string frame_file_name(std::string_view prefix, std::uint64_t pad, std::uint64_t number,
                            std::string_view ext);

// Names travel to the page as text: one that isn't valid UTF-8 would come back as another name, which may
// be another file's. A folder's entries with such names are passed over, and when `skipped` is given each
// one that would have been used gets a sentence there.
Result<SequenceInfo> detect_sequence(const fs::path& path, std::vector<std::string>* skipped = nullptr);
Result<SequenceInfo> make_slideshow(const std::vector<fs::path>& pictures);
Result<SequenceInfo> scan_picture_folder(const fs::path& folder, std::vector<std::string>* skipped = nullptr);
Result<std::vector<fs::path>> folder_pictures(const fs::path& folder,
                                              std::vector<std::string>* skipped = nullptr);
Result<std::vector<fs::path>> folder_videos(const fs::path& folder,
                                            std::vector<std::string>* skipped = nullptr);
Result<SequenceInfo> scan_paths(const std::vector<fs::path>& paths,
                                std::vector<std::string>* skipped = nullptr);

// Whether a name is valid UTF-8, so that it reaches the page and comes back unchanged.
bool is_exact_text(std::string_view bytes);
// The sentence for a file or folder whose name isn't valid UTF-8 (the name shown with U+FFFD).
std::string inexact_name_sentence(std::string_view name, bool folder);
// A path that came from the page as text may be the changed form of a name that isn't valid UTF-8: when
// one of its components holds U+FFFD and its folder has an entry whose name isn't valid UTF-8 but reads as
// that component, the path can't be told from that entry. The sentence for it then; nothing otherwise.
std::optional<std::string> inexact_path_sentence(const fs::path& path);
// The folder error, unless it begins with "No ": then the sequence error.
std::string pick_error(const std::string& sequence_error, const std::string& folder_error);
// The next picture file (status readable, a regular file, a picture name) from position on; position
// is left just behind it. Nothing at the end of the list.
std::optional<fs::path> first_picture_path(const std::vector<fs::path>& paths, std::size_t& position);

fs::path default_output_path(const fs::path& folder, std::string_view base);

struct PictureSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
// Width and height from the picture's header alone, the reader chosen by the extension: the size as the
// picture is shown, turned by its own orientation (a JPEG's Exif block, a TIFF's directory).
Result<PictureSize> picture_dimensions(const fs::path& picture);
// The encoder's filters that show a picture upright where the encoder itself would show it as stored (a
// TIFF's orientation); empty when it needs none or can't be read.
std::string upright_filter(const fs::path& picture);
// Whether the picture's format carries an orientation of its own: JPEG and TIFF.
bool may_be_turned(const fs::path& picture);
// How a JPEG or TIFF is to be turned for showing, 1 to 8 as Exif and TIFF number them; 1 (as stored) for
// other pictures and for a header that can't be read.
std::uint32_t picture_orientation(const fs::path& picture);
// How a picture's colours stand to its alpha: no alpha said, straight, or premultiplied (associated: stored
// already multiplied by it, so that over black they show as stored).
enum class PictureAlpha { None, Straight, Premultiplied };
struct FrameHeader {
  std::uint32_t orientation = 1;
  PictureAlpha alpha = PictureAlpha::None;
};
// A sequence frame's header read by its extension's reader: how the frame is turned (1 for kinds without an
// orientation and for other extensions) and its alpha, or why it can't be a picture of that kind (empty,
// another kind of picture, a damaged header, a JPEG without its picture data).
Result<FrameHeader> frame_header(const fs::path& frame);
// How the encoder reads a slideshow picture: the reader chosen by its content where that is a PNG, JPEG or
// TIFF (whatever its name), by a .tga name otherwise; the filters that turn it upright where the decoder
// doesn't; its alpha.
struct SlideshowPicture {
  std::string decoder;
  std::string upright;
  PictureAlpha alpha = PictureAlpha::None;
};
// Fails with why it can't be shown: another kind of picture named by what it is, a damaged header, a kind
// the encoder shows wrong.
Result<SlideshowPicture> slideshow_picture(const fs::path& picture);
// Its size as it is shown, read by the same reader.
Result<PictureSize> slideshow_picture_size(const fs::path& picture);
// Why the encoder can't show the picture right, when its header reads as a kind of picture the encoder shows
// black or in wrong colours, or refuses (a TIFF with JPEG compression, a tiled TIFF, ...): a sentence that
// names the kind and says how to save the picture instead. Nothing for every other picture and header.
// picture_dimensions and frame_header fail with the same sentence.
std::optional<std::string> unreadable_picture_kind(const fs::path& picture);
// The encoder's filters that show a picture stored with that orientation upright; empty for 1.
std::string turn_filters(std::uint32_t orientation);

}  // namespace srl

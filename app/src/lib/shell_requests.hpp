#pragma once
// The arguments of the shell operations the page calls (dialogs, opener), read from their JSON form,
// and the answers built for them; the toolkit side only shows what these describe.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json.hpp"
#include "result.hpp"

namespace srl {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
};

struct OpenDialogRequest {
  bool directory = false;
  bool multiple = false;
  std::vector<FileFilter> filters;
  std::optional<std::string> default_path;
  std::optional<std::string> title;
};

struct SaveDialogRequest {
  std::optional<FileFilter> filter;  // the first filter given; a save dialog offers one
  std::optional<std::string> default_path;
  std::optional<std::string> title;
};

// Absent or null keys take their defaults; a value of the wrong kind is an error naming the key.
Result<OpenDialogRequest> open_dialog_request(const Json& args);
Result<SaveDialogRequest> save_dialog_request(const Json& args);

// A glob that matches the extension in any letter case: "png" -> "*.[pP][nN][gG]".
std::string extension_pattern(std::string_view extension);

// Where a save dialog starts: the folder of the default path (empty when it names none) and its name.
struct SaveTarget {
  std::string folder;
  std::string name;
};
SaveTarget save_target(std::string_view default_path);

// Where an open dialog starts. It always shows a folder, since a path typed into one that shows none
// leads nowhere: the default path when it is a folder; a file's folder with the file selected; else the
// nearest folder above a path that is gone; else the home folder.
struct OpenStart {
  std::string folder;
  std::string file;  // empty when none is selected
};
OpenStart open_start(const std::optional<std::string>& default_path, const std::string& home);

// A dialog's answer as JSON text: null when cancelled, else one path, or the list when several were allowed.
std::string dialog_answer(const std::optional<std::vector<std::string>>& chosen, bool multiple);

// One named text argument of an operation.
Result<std::string> text_arg(const Json& args, std::string_view key);

// The folder opened when the file manager can't show the item selected: the item's parent folder.
std::string containing_folder(std::string_view path);

}  // namespace srl

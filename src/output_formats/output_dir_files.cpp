#include "output_formats/output_dir_files.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string_view>
#include <system_error>

#include "tarnvel/file_identity.h"
#include "tarnvel/utf8_path.h"

namespace tarnvel {

namespace {

// A name as the tool's messages show it (with '/' on Windows too).
std::string shown_name(const std::filesystem::path& path) {
#ifdef _WIN32
  return utf8_of_path(std::filesystem::path(path.generic_wstring()));
#else
  return utf8_of_path(path);
#endif
}

// The folder of `input` as written, made absolute and normalised by its spelling alone: a
// symlink to a folder is a folder of the archive like any other.
std::filesystem::path absolute_folder(const std::string& input) {
  return std::filesystem::absolute(path_of_utf8(input)).lexically_normal().parent_path();
}

// The deepest folder that holds every one of `folders`.
std::filesystem::path common_parent(const std::vector<std::filesystem::path>& folders) {
  std::filesystem::path common = folders.front();
  for (const std::filesystem::path& folder : folders) {
    std::filesystem::path shared;
    const auto end =
        std::mismatch(common.begin(), common.end(), folder.begin(), folder.end()).first;
    for (auto part = common.begin(); part != end; ++part) shared /= *part;
    common = shared;
  }
  return common;
}

// Where each input's file goes: the folder itself, or with --keep-folders the input's folder
// relative to the common parent of all the inputs' folders.
std::vector<std::filesystem::path> target_directories(const std::vector<std::string>& inputs,
                                                      const std::filesystem::path& directory,
                                                      bool keep_folders) {
  std::vector<std::filesystem::path> directories(inputs.size(), directory);
  if (!keep_folders || inputs.empty()) return directories;
  std::vector<std::filesystem::path> folders;
  for (const std::string& input : inputs) folders.push_back(absolute_folder(input));
  const std::filesystem::path common = common_parent(folders);
  for (std::size_t i = 0; i < folders.size(); ++i) {
    const std::filesystem::path relative = folders[i].lexically_relative(common);
    if (relative != ".") directories[i] /= relative;
  }
  return directories;
}

// Where `target` will be as the file system knows it: the deepest folder on its way that
// exists, by identity (so a symlinked or otherwise respelt folder is the folder it names), and
// the names below that folder, compared as the file system compares names (Windows ignores
// case). The file itself need not exist yet.
std::string location_key(const std::filesystem::path& target) {
  std::error_code error;
  std::filesystem::path folder = std::filesystem::absolute(target, error);
  if (error) return utf8_of_path(target.lexically_normal());  // the current folder is gone
  folder = folder.lexically_normal();
  std::filesystem::path below = folder.filename();
  folder = folder.parent_path();
  std::optional<FileIdentity> identity = identify_file(utf8_of_path(folder));
  while (!identity && folder.has_relative_path()) {
    below = folder.filename() / below;
    folder = folder.parent_path();
    identity = identify_file(utf8_of_path(folder));
  }
  std::string key = identity ? std::to_string(identity->device) + ':' +
                                   std::to_string(identity->inode_high) + ':' +
                                   std::to_string(identity->inode)
                             : utf8_of_path(folder);
  key += '/';
  key += utf8_of_path(name_for_comparison(below.lexically_normal()));
  return key;
}

}  // namespace

std::expected<std::vector<std::string>, std::string> output_dir_files(
    const std::vector<std::string>& inputs, OutputFormat format, const std::string& directory,
    bool keep_folders) {
  const std::vector<std::filesystem::path> directories =
      target_directories(inputs, path_of_utf8(directory), keep_folders);
  std::vector<std::string> files;
  std::map<std::string, std::size_t> owner_of_location;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const std::filesystem::path file =
        directories[i] / path_of_utf8(output_file_name(inputs[i], format));
    const auto [owner, inserted] = owner_of_location.try_emplace(location_key(file), i);
    if (!inserted) {
      return std::unexpected("inputs '" + inputs[owner->second] + "' and '" + inputs[i] +
                             "' would both write '" + shown_name(file) + "'");
    }
    files.push_back(utf8_of_path(file));
  }
  return files;
}

}  // namespace tarnvel

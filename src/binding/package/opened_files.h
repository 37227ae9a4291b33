#pragma once

#include <Python.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tarnvel/file_identity.h"
#include "tarnvel/run_hooks.h"

namespace tarnvel::python {

// A local file a run opened: its name as a path compares (absolute, symlinks followed, as the
// file system compares names), and its identity where the system has one. The name is what
// survives a trip to another machine; the identity holds only on this one.
struct OpenedFile {
  std::string name;
  std::optional<FileIdentity> identity;
};

// The files one run opens, recorded through the run's OpenHook as the tool's output guard
// records them. The hook is called on the run's thread and on the media library's.
class OpenedFiles {
 public:
  OpenHook hook();
  // (name bytes, (device, inode, inode_high) or None), a tuple per file, in the order opened.
  PyObject* values() const;

 private:
  void record(const OpenedSource& source);

  mutable std::mutex mutex_;
  std::vector<OpenedFile> files_;
};

// `path` as a Detection records the names of opened files, for comparing them by name.
std::string comparable_name(const std::filesystem::path& path);

// The files a values() tuple holds; nothing, with TypeError set, for anything else.
std::optional<std::vector<OpenedFile>> opened_files_of(PyObject* values);

}  // namespace tarnvel::python

/*
 * Keeps a list of the local files a run opens and carries it to Python and back. The closure from
 * `hook()` passes each opened source to `record()`, on whichever thread opened it, so one mutex
 * guards the list for writers and for `values()`. `values()` and `opened_files_of()` are inverses:
 * a name as bytes, paired with None or three integers.
 */
#include "binding/package/opened_files.h"

#include <system_error>
#include <utility>

#include "binding/python/py_ref.h"
#include "binding/python/python_values.h"
#include "tarnvel/input_reads.h"
#include "tarnvel/utf8_path.h"

namespace tarnvel::python {

namespace {

PyObject* identity_value(const std::optional<FileIdentity>& identity) {
  if (!identity) return none_value();
  return Py_BuildValue("(KKK)", static_cast<unsigned long long>(identity->device),
                       static_cast<unsigned long long>(identity->inode),
                       static_cast<unsigned long long>(identity->inode_high));
}

std::optional<OpenedFile> opened_file_of(PyObject* item) {
  PyObject* name = nullptr;
  PyObject* identity = nullptr;
  if (!PyArg_ParseTuple(item, "SO", &name, &identity)) return std::nullopt;
  // The name travels as bytes because a POSIX file name need not be valid UTF-8; the explicit size
  // keeps its length independent of any terminator.
  OpenedFile file{.name = std::string(PyBytes_AsString(name),
                                      static_cast<std::size_t>(PyBytes_Size(name))),
                  .identity = std::nullopt};
  if (identity == Py_None) return file;
  unsigned long long device = 0;
  unsigned long long inode = 0;
  unsigned long long inode_high = 0;
  if (!PyArg_ParseTuple(identity, "KKK", &device, &inode, &inode_high)) return std::nullopt;
  file.identity = FileIdentity{device, inode, inode_high};
  return file;
}

}  // namespace

std::string comparable_name(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::path resolved = std::filesystem::weakly_canonical(path, error);
  // Resolving links can fail, for instance on a directory that may not be searched; the name then
  // falls back to an absolute path tidied as text, with links left in place.
  if (error) resolved = std::filesystem::absolute(path, error).lexically_normal();
  return utf8_of_path(name_for_comparison(resolved));
}

OpenHook OpenedFiles::hook() {
  // The closure holds a bare `this`, so the object must outlive every use of the hook. It answers
  // true for every source: recording never stops a run.
  return [this](const OpenedSource& source) {
    record(source);
    return true;
  };
}

void OpenedFiles::record(const OpenedSource& source) {
  if (!source.file) return;
  // The names the source reads locally: one for a path or file: URL, none for pipe:N.
  std::vector<std::string> names;
  for (const std::string& path : input_reads(source.url).paths) {
    names.push_back(comparable_name(path_of_utf8(path)));
  }
  // A source such as pipe:0 has an identity but no path. The empty name keeps it in the list,
  // where the loop below would otherwise drop it.
  if (names.empty()) names.emplace_back();
  // Taken only after the names are resolved, so file system lookups do not hold up another
  // thread's report.
  const std::lock_guard lock(mutex_);
  for (std::string& name : names) files_.push_back({std::move(name), source.file});
}

PyObject* OpenedFiles::values() const {
  const std::lock_guard lock(mutex_);
  return build_tuple(files_.size(), [&](std::size_t k) -> PyObject* {
    const PyRef name(PyBytes_FromStringAndSize(files_[k].name.data(),
                                               static_cast<Py_ssize_t>(files_[k].name.size())));
    const PyRef identity(identity_value(files_[k].identity));
    if (!name || !identity) return nullptr;
    return PyTuple_Pack(2, name.get(), identity.get());
  });
}

std::optional<std::vector<OpenedFile>> opened_files_of(PyObject* values) {
  if (!PyTuple_Check(values)) {
    PyErr_SetString(PyExc_TypeError, "the opened files must be a tuple");
    return std::nullopt;
  }
  std::vector<OpenedFile> files;
  for (Py_ssize_t k = 0; k < PyTuple_Size(values); ++k) {
    auto file = opened_file_of(PyTuple_GetItem(values, k));
    // One malformed item discards the whole list, and the Python error set while parsing it stays
    // for the caller.
    if (!file) return std::nullopt;
    files.push_back(std::move(*file));
  }
  return files;
}

}  // namespace tarnvel::python

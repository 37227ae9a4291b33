#include "binding/python/interrupt_watch.h"

#include <atomic>
#include <csignal>

#include "binding/python/py_ref.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace tarnvel::python {

namespace {

#ifndef _WIN32
// Windows' set_wakeup_fd takes sockets alone; there the interpreter's own check of its
// signals, every few milliseconds, is what notices Ctrl+C.

// Calls signal.set_wakeup_fd(fd, warn_on_full_buffer=False); returns the previous descriptor,
// or -2 with a Python error pending.
long set_wakeup_fd(PyObject* signal_module, long fd) {
  const PyRef function(PyObject_GetAttrString(signal_module, "set_wakeup_fd"));
  const PyRef args(Py_BuildValue("(l)", fd));
  const PyRef kwargs(Py_BuildValue("{s:O}", "warn_on_full_buffer", Py_False));
  if (!function || !args || !kwargs) return -2;
  const PyRef previous(PyObject_Call(function.get(), args.get(), kwargs.get()));
  if (!previous) return -2;
  const long value = PyLong_AsLong(previous.get());
  return value == -1 && PyErr_Occurred() ? -2 : value;
}

// Whether SIGINT's handler is the interpreter's own, the one that always raises.
bool sigint_raises(PyObject* signal_module) {
  const PyRef handler(PyObject_CallMethod(signal_module, "getsignal", "i", SIGINT));
  const PyRef default_handler(PyObject_GetAttrString(signal_module, "default_int_handler"));
  return handler && default_handler && handler.get() == default_handler.get();
}

// The interpreter's own signal functions. Its built-in part is loaded at start-up, so that
// nothing is imported here; `signal` proper would import a package of Python code first.
PyObject* import_signal_functions() {
  return PyImport_ImportModule("_signal");
}

// The watch armed now, for a child forked while it is: calls arm one only on the main thread,
// one at a time. kNoWatch when none is.
constexpr long kNoWatch = -3;
std::atomic<long> armed_previous_fd{kNoWatch};
std::atomic<int> armed_read_end{-1};
std::atomic<int> armed_write_end{-1};

// os.register_at_fork's after_in_child: the forking thread is the child's main thread, and the
// call that armed the watch does not exist there.
PyObject* after_fork_in_child(PyObject* /*self*/, PyObject* /*unused*/) {
  const long previous = armed_previous_fd.exchange(kNoWatch);
  if (previous == kNoWatch) Py_RETURN_NONE;
  const PyRef signal_module(import_signal_functions());
  if (!signal_module || set_wakeup_fd(signal_module.get(), previous) == -2) PyErr_Clear();
  for (std::atomic<int>* end : {&armed_read_end, &armed_write_end}) {
    if (const int fd = end->exchange(-1); fd >= 0) ::close(fd);
  }
  Py_RETURN_NONE;
}

PyMethodDef after_fork_definition = {"after_fork_in_child", after_fork_in_child, METH_NOARGS,
                                     nullptr};
#endif

}  // namespace

InterruptWatch::InterruptWatch() {
#ifndef _WIN32
  // The pending exception, if any, belongs to the caller; the watch is only ever a bonus.
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  const PyRef signal_module(import_signal_functions());
  if (!signal_module || !install(signal_module.get())) PyErr_Clear();
  PyErr_Restore(type, value, traceback);
#endif
}

bool InterruptWatch::install(PyObject* signal_module) {
#ifndef _WIN32
  if (!sigint_raises(signal_module)) return false;
  int ends[2];
  if (::pipe(ends) != 0) return false;
  read_end_ = ends[0];
  write_end_ = ends[1];
  for (int end : ends) {
    ::fcntl(end, F_SETFD, FD_CLOEXEC);
    ::fcntl(end, F_SETFL, ::fcntl(end, F_GETFL) | O_NONBLOCK);
  }
  previous_fd_ = set_wakeup_fd(signal_module, write_end_);
  armed_ = previous_fd_ != -2;
  if (armed_) {
    armed_read_end = read_end_;
    armed_write_end = write_end_;
    armed_previous_fd = previous_fd_;
  }
  return armed_;
#else
  (void)signal_module;
  return false;
#endif
}

void InterruptWatch::take_pending_bytes() {
#ifndef _WIN32
  char bytes[64];
  for (;;) {
    const ssize_t got = ::read(read_end_, bytes, sizeof bytes);
    if (got <= 0) return;
    for (ssize_t i = 0; i < got; ++i) {
      if (static_cast<unsigned char>(bytes[i]) == SIGINT) seen_.store(true);
    }
    taken_.append(bytes, static_cast<std::size_t>(got));
  }
#endif
}

bool InterruptWatch::interrupt_seen() {
  if (!armed_) return false;
  if (seen_.load()) return true;
  const std::lock_guard lock(mutex_);
  take_pending_bytes();
  return seen_.load();
}

InterruptWatch::~InterruptWatch() {
#ifndef _WIN32
  if (armed_) {
    armed_previous_fd = kNoWatch;
    armed_read_end = -1;
    armed_write_end = -1;
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    const PyRef signal_module(import_signal_functions());
    if (!signal_module || set_wakeup_fd(signal_module.get(), previous_fd_) == -2) PyErr_Clear();
    PyErr_Restore(type, value, traceback);
    const std::lock_guard lock(mutex_);
    take_pending_bytes();
    if (previous_fd_ >= 0 && !taken_.empty()) {
      // Best effort, as the interpreter's own write is: a full descriptor drops the bytes.
      [[maybe_unused]] const ssize_t ignored =
          ::write(static_cast<int>(previous_fd_), taken_.data(), taken_.size());
    }
  }
  if (read_end_ >= 0) ::close(read_end_);
  if (write_end_ >= 0) ::close(write_end_);
#endif
}

bool restore_wakeup_in_fork_children() {
#ifndef _WIN32
  const PyRef os_module(PyImport_ImportModule("os"));
  if (!os_module) return false;
  const PyRef register_at_fork(PyObject_GetAttrString(os_module.get(), "register_at_fork"));
  if (!register_at_fork) return false;
  const PyRef function(PyCFunction_New(&after_fork_definition, nullptr));
  const PyRef args(PyTuple_New(0));
  const PyRef kwargs(Py_BuildValue("{s:O}", "after_in_child", function.get()));
  if (!function || !args || !kwargs) return false;
  const PyRef done(PyObject_Call(register_at_fork.get(), args.get(), kwargs.get()));
  return static_cast<bool>(done);
#else
  return true;
#endif
}

}  // namespace tarnvel::python

#pragma once

// The export of a module's init function. Spelled out rather than PyMODINIT_FUNC: before 3.9
// that macro leaves the function at the build's hidden default visibility, and the interpreter
// then cannot find it.
#if defined(_WIN32)
#define TARNVEL_MODULE_EXPORT __declspec(dllexport)
#else
#define TARNVEL_MODULE_EXPORT __attribute__((visibility("default")))
#endif

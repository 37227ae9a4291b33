#include "tarnvel/error_number_text.h"

#include <cerrno>
#include <system_error>

namespace tarnvel {

#ifdef _WIN32

namespace {

struct ErrorWording {
  int code;
  const char* text;
};

// The codes whose wording Windows' runtime does not share, with the GNU C library's.
constexpr ErrorWording kGnuWordings[] = {
    {EINTR, "Interrupted system call"},
    {ENOMEM, "Cannot allocate memory"},
    {EXDEV, "Invalid cross-device link"},
    {ENAMETOOLONG, "File name too long"},
    {EDEADLK, "Resource deadlock avoided"},
    {EILSEQ, "Invalid or incomplete multibyte or wide character"},
    {ETIMEDOUT, "Connection timed out"},
    {ECONNREFUSED, "Connection refused"},
    {ECONNRESET, "Connection reset by peer"},
    {ECONNABORTED, "Software caused connection abort"},
    {EHOSTUNREACH, "No route to host"},
    {ENETUNREACH, "Network is unreachable"},
    {ENETDOWN, "Network is down"},
    {EADDRINUSE, "Address already in use"},
    {EADDRNOTAVAIL, "Cannot assign requested address"},
    {EINPROGRESS, "Operation now in progress"},
    {EALREADY, "Operation already in progress"},
    {ENOTCONN, "Transport endpoint is not connected"},
    {ENOTSOCK, "Socket operation on non-socket"},
    {EPROTONOSUPPORT, "Protocol not supported"},
    {EAFNOSUPPORT, "Address family not supported by protocol"},
    {EMSGSIZE, "Message too long"},
    {ENOBUFS, "No buffer space available"},
    {EWOULDBLOCK, "Resource temporarily unavailable"},
    {ENOTSUP, "Operation not supported"},
    {ECANCELED, "Operation canceled"},
    {EOVERFLOW, "Value too large for defined data type"},
};

}  // namespace

std::string error_number_text(int errno_value) {
  for (const ErrorWording& wording : kGnuWordings) {
    if (wording.code == errno_value) return wording.text;
  }
  return std::generic_category().message(errno_value);
}

#else

std::string error_number_text(int errno_value) {
  return std::generic_category().message(errno_value);
}

#endif

}  // namespace tarnvel

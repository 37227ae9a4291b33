#include "decoder/input_options.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" {
#include <libavutil/dict.h>
}

namespace tarnvel {

namespace {

// Anything that is not a positive number of seconds fails as soon as a read has to wait.
std::int64_t microseconds(double seconds) {
  return static_cast<std::int64_t>(seconds > 0.0 ? std::clamp(seconds * 1e6, 1.0, 9.2e18) : 1.0);
}

// udp's `timeout` is a C int; the most it holds is over half an hour.
std::int64_t int_microseconds(double seconds) {
  return std::min<std::int64_t>(microseconds(seconds), 2147483647);
}

// tcp's `listen_timeout` is a C int of milliseconds, at least 1: 0 would mean no wait at all.
std::int64_t int_milliseconds(double seconds) {
  return std::clamp<std::int64_t>((microseconds(seconds) + 999) / 1000, 1, 2147483647);
}

// The library finds a protocol by the name's exact prefix up to the colon.
bool has_scheme(std::string_view input, std::string_view scheme) {
  return input.size() > scheme.size() && input.starts_with(scheme) && input[scheme.size()] == ':';
}

// Whether the query of `url` (after its '?', parameters separated by '&') names `key`.
bool query_has(std::string_view url, std::string_view key) {
  const std::size_t query = url.find('?');
  if (query == std::string_view::npos) return false;
  std::string_view rest = url.substr(query + 1);
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('&'), rest.size());
    const std::string_view parameter = rest.substr(0, end);
    if (parameter.substr(0, parameter.find('=')) == key) return true;
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  return false;
}

// Seconds as a duration option reads them, to the microsecond: "0.500000".
std::string duration_text(double seconds) {
  const std::int64_t whole = microseconds(seconds);
  std::string text = std::to_string(whole / 1000000) + ".";
  const std::string fraction = std::to_string(whole % 1000000);
  return text + std::string(6 - fraction.size(), '0') + fraction;
}

int set_text(DictionaryPtr& options, const char* key, const std::string& value) {
  AVDictionary* list = options.release();
  const int rc = av_dict_set(&list, key, value.c_str(), 0);
  options.reset(list);
  return rc;
}

int set(DictionaryPtr& options, const char* key, std::int64_t value) {
  AVDictionary* list = options.release();
  const int rc = av_dict_set_int(&list, key, value, 0);
  options.reset(list);
  return rc;
}

}  // namespace

int add_read_timeout(DictionaryPtr& options, const std::string& input, double seconds) {
  if (const int rc = set(options, "rw_timeout", microseconds(seconds)); rc < 0) return rc;
  if (has_scheme(input, "udp")) return set(options, "timeout", int_microseconds(seconds));
  if (has_scheme(input, "tcp")) return set(options, "listen_timeout", int_milliseconds(seconds));
  if (has_scheme(input, "rtp")) return set_text(options, "listen_timeout", duration_text(seconds));
  return 0;
}

std::string name_with_read_timeout(const std::string& input, double seconds) {
  if (!has_scheme(input, "rtp") || query_has(input, "timeout")) return input;
  std::string name = input;
  name += input.find('?') == std::string::npos ? '?' : '&';
  name += "timeout=" + std::to_string(microseconds(seconds));
  return name;
}

}  // namespace tarnvel

#pragma once

// Windows builds of the tests run under Wine, where no POSIX shell (nor ffmpeg) is at hand: the
// commands that make and inspect test clips are handed to the Linux side instead. A request is
// a file in the directory named by TARNVEL_COMMAND_BRIDGE; scripts/wine_command_bridge.py runs
// it with /bin/sh, its Windows paths turned into the Linux ones, and answers with the output
// and the exit status.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

namespace tarnvel::testing {

struct BridgedResult {
  int status = -1;
  std::string output;
};

namespace bridge_detail {

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A request name no other test process picks: the files are shared by all of them.
inline std::string request_name() {
  static std::mt19937_64 random{std::random_device{}()};
  return "request-" + std::to_string(random());
}

// Renames the written request to the name the bridge looks for. Wine's rename fails now and
// then for a moment (the C++ library reports every such failure as an input/output error), most
// often while several test programs share its server: it is tried again for a while before the
// request counts as lost.
inline void publish(const std::filesystem::path& written, const std::filesystem::path& request) {
  namespace fs = std::filesystem;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    std::error_code error;
    fs::rename(written, request, error);
    if (!error) return;
    // A rename that happened but reported a failure.
    std::error_code ignored;
    if (fs::exists(request, ignored) && !fs::exists(written, ignored)) return;
    if (std::chrono::steady_clock::now() > deadline)
      throw fs::filesystem_error("cannot hand a request to the command bridge", written, request,
                                 error);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace bridge_detail

// Runs `command` (POSIX shell syntax, stdout captured) on the other side and waits for it.
inline BridgedResult run_bridged(const std::string& command) {
  namespace fs = std::filesystem;
  const char* directory = std::getenv("TARNVEL_COMMAND_BRIDGE");
  if (directory == nullptr || *directory == '\0') {
    throw std::runtime_error("no shell here: set TARNVEL_COMMAND_BRIDGE to the directory of a "
                             "running scripts/wine_command_bridge.py to run: " + command);
  }
  const fs::path base = fs::path(directory) / bridge_detail::request_name();
  {
    std::ofstream request(base.string() + ".part", std::ios::binary);
    request << command;
    if (!request) throw std::runtime_error("cannot write a bridge request in " + base.string());
  }
  bridge_detail::publish(base.string() + ".part", base.string() + ".command");
  const fs::path status_file = base.string() + ".status";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
  while (!fs::exists(status_file)) {
    if (std::chrono::steady_clock::now() > deadline)
      throw std::runtime_error("the command bridge did not answer: " + command);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  BridgedResult result{std::stoi(bridge_detail::read_file(status_file)),
                       bridge_detail::read_file(base.string() + ".output")};
  std::error_code ignored;
  fs::remove(status_file, ignored);
  fs::remove(base.string() + ".output", ignored);
  return result;
}

}  // namespace tarnvel::testing

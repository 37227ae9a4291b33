#pragma once

// The saved inputs of one fuzz target (its seeds in fuzz/corpus/<target> and every finding kept
// in fuzz/regression/<target>), for the tests that replay them through the target's check.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace tarnvel::fuzz {

struct SavedInput {
  std::string name;  // relative to the repository, for failure messages
  std::vector<std::uint8_t> bytes;
};

// `test_file` is the calling test's __FILE__, which lies in tests/cpp/<module>/.
inline std::vector<SavedInput> saved_fuzz_inputs(std::string_view target,
                                                 std::string_view test_file) {
  namespace fs = std::filesystem;
  // __FILE__ is UTF-8: read as UTF-8 on every system (a narrow path on Windows would be read in
  // the ANSI code page, and a checkout under a name that is not ASCII would not be found).
  const fs::path file(std::u8string(test_file.begin(), test_file.end()));
  const fs::path root = file.parent_path().parent_path().parent_path().parent_path();
  std::vector<SavedInput> inputs;
  for (const char* kind : {"corpus", "regression"}) {
    const fs::path dir = root / "fuzz" / kind / target;
    if (!fs::is_directory(dir)) continue;
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (!entry.is_regular_file() || entry.path().filename().string().starts_with(".")) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      SavedInput input{fs::relative(entry.path(), root).generic_string(),
                       {std::istreambuf_iterator<char>(in), {}}};
      inputs.push_back(std::move(input));
    }
  }
  std::ranges::sort(inputs, {}, &SavedInput::name);
  return inputs;
}

}  // namespace tarnvel::fuzz

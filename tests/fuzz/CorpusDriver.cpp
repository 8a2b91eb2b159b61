// Runs a fuzz target once on each file of the folders and files that it is given, as libFuzzer would replay them.

#include <cstdint>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include <boost/filesystem/operations.hpp>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
// Weak, so a target may leave it out: its address is then null, which main() tests before the
// call.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

// A folder gives the regular files directly inside it, without those of its subfolders. A path
// that does not exist is returned as a file, and main() then fails to open it.
std::vector<boost::filesystem::path> inputsOf(const boost::filesystem::path& path) {
  if (!boost::filesystem::is_directory(path))
    return {path};
  std::vector<boost::filesystem::path> files;
  for (const auto& entry : boost::filesystem::directory_iterator(path))
    if (boost::filesystem::is_regular_file(entry.path()))
      files.push_back(entry.path());
  return files;
}

}  // namespace

int main(int argc, char** argv) {
  if (LLVMFuzzerInitialize)
    LLVMFuzzerInitialize(&argc, &argv);

  std::size_t count = 0;
  for (int argument = 1; argument < argc; ++argument) {
    for (const auto& file : inputsOf(argv[argument])) {
      std::ifstream stream(file.string(), std::ios::binary);
      if (!stream) {
        std::cerr << "Cannot read " << file.string() << '\n';
        return 1;
      }
      const std::string input((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
      // Written and flushed before the run, so that after a crash the last name shown is the input
      // that caused it.
      std::cout << file.filename().string() << std::endl;
      LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
      ++count;
    }
  }
  std::cout << count << " inputs" << std::endl;
  // A run without a single input counts as a failure, so an empty folder does not pass unnoticed.
  return count == 0 ? 1 : 0;
}

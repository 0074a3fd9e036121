// Replays saved fuzz inputs through a target's entry point without libFuzzer,
// so the ordinary test run catches a regression with any compiler.
//
//   replay_<target> DIR_OR_FILE...
//
// Every regular file under each directory is one input. A directory that does
// not exist counts as empty (a target may have no saved crashes), but finding
// no input at all is an error: the corpus path is wrong. A failed check in
// the entry point aborts, naming the input on standard error first.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);

namespace {

namespace fs = std::filesystem;

bool read_input(const fs::path &path, std::vector<std::uint8_t> &bytes)
{
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// Inputs in name order, so a failing run is the same every time.
bool collect(const fs::path &place, std::vector<fs::path> &inputs)
{
    std::error_code error;
    if (fs::is_regular_file(place, error)) {
        inputs.push_back(place);
        return true;
    }
    if (!fs::exists(place, error)) {
        return !error;
    }
    std::vector<fs::path> found;
    for (fs::recursive_directory_iterator it(place, error), end; !error && it != end;
         it.increment(error)) {
        if (it->is_regular_file(error)) {
            found.push_back(it->path());
        }
    }
    if (error) {
        std::fprintf(stderr, "replay: cannot list %s: %s\n", place.c_str(),
                     error.message().c_str());
        return false;
    }
    std::sort(found.begin(), found.end());
    inputs.insert(inputs.end(), found.begin(), found.end());
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; ++i) {
        if (!collect(argv[i], inputs)) {
            return 1;
        }
    }
    if (inputs.empty()) {
        std::fprintf(stderr, "replay: no input found\n");
        return 1;
    }
    std::vector<std::uint8_t> bytes;
    for (const fs::path &input : inputs) {
        if (!read_input(input, bytes)) {
            std::fprintf(stderr, "replay: cannot read %s\n", input.c_str());
            return 1;
        }
        std::fprintf(stderr, "replay: %s\n", input.c_str());
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    }
    std::printf("replayed %zu inputs\n", inputs.size());
    return 0;
}

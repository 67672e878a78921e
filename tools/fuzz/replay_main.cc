// Replays a fuzz target's seed corpus without libFuzzer, so that the test
// build (any compiler, with the sanitizers) runs every seed through the
// target's checks. Usage: <target>_replay DIRECTORY_OR_FILE...; each file is
// one input, fed once. The run fails when a target aborts or the sanitizers
// stop it, and when no input was found at all.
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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

namespace fs = std::filesystem;

// The files named, and those inside the directories named, in name order.
std::vector<fs::path> inputs_of(int argc, char **argv) {
    std::vector<fs::path> files;
    for (int i = 1; i < argc; ++i) {
        std::error_code error;
        if (!fs::is_directory(argv[i], error)) {
            files.emplace_back(argv[i]);
            continue;
        }
        std::vector<fs::path> found;
        for (const auto &entry : fs::directory_iterator(argv[i], error)) {
            if (entry.is_regular_file()) {
                found.push_back(entry.path());
            }
        }
        std::sort(found.begin(), found.end());
        files.insert(files.end(), found.begin(), found.end());
    }
    return files;
}

bool replay(const fs::path &file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        fprintf(stderr, "cannot read %s\n", file.c_str());
        return false;
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Printed first, so that the input is named when the target aborts.
    printf("replaying %s (%zu bytes)\n", file.c_str(), bytes.size());
    fflush(stdout);
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<fs::path> files = inputs_of(argc, argv);
    if (files.empty()) {
        fprintf(stderr, "usage: %s DIRECTORY_OR_FILE...: no input found\n", argv[0]);
        return 2;
    }
    for (const fs::path &file : files) {
        if (!replay(file)) {
            return 1;
        }
    }
    printf("replayed %zu inputs\n", files.size());
    return 0;
}

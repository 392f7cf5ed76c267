// Replays fuzz inputs as an ordinary test: every file in the folders named on
// the command line goes through the harness once.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

// Feeds saved inputs to a libFuzzer harness without the fuzzing engine. The harness is linked in
// from elsewhere and supplies the entry point declared here; main sets it up once if it has an
// initializer, then hands it the bytes of each regular file directly inside the given folders.
// Subfolders are not entered.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

int main(int argc, char** argv) {
    // The weak declaration leaves this address null when the harness defines no initializer, so
    // the call has to be guarded.
    if (LLVMFuzzerInitialize != nullptr) {
        LLVMFuzzerInitialize(&argc, &argv);
    }
    int replayed = 0;
    for (int i = 1; i < argc; ++i) {
        if (!std::filesystem::is_directory(argv[i])) {
            continue;
        }
        for (const auto& entry : std::filesystem::directory_iterator(argv[i])) {
            if (!entry.is_regular_file()) {
                continue;
            }
            std::ifstream in(entry.path(), std::ios::binary);
            const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
            // Printed before the call, so that after a crash the last line names the input.
            std::fprintf(stderr, "replaying %s\n", entry.path().c_str());
            LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                   bytes.size());
            ++replayed;
        }
    }
    std::fprintf(stderr, "%d inputs replayed\n", replayed);
    // A run that found no input fails, so a wrong folder cannot pass as success.
    return replayed > 0 ? 0 : 1;
}

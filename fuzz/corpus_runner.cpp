// Runs a fuzz target without libFuzzer, so that the test suite exercises it under the sanitizers on every
// build: every file of the seed folders named on the command line, every shorter prefix of each seed, and
// a fixed number of variants of each seed with a few bytes changed, inserted or cut. The variants come
// from a generator with a fixed seed, so a run is the same every time. When the target fails, the input
// it failed on is printed in hexadecimal on the error output.
//
//   fuzz_<target> [-mutations=N] <seed folder or file>...
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
// Present in the sanitizer runtimes only.
extern "C" void __sanitizer_set_death_callback(void (*callback)(void)) __attribute__((weak));

namespace {

// The input being run, for the report of a failure.
const std::vector<uint8_t>* g_current = nullptr;
const char* g_currentName = "";

void WriteText(const char* text) {
    const ssize_t ignored = write(STDERR_FILENO, text, std::strlen(text));
    (void)ignored;
}

// Async-signal-safe: only write() is used.
void ReportCurrentInput() {
    if (g_current == nullptr) {
        return;
    }
    WriteText("\nThe fuzz target failed on a variant of ");
    WriteText(g_currentName);
    WriteText(":\n");
    static const char kDigits[] = "0123456789abcdef";
    char line[3 * 32 + 2];
    size_t used = 0;
    for (size_t i = 0; i < g_current->size(); i++) {
        const uint8_t byte = (*g_current)[i];
        line[used++] = kDigits[byte >> 4];
        line[used++] = kDigits[byte & 0xF];
        line[used++] = ' ';
        if (i % 32 == 31 || i + 1 == g_current->size()) {
            line[used++] = '\n';
            line[used] = '\0';
            WriteText(line);
            used = 0;
        }
    }
}

void OnAbort(int signal) {
    ReportCurrentInput();
    ::signal(signal, SIG_DFL);
    raise(signal);
}

void Run(const std::vector<uint8_t>& input, const char* name) {
    g_current = &input;
    g_currentName = name;
    (void)LLVMFuzzerTestOneInput(input.data(), input.size());
    g_current = nullptr;
}

// One variant of the seed: one to four edits, each a byte overwritten (by a random or a boundary value),
// a bit flipped, bytes inserted or a piece cut out.
std::vector<uint8_t> Variant(const std::vector<uint8_t>& seed, std::mt19937& random) {
    static const uint8_t kBoundaries[] = {0x00, 0x01, 0x04, 0x05, 0x06, 0x08, 0x0F, 0x11, 0x29,
                                          0x2B, 0x32, 0x33, 0x3B, 0x40, 0x45, 0x60, 0x7F, 0x80,
                                          0x84, 0x86, 0x88, 0xAA, 0xDD, 0xF7, 0xFD, 0xFE, 0xFF};
    std::vector<uint8_t> out = seed;
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits; e++) {
        const size_t at = out.empty() ? 0 : random() % out.size();
        switch (random() % 5) {
        case 0:
            if (!out.empty()) {
                out[at] = static_cast<uint8_t>(random());
            }
            break;
        case 1:
            if (!out.empty()) {
                out[at] = kBoundaries[random() % sizeof kBoundaries];
            }
            break;
        case 2:
            if (!out.empty()) {
                out[at] = static_cast<uint8_t>(out[at] ^ (1u << (random() % 8)));
            }
            break;
        case 3: {
            const size_t count = 1 + random() % 8;
            std::vector<uint8_t> bytes(count);
            for (uint8_t& b : bytes) {
                b = static_cast<uint8_t>(random());
            }
            out.insert(out.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin(), bytes.end());
            break;
        }
        default:
            if (!out.empty()) {
                const size_t count = std::min<size_t>(1 + random() % 8, out.size() - at);
                out.erase(out.begin() + static_cast<std::ptrdiff_t>(at),
                          out.begin() + static_cast<std::ptrdiff_t>(at + count));
            }
            break;
        }
    }
    return out;
}

} // namespace

int main(int argc, char** argv) {
    unsigned long mutations = 1000;
    std::vector<std::filesystem::path> seeds;
    for (int i = 1; i < argc; i++) {
        const std::string argument = argv[i];
        if (argument.rfind("-mutations=", 0) == 0) {
            mutations = std::strtoul(argument.c_str() + 11, nullptr, 10);
            continue;
        }
        const std::filesystem::path path(argument);
        std::error_code error;
        if (std::filesystem::is_directory(path, error)) {
            for (const auto& entry : std::filesystem::directory_iterator(path, error)) {
                if (entry.is_regular_file()) {
                    seeds.push_back(entry.path());
                }
            }
        } else if (std::filesystem::is_regular_file(path, error)) {
            seeds.push_back(path);
        } else {
            std::fprintf(stderr, "%s: no seed file or folder %s\n", argv[0], argument.c_str());
            return 2;
        }
    }
    if (seeds.empty()) {
        std::fprintf(stderr, "%s: no seeds to run\n", argv[0]);
        return 2;
    }
    std::sort(seeds.begin(), seeds.end());
    if (__sanitizer_set_death_callback != nullptr) {
        __sanitizer_set_death_callback(ReportCurrentInput);
    }
    ::signal(SIGABRT, OnAbort);
    ::signal(SIGSEGV, OnAbort);

    std::mt19937 random(0x4B657374u);
    unsigned long inputs = 0;
    for (const std::filesystem::path& path : seeds) {
        std::ifstream file(path, std::ios::binary);
        const std::vector<uint8_t> seed((std::istreambuf_iterator<char>(file)),
                                        std::istreambuf_iterator<char>());
        const std::string name = path.filename().string();
        Run(seed, name.c_str());
        inputs++;
        for (size_t length = 0; length < seed.size(); length++) {
            const std::vector<uint8_t> prefix(seed.begin(),
                                              seed.begin() + static_cast<std::ptrdiff_t>(length));
            Run(prefix, name.c_str());
            inputs++;
        }
        for (unsigned long m = 0; m < mutations; m++) {
            Run(Variant(seed, random), name.c_str());
            inputs++;
        }
    }
    std::printf("%s: %zu seeds, %lu inputs run\n", argv[0], seeds.size(), inputs);
    return 0;
}

// Writes every libcups-built request of the cross-check table into a folder, one file each: the
// seed corpus of the IPP request fuzzer.
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "tests/tavrinDaemon/CupsCases.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);
    for (const auto& c : tavrin::test::cupsCases()) {
        std::unique_ptr<ipp_t, decltype(&ippDelete)> message(c.build(), ippDelete);
        const auto bytes = tavrin::test::writeWithCups(message.get(), c.document);
        std::string name;
        for (char ch : c.name) {
            name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '-';
        }
        std::ofstream out(folder / (name + ".ipp"), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", (folder / name).c_str());
            return 1;
        }
    }
    return 0;
}

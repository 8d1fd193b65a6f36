/*
 * Builds URF byte streams, decodes them with a plain reference decoder, reads written PDFs back
 * through QPDF, and runs the converter either in-process or as a child program, capturing its
 * standard error either way. A test typically builds a document with urfFile (often with
 * whiteLines as page data) and stores it with writeFile inside a TempDir. It then converts it with
 * convertInProcess or runProgram and compares readPdf's pages with referenceDecode's rasters.
 * Every multi-byte URF field is big-endian, written by put32 and read by get32. A TempDir deletes
 * its folder when destroyed, so results must be read before it goes out of scope.
 */
#include "tests/urftopdf/UrfFixture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <stdexcept>

#include "urftopdf/UrfConverter.h"

// Passed to posix_spawnp so the child inherits the test's current environment, including variables
// set with setenv by ScopedEnvironment.
extern char** environ;

namespace tavrin {

// gtest calls this overload when printing a status in a failed assertion. Known enumerators print
// by name; a value outside the switch falls through and prints as its integer.
void PrintTo(UrfStatus status, std::ostream* out) {
    switch (status) {
        case UrfStatus::kConverted:
            *out << "kConverted";
            return;
        case UrfStatus::kBadDocument:
            *out << "kBadDocument";
            return;
        case UrfStatus::kDocumentTooLarge:
            *out << "kDocumentTooLarge";
            return;
        case UrfStatus::kOutputFailed:
            *out << "kOutputFailed";
            return;
    }
    *out << static_cast<int>(status);
}

}  // namespace tavrin

namespace tavrin::test {

namespace {

// Most significant byte first: 0x80000000 is appended as 80 00 00 00.
void put32(Bytes& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<uint8_t>(v >> shift));
    }
}

// Big-endian inverse of put32; the caller must ensure `at + 3` is inside `in`.
uint32_t get32(const Bytes& in, size_t at) {
    return (uint32_t{in[at]} << 24) | (uint32_t{in[at + 1]} << 16) | (uint32_t{in[at + 2]} << 8) | in[at + 3];
}

std::string readText(const std::string& path) {
    Bytes bytes = readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace

// Each group is a repeat byte (lines minus one, 0..255) followed by code 0x80, which fills the
// rest of the line with white whatever the width. Height 600 gives groups of 256, 256 and 88
// lines: FF 80 FF 80 57 80. Height 0 gives no bytes. Subtracting min(left, 256) keeps the unsigned
// counter from wrapping.
Bytes whiteLines(uint32_t height) {
    Bytes data;
    for (uint32_t left = height; left > 0; left -= std::min(left, 256u)) {
        data.push_back(static_cast<uint8_t>(std::min(left, 256u) - 1));
        data.push_back(0x80);
    }
    return data;
}

// The header is the magic, then the 4-byte page count. Each page adds a 32-byte header (bpp,
// colour space, duplex, quality, 8 zero bytes, width, height, resolution, 8 zero bytes), then its
// data verbatim. Passing `count` lets a test declare a different number of pages than it supplies.
Bytes urfFile(const std::vector<UrfPage>& pages, std::optional<uint32_t> count, const std::string& magic) {
    Bytes out(magic.begin(), magic.end());
    // Pads a short magic with zeros or cuts a long one, so the count always starts at byte 8.
    out.resize(8, 0);
    put32(out, count.value_or(static_cast<uint32_t>(pages.size())));
    for (const UrfPage& page : pages) {
        out.push_back(page.bpp);
        out.push_back(page.colorSpace);
        out.push_back(0);  // duplex
        out.push_back(4);  // quality
        out.insert(out.end(), 8, 0);
        put32(out, page.width);
        put32(out, page.height);
        put32(out, page.resolution);
        out.insert(out.end(), 8, 0);
        out.insert(out.end(), page.data.begin(), page.data.end());
    }
    return out;
}

std::optional<std::vector<Raster>> referenceDecode(const Bytes& urf) {
    if (urf.size() < 12) {
        return std::nullopt;
    }
    std::vector<Raster> pages;
    size_t at = 12;
    // Read as signed: a count of 2^31 or more is negative, the loop never runs, and the result is
    // an empty vector.
    const auto count = static_cast<int32_t>(get32(urf, 8));
    for (int32_t i = 0; i < count; ++i) {
        if (at + 32 > urf.size()) {
            return std::nullopt;
        }
        Raster page;
        page.bpp = urf[at];
        page.width = get32(urf, at + 12);
        page.height = get32(urf, at + 16);
        at += 32;
        // Bytes per pixel: 1 at 8 bpp, 3 at 24 bpp.
        const size_t ps = page.bpp / 8;
        const size_t lineBytes = page.width * ps;
        Bytes line(lineBytes);
        size_t y = 0;
        // Each pass reads one line group: a repeat byte, then codes until the line is full.
        // Because this is a do-while, a page 0 rows high still consumes one group, and all of its
        // lines are dropped.
        do {
            if (at >= urf.size()) {
                return std::nullopt;
            }
            size_t copies = urf[at++] + 1u;
            size_t x = 0;
            do {
                if (at >= urf.size()) {
                    return std::nullopt;
                }
                const int code =
                    static_cast<int8_t>(urf[at++]);  // NOLINT(bugprone-signed-char-misuse): a signed count
                // 0x80 fills every byte left in the line with white (0xFF).
                if (code == -128) {
                    for (; x < lineBytes; ++x) {
                        line[x] = 0xFF;
                    }
                } else if (code >= 0) {
                    if (at + ps > urf.size()) {
                        return std::nullopt;
                    }
                    for (int n = 0; n < code + 1 && x < lineBytes; ++n, x += ps) {
                        std::copy_n(&urf[at], ps, &line[x]);
                    }
                    at += ps;
                } else {
                    // A code from -1 to -127 is followed by 1 - code literal pixels, so -2 reads
                    // three pixels (3 * ps bytes).
                    for (int n = 0; n < 1 - code && x < lineBytes; ++n, x += ps, at += ps) {
                        if (at + ps > urf.size()) {
                            return std::nullopt;
                        }
                        std::copy_n(&urf[at], ps, &line[x]);
                    }
                }
            } while (x < lineBytes);
            // `y` advances by every copy, but copies past the page height are dropped, so a final
            // group may overrun the height.
            for (; copies > 0; --copies, ++y) {
                if (y < page.height) {
                    page.pixels.insert(page.pixels.end(), line.begin(), line.end());
                }
            }
        } while (y < page.height);
        if (page.height > 0) {  // a page 0 rows high shows nothing: no page
            pages.push_back(std::move(page));
        }
    }
    return pages;
}

std::vector<PdfPage> readPdf(const std::string& path) {
    QPDF pdf;
    pdf.processFile(path.c_str());
    std::vector<PdfPage> pages;
    for (QPDFPageObjectHelper& helper : QPDFPageDocumentHelper(pdf).getAllPages()) {
        QPDFObjectHandle page = helper.getObjectHandle();
        PdfPage out;
        out.mediaBox = page.getKey("/MediaBox").unparse();
        // qpdf_dl_generalized removes generalized filters such as Flate, so `content` holds plain
        // operators.
        auto content = page.getKey("/Contents").getStreamData(qpdf_dl_generalized);
        out.content.assign(reinterpret_cast<const char*>(content->getBuffer()), content->getSize());
        QPDFObjectHandle xobjects = page.getKey("/Resources").getKey("/XObject");
        // Keys are joined with single spaces in the order getKeys returns them, which is sorted.
        for (const std::string& key : xobjects.getKeys()) {
            out.xobjects += (out.xobjects.empty() ? "" : " ") + key;
        }
        // Only the XObject named /I is examined; without it, the image fields keep their defaults.
        QPDFObjectHandle image = xobjects.getKey("/I");
        if (image.isStream()) {
            QPDFObjectHandle dict = image.getDict();
            out.colorSpace = dict.getKey("/ColorSpace").unparse();
            out.bitsPerComponent = dict.getKey("/BitsPerComponent").getIntValueAsInt();
            out.filter = dict.getKey("/Filter").unparse();
            out.hasDecodeParms = dict.hasKey("/DecodeParms");
            out.image.width = static_cast<uint32_t>(dict.getKey("/Width").getIntValue());
            out.image.height = static_cast<uint32_t>(dict.getKey("/Height").getIntValue());
            // Taken from the colour space, not from /BitsPerComponent: /DeviceGray gives 8,
            // anything else gives 24.
            out.image.bpp = out.colorSpace == "/DeviceGray" ? 8 : 24;
            auto data = image.getStreamData(qpdf_dl_generalized);
            out.image.pixels.assign(data->getBuffer(), data->getBuffer() + data->getSize());
            // The stored, still-compressed bytes are kept so tests can check the encoding itself.
            auto raw = image.getRawStreamData();
            out.rawImageData.assign(raw->getBuffer(), raw->getBuffer() + raw->getSize());
        }
        pages.push_back(std::move(out));
    }
    return pages;
}

TempDir::TempDir() {
    char pattern[] = "/tmp/urftopdf-test-XXXXXX";
    // mkdtemp rewrites the XXXXXX in `pattern` in place, so `pattern` then holds the created path.
    if (::mkdtemp(pattern) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing, even if the folder is already
    // gone.
    std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> TempDir::entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) {
        names.push_back(entry.path().filename().string());
    }
    // Sorted so that comparisons don't depend on directory order.
    std::sort(names.begin(), names.end());
    return names;
}

void writeFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that can't be opened yields empty Bytes.
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool fileExists(const std::string& path) {
    return ::access(path.c_str(), F_OK) == 0;
}

Conversion convertInProcess(const std::string& urfPath, const std::string& pdfPath, const UrfLimits& limits,
                            unsigned threads) {
    Conversion c;
    // Captures file descriptor 2; the flush sends anything still buffered in stderr into the
    // capture before it is read.
    testing::internal::CaptureStderr();
    c.result = UrfConverter(limits, threads).convert(urfPath, pdfPath);
    std::fflush(stderr);
    c.stderrText = testing::internal::GetCapturedStderr();
    return c;
}

// The child's descriptors 0 to 2 are opened by the spawn actions. Input comes from /dev/null when
// no path is given, so the child reads end-of-file instead of the test's own input. Output and
// error go to files in a private TempDir and are read after the wait, before that folder is
// removed.
ProgramRun runProgram(const std::vector<std::string>& args, const std::string& stdinPath) {
    TempDir capture;
    const std::string out = capture.file("stdout");
    const std::string err = capture.file("stderr");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, stdinPath.empty() ? "/dev/null" : stdinPath.c_str(),
                                     O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv;
    // argv must end with nullptr; the c_str pointers stay valid because `args` outlives the spawn.
    argv.reserve(args.size() + 1);
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    ProgramRun run;
    pid_t pid = 0;
    // posix_spawnp searches PATH, so tools such as gs or qpdf can be named bare. If spawning
    // fails, exitStatus stays -1.
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A death by signal maps to 128 plus the signal number, as shells report it; SIGSEGV (11)
        // gives 139.
        run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    run.stdoutText = readText(out);
    run.stderrText = readText(err);
    return run;
}

std::string filterPath() {
    return std::string(TAVRIN_BINARY_DIR) + "/urftopdf/urftopdf";
}

}  // namespace tavrin::test

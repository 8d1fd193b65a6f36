// libFuzzer target: whole URF documents through the in-process entry. Any input must convert or fail
// with an error result; never crash, leak, read outside the input or allocate what the input cannot
// justify. It runs with the release limits (UrfLimits' defaults), as the daemon does.
#include <fcntl.h>
#include <sanitizer/common_interface_defs.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "urftopdf/UrfConverter.h"

namespace {

struct Setup {
    std::string dir;
    std::string output;
    int devNull = -1;
    int savedStderr = -1;

    Setup() {
        char pattern[] = "/tmp/urftopdf-fuzz-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) {
            std::abort();
        }
        dir = pattern;
        output = dir + "/out.pdf";
        devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        // The converter's progress lines would flood the log: standard error goes to /dev/null
        // during each conversion, while sanitizer reports keep the real one.
        savedStderr = ::fcntl(2, F_DUPFD_CLOEXEC, 3);
        __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(savedStderr)));
    }
};

Setup& setup() {
    static Setup s;
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Setup& s = setup();
    int fd = ::memfd_create("urf", MFD_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    for (size_t done = 0; done < size;) {
        ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0) {
            ::close(fd);
            return 0;
        }
        done += static_cast<size_t>(n);
    }
    const std::string input = "/proc/self/fd/" + std::to_string(fd);
    ::dup2(s.devNull, 2);
    tavrin::UrfConverter().convert(input, s.output);
    ::dup2(s.savedStderr, 2);
    ::close(fd);
    ::unlink(s.output.c_str());
    return 0;
}

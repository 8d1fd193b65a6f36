/*
 * Keeps compressed image streams in a temporary file and feeds them back to QPDF on demand.
 * create() opens an unnamed file, append() writes at the end of what is spooled, and attach()
 * records a stream object's byte range and installs the spool as that stream's data provider. When
 * the document is written, provideStreamData() reads the recorded range back into QPDF's pipeline.
 * Ranges come from size() taken before and after appending. attach() uses shared_from_this, so the
 * spool must be owned by a shared_ptr, which create() ensures.
 */
#include "urftopdf/ImageSpool.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <qpdf/Pipeline.hh>
#include <system_error>
#include <vector>

namespace tavrin {

namespace {

int openUnnamed(const std::string& folder) {
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // These errors mean the file system or kernel lacks O_TMPFILE; any other failure is returned,
    // and create() then tries $TMPDIR or /tmp.
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        // A file system without O_TMPFILE: a named file, unlinked at once.
        std::string pattern = folder + "/.urftopdf-XXXXXX";
        // mkostemp rewrites the XXXXXX in place, so `pattern` then holds the real name to unlink.
        fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd >= 0) {
            ::unlink(pattern.c_str());
        }
    }
    return fd;
}

}  // namespace

std::shared_ptr<ImageSpool> ImageSpool::create(const std::string& outputPath) {
    std::string folder = ".";
    if (auto slash = outputPath.rfind('/'); slash != std::string::npos) {
        // "/out/doc.pdf" gives "/out", "/doc.pdf" gives "/", and "doc.pdf" keeps ".".
        folder = slash == 0 ? "/" : outputPath.substr(0, slash);
    }
    // The output's folder keeps the bytes on the file system that receives the document; a stream
    // such as /dev/stdout has no such folder.
    int fd = folder.compare(0, 6, "/proc/") == 0 || folder == "/dev" ? -1 : openUnnamed(folder);
    if (fd < 0) {
        const char* tmp = std::getenv("TMPDIR");
        // $TMPDIR is used only when it is an absolute path.
        fd = openUnnamed(tmp != nullptr && *tmp == '/' ? tmp : "/tmp");
    }
    if (fd < 0) {
        // errno is the one left by the last openUnnamed attempt.
        throw std::system_error(errno, std::generic_category(), "temporary file");
    }
    // The constructor is private, so make_shared cannot reach it.
    return std::shared_ptr<ImageSpool>(new ImageSpool(fd));
}

ImageSpool::~ImageSpool() {
    ::close(fd_);
}

void ImageSpool::append(const unsigned char* data, size_t size) {
    while (size > 0) {
        // pwrite at `size_` keeps appends independent of the file position; partial writes loop
        // until everything is written.
        ssize_t n = ::pwrite(fd_, data, size, static_cast<off_t>(size_));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // A write of zero bytes is reported as ENOSPC.
            throw std::system_error(n < 0 ? errno : ENOSPC, std::generic_category(), "temporary file");
        }
        data += n;
        size -= static_cast<size_t>(n);
        size_ += static_cast<std::uint64_t>(n);
    }
}

void ImageSpool::attach(QPDFObjectHandle& image, std::uint64_t offset, std::uint64_t length,
                        const std::string& filter) {
    // Attaching the same object again replaces its range.
    streams_[image.getObjGen()] = Range{offset, length};
    image.replaceStreamData(shared_from_this(), QPDFObjectHandle::newName(filter),
                            QPDFObjectHandle::newNull());
}

void ImageSpool::provideStreamData(QPDFObjGen const& og, Pipeline* pipeline) {
    auto found = streams_.find(og);
    if (found == streams_.end()) {
        throw std::system_error(EINVAL, std::generic_category(), "unknown image stream");
    }
    // The buffer is at most 256 KiB; a zero-length range skips the loop but still finishes the
    // pipeline.
    std::vector<unsigned char> buffer(std::min<std::uint64_t>(found->second.length, 256 * 1024));
    std::uint64_t offset = found->second.offset;
    std::uint64_t left = found->second.length;
    while (left > 0) {
        ssize_t n = ::pread(fd_, buffer.data(), std::min<std::uint64_t>(left, buffer.size()),
                            static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // End of file before the range is complete is reported as EIO.
            throw std::system_error(n < 0 ? errno : EIO, std::generic_category(), "temporary file");
        }
        pipeline->write(buffer.data(), static_cast<size_t>(n));
        offset += static_cast<std::uint64_t>(n);
        left -= static_cast<std::uint64_t>(n);
    }
    pipeline->finish();
}

}  // namespace tavrin

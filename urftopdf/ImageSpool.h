#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <string>

namespace tavrin {

/// The compressed image streams of a conversion, kept on disk until the document is written, so that
/// the converter's memory stays near one page whatever the page count. The bytes go to an unnamed
/// temporary file (O_TMPFILE: it never shows in a folder and vanishes with the process, however that
/// ends), in the output's folder where possible, else in $TMPDIR or /tmp. QPDFWriter reads each stream
/// back from it while it writes the document.
class ImageSpool : public QPDFObjectHandle::StreamDataProvider,
                   public std::enable_shared_from_this<ImageSpool> {
public:
    /// Makes the temporary file for output written at `outputPath`. Throws std::system_error.
    static std::shared_ptr<ImageSpool> create(const std::string& outputPath);
    ~ImageSpool() override;
    ImageSpool(const ImageSpool&) = delete;
    ImageSpool& operator=(const ImageSpool&) = delete;

    /// Bytes spooled so far: the offset of the next byte appended.
    std::uint64_t size() const { return size_; }
    /// Appends bytes. Throws std::system_error (disk full...).
    void append(const unsigned char* data, size_t size);
    /// Makes the spooled bytes [offset, offset + length) the data of the stream `image`, with
    /// `filter` as its /Filter and no decode parameters.
    void attach(QPDFObjectHandle& image, std::uint64_t offset, std::uint64_t length,
                const std::string& filter);

    /// QPDFWriter's request for a stream's bytes. Throws std::system_error when they cannot be read.
    void provideStreamData(QPDFObjGen const& og, Pipeline* pipeline) override;

private:
    explicit ImageSpool(int fd) : fd_(fd) {}

    struct Range {
        std::uint64_t offset;
        std::uint64_t length;
    };
    int fd_;
    std::uint64_t size_ = 0;
    std::map<QPDFObjGen, Range> streams_;
};

}  // namespace tavrin

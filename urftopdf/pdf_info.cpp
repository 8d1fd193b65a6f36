#include "urftopdf/pdf_info.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/QUtil.hh>
#include <random>
#include <system_error>

#include "platform/threads/ThreadPool.h"
#include "urftopdf/ConversionAborted.h"
#include "urftopdf/ImageSpool.h"
#include "urftopdf/ParallelDeflate.h"

namespace tavrin {

// The open page: its image stream, compressed into the spool from `offset` on, and the next line it
// expects.
class PageRaster {
public:
    PageRaster(platform::ThreadPool& pool, const std::shared_ptr<ImageSpool>& spool, size_t lineBytes)
        : offset(spool->size()), deflate(pool, lineBytes, [spool](const unsigned char* data, size_t size) {
              spool->append(data, size);
          }) {}
    std::uint64_t offset;
    ParallelDeflate deflate;
    uint32_t next_line = 0;
};

namespace {

constexpr const char* kPageText =
    "<<  /Type /Page  /Resources <<    /XObject << >>   >>  /MediaBox null   /Contents null >>";

std::string sixDecimals(double value) {
    return QUtil::double_to_string(value, 6, false);
}

// The image stream of a page's raster (8 bits per component), and its dictionary, without data yet.
QPDFObjectHandle newImage(QPDF& pdf, uint32_t width, uint32_t height, bool gray) {
    QPDFObjectHandle image = QPDFObjectHandle::newStream(&pdf);
    QPDFObjectHandle dict = QPDFObjectHandle::newDictionary();
    dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
    dict.replaceKey("/Width", QPDFObjectHandle::newInteger(width));
    dict.replaceKey("/Height", QPDFObjectHandle::newInteger(height));
    dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
    dict.replaceKey("/ColorSpace", QPDFObjectHandle::newName(gray ? "/DeviceGray" : "/DeviceRGB"));
    image.replaceDict(dict);
    return image;
}

// An array of four reals, in argument order.
QPDFObjectHandle makeBox(double x1, double y1, double x2, double y2) {
    QPDFObjectHandle box = QPDFObjectHandle::newArray();
    for (double value : {x1, y1, x2, y2}) {
        box.appendItem(QPDFObjectHandle::newReal(value, 6, false));
    }
    return box;
}

// Whether `path` names a stream rather than a file: a device, a pipe or a socket, directly or through
// a symbolic link, or a descriptor of this process such as /dev/stdout or /dev/fd/3.
bool isStream(const std::string& path, const std::string& dir) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        return false;
    }
    if (S_ISLNK(st.st_mode)) {
        char target[16] = {};
        if (::readlink(path.c_str(), target, sizeof target - 1) > 0 &&
            std::strncmp(target, "/proc/", 6) == 0) {
            return true;
        }
        if (::stat(path.c_str(), &st) != 0) {
            return false;
        }
    }
    if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
        return true;
    }
    char* parent = ::realpath(dir.c_str(), nullptr);
    bool inProc = parent != nullptr && std::strncmp(parent, "/proc/", 6) == 0;
    std::free(parent);
    return inProc;
}

// Writes the document to `path` so that `path` only ever holds a complete file: the bytes go to a
// new file beside it, which then replaces `path` in one rename (a symbolic link there is replaced,
// never written through). Streams (see isStream) are written in place. On failure answers false
// with errno telling why.
bool writeDocument(QPDF& pdf, const std::string& path) {
    std::string dir = ".";
    std::string base = path;
    if (auto slash = path.rfind('/'); slash != std::string::npos) {
        dir = slash == 0 ? "/" : path.substr(0, slash);
        base = path.substr(slash + 1);
    }
    if (isStream(path, dir)) {
        QPDFWriter writer(pdf);
        writer.setOutputFilename(path.c_str());
        writer.write();
        return true;
    }
    std::random_device random;
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, ".%08x", static_cast<unsigned>(random()));
        temp = dir + "/." + base + suffix;
        // O_EXCL: never through a link, never into someone else's file.
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) {
            return false;
        }
    }
    if (fd < 0) {
        return false;
    }
    FILE* file = ::fdopen(fd, "wb");
    if (file == nullptr) {
        int saved = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        errno = saved;
        return false;
    }
    bool written = false;
    int saved = 0;
    try {
        QPDFWriter writer(pdf);
        writer.setOutputFile(temp.c_str(), file, false);
        writer.write();
        written = std::fflush(file) == 0 && !std::ferror(file);
        saved = errno;
    } catch (...) {
        saved = errno;
    }
    if (std::fclose(file) != 0 && written) {
        written = false;
        saved = errno;
    }
    if (written && ::rename(temp.c_str(), path.c_str()) != 0) {
        written = false;
        saved = errno;
    }
    if (!written) {
        ::unlink(temp.c_str());
        errno = saved;
    }
    return written;
}

// Runs a step of the page's compression; its failures are fatal.
template <typename Step>
void compressing(Step step) {
    try {
        step();
    } catch (const std::system_error& e) {
        errno = e.code().value();
        ConversionAborted::outputFailed("Unable to write PDF file");
    } catch (const std::bad_alloc&) {
        ConversionAborted::die("Unable to allocate page data");
    }
}

void storeLine(pdf_info* info, uint32_t line, const unsigned char* data, size_t stored) {
    if (!info->page_data || line >= info->height || line != info->page_data->next_line) {
        return;
    }
    compressing([&] {
        ParallelDeflate& deflate = info->page_data->deflate;
        deflate.write(data, stored);
        if (stored < info->line_bytes) {
            deflate.fill(0xFF, info->line_bytes - stored);
        }
    });
    ++info->page_data->next_line;
}

// Turns the open page's raster into its image /I and its content stream; nothing without an open
// page. Lines never stored read as 0. The image data goes to the spool.
void finish_page(pdf_info* info) {
    if (!info->page_data) {
        return;
    }
    PageRaster& raster = *info->page_data;
    uint32_t missing = info->height - raster.next_line;
    if (missing > 0) {
        compressing([&] { raster.deflate.fill(0, static_cast<size_t>(missing) * info->line_bytes); });
    }
    QPDFObjectHandle image = newImage(info->pdf, info->width, info->height, info->bpp == 8);
    // Waits for the page's last blocks (the decoder is ahead by a few blocks at most).
    compressing([&] {
        const uint64_t length = raster.deflate.finish();
        info->spool->attach(image, raster.offset, length, "/FlateDecode");
    });

    info->page.getKey("/Resources").getKey("/XObject").replaceKey("/I", image);
    std::string content =
        sixDecimals(info->page_width) + " 0 0 " + sixDecimals(info->page_height) + " 0 0 cm\n" + "/I Do\n";
    info->page.getKey("/Contents")
        .replaceStreamData(content, QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
    info->page_data.reset();
}

}  // namespace

pdf_info::pdf_info() = default;

pdf_info::~pdf_info() {
    // Before the document goes: the open page, whose blocks in flight are awaited.
    page_data.reset();
    page = QPDFObjectHandle();
}

int create_pdf_file(pdf_info* info) {
    try {
        info->pdf.emptyPDF();
        return 0;
    } catch (const ConversionAborted&) {
        throw;
    } catch (...) {
        return 1;
    }
}

int add_pdf_page(pdf_info* info, uint32_t width, uint32_t height, int bpp, uint32_t resolution) {
    try {
        finish_page(info);
        info->width = width;
        info->height = height;
        info->bpp = bpp;
        info->pixel_bytes = bpp / 8;
        info->line_bytes = width * static_cast<uint32_t>(info->pixel_bytes);
        if (info->line_bytes == 0 || resolution == 0) {
            return 1;  // no finite page size
        }
        if (height > 0xFFFFFFFFu / info->line_bytes) {
            ConversionAborted::die("Page too big");
        }
        if (!info->spool) {
            info->spool = ImageSpool::create(info->output_path);
        }
        info->page_data =
            std::make_unique<PageRaster>(info->pool != nullptr ? *info->pool : platform::ThreadPool::shared(),
                                         info->spool, info->line_bytes);

        QPDFObjectHandle dict = QPDFObjectHandle::parse(kPageText, "");
        dict.replaceKey("/Contents", QPDFObjectHandle::newStream(&info->pdf));
        info->page_width = (static_cast<double>(width) / static_cast<double>(resolution)) * 72.0;
        info->page_height = (static_cast<double>(height) / static_cast<double>(resolution)) * 72.0;
        dict.replaceKey("/MediaBox", makeBox(0, 0, info->page_width, info->page_height));
        info->page = info->pdf.makeIndirectObject(dict);
        info->pdf.addPage(info->page, false);
        return 0;
    } catch (const ConversionAborted&) {
        throw;
    } catch (const std::bad_alloc&) {
        ConversionAborted::die("Unable to allocate page data");
    } catch (...) {
        return 1;
    }
}

void pdf_set_line_filled(pdf_info* info, uint32_t line, const unsigned char* data, size_t stored) {
    storeLine(info, line, data, std::min<size_t>(stored, info->line_bytes));
}

int close_pdf_file(pdf_info* info, const std::string& path) {
    try {
        finish_page(info);
        return writeDocument(info->pdf, path) ? 0 : 1;
    } catch (const ConversionAborted&) {
        throw;
    } catch (...) {
        return 1;
    }
}

}  // namespace tavrin

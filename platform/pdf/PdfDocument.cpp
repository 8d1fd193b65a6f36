#include "platform/pdf/PdfDocument.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "platform/files/SafeFile.h"
#include "platform/pdf/PdfFilter.h"

namespace tavrin::platform {

struct PdfDocument::Pages {
    std::vector<QPDFPageObjectHelper> list;
};

PdfDocument::PdfDocument() : qpdf_(std::make_unique<QPDF>()) {
    qpdf_->setSuppressWarnings(true);
}

PdfDocument::~PdfDocument() = default;

std::shared_ptr<PdfDocument> PdfDocument::initWithData(std::shared_ptr<const std::string> data) {
    if (!data) {
        return nullptr;
    }
    const std::string_view bytes(*data);
    return initWithBytes(bytes, std::move(data));
}

std::shared_ptr<PdfDocument> PdfDocument::initWithBytes(std::string_view bytes,
                                                        std::shared_ptr<const void> owner) {
    return initWithBytes(bytes, std::move(owner), INT64_MAX, nullptr);
}

std::shared_ptr<PdfDocument> PdfDocument::initWithBytes(std::string_view bytes,
                                                        std::shared_ptr<const void> owner,
                                                        std::int64_t maxPages, bool* tooManyPages) {
    if (tooManyPages != nullptr) {
        *tooManyPages = false;
    }
    if (!owner) {
        return nullptr;
    }
    std::shared_ptr<PdfDocument> document(new PdfDocument());
    document->owner_ = std::move(owner);
    document->bytes_ = bytes;
    return document->open(maxPages, tooManyPages) ? document : nullptr;
}

std::shared_ptr<PdfDocument> PdfDocument::initWithFile(const std::string& path) {
    auto data = SafeFile::readContents(path);
    if (!data) {
        return nullptr;
    }
    return initWithData(std::make_shared<const std::string>(std::move(*data)));
}

std::shared_ptr<PdfDocument> PdfDocument::empty() {
    std::shared_ptr<PdfDocument> document(new PdfDocument());
    document->qpdf_->emptyPDF();
    document->modified_ = true;
    return document;
}

bool PdfDocument::open(std::int64_t maxPages, bool* tooManyPages) {
    try {
        qpdf_->processMemoryFile("document", bytes_.data(), bytes_.size());
        // The count the page tree declares costs nothing to read; reading a million pages costs
        // gigabytes. A tree that lies about its count is caught once its pages are read.
        auto count = qpdf_->getRoot().getKey("/Pages").getKey("/Count");
        if (count.isInteger() && count.getIntValue() > maxPages) {
            if (tooManyPages != nullptr) {
                *tooManyPages = true;
            }
            return false;
        }
        loadPages();  // reads the page tree now, so that a broken one fails here
        if (static_cast<std::int64_t>(pages_->list.size()) > maxPages) {
            if (tooManyPages != nullptr) {
                *tooManyPages = true;
            }
            return false;
        }
        repaired_ = qpdf_->anyWarnings();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void PdfDocument::loadPages() {
    if (!pages_) {
        pages_ = std::make_unique<Pages>();
        pages_->list = QPDFPageDocumentHelper(*qpdf_).getAllPages();
    }
}

int64_t PdfDocument::pageCount() {
    try {
        loadPages();
        return static_cast<int64_t>(pages_->list.size());
    } catch (const std::exception&) {
        return 0;
    }
}

bool PdfDocument::appendPage(const std::shared_ptr<PdfDocument>& source, int64_t index) {
    if (!source || source.get() == this || index < 0 || index >= source->pageCount()) {
        return false;
    }
    try {
        // QPDF keeps its own list of pages up to date as pages are added; ours is read again only
        // when asked for, so appending n pages costs time in n, not n squared.
        QPDFPageDocumentHelper(*qpdf_).addPage(source->pages_->list[static_cast<size_t>(index)], false);
        pages_.reset();
        if (sources_.empty() || sources_.back() != source) {
            sources_.push_back(source);  // copied pages read their streams from the source when written
        }
        modified_ = true;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool PdfDocument::writeUnfiltered(const std::string& path) {
    if (isWrittenAsReceived()) {
        // Unchanged and sound: the received bytes are this document, written as they came.
        if (SafeFile::writeContents(path, bytes_)) {
            return true;
        }
        ::unlink(path.c_str());
        return false;
    }
    const int fd = SafeFile::openForWriting(path);
    if (fd < 0) {
        return false;
    }
    FILE* file = fdopen(fd, "wb");
    if (file == nullptr) {
        ::close(fd);
        ::unlink(path.c_str());
        return false;
    }
    bool ok = true;
    try {
        QPDFWriter writer(*qpdf_);
        writer.setOutputFile(path.c_str(), file, false);
        writer.write();
    } catch (const std::exception&) {
        ok = false;
    }
    ok = (std::fclose(file) == 0) && ok;
    if (!ok) {
        ::unlink(path.c_str());
    }
    return ok;
}

bool PdfDocument::writeToFile(const std::string& path, const PdfFilter* filter) {
    if (filter == nullptr) {
        return writeUnfiltered(path);
    }
    // The filter reads and writes files of its own in a private folder beside the path (so that
    // whoever cleans up that folder cleans up these too); the result is then copied to the path as
    // any other file is written.
    const auto parent = std::filesystem::path(path).parent_path();
    std::string folderTemplate =
        ((parent.empty() ? std::filesystem::path(".") : parent) / ".tavrin-filter-XXXXXX").string();
    if (mkdtemp(folderTemplate.data()) == nullptr) {
        return false;
    }
    const std::filesystem::path folder(folderTemplate);
    const std::string input = (folder / "in.pdf").string();
    const std::string output = (folder / "out.pdf").string();
    bool ok = writeUnfiltered(input) && filter->apply(input, output);
    if (ok && !SafeFile::copyFile(output, path)) {
        ok = false;
    }
    const int error = errno;
    if (!ok) {
        ::unlink(path.c_str());  // no partial document stays
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    errno = error;  // why it failed, for the caller
    return ok;
}

}  // namespace tavrin::platform

#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QPDF;

namespace tavrin::platform {

class PdfFilter;

/// A PDF document on QPDF: opened from bytes or a file, or made empty and filled with pages of other
/// documents, then written to a file, optionally rendered through a filter on the way.
///
/// Not thread-safe: one document is used by one thread at a time. A document that received pages of
/// another keeps that one alive until it is itself released.
class PdfDocument : public std::enable_shared_from_this<PdfDocument> {
public:
    /// The document held by `data`, or nullptr when the bytes are no PDF that QPDF can read.
    static std::shared_ptr<PdfDocument> initWithData(std::shared_ptr<const std::string> data);

    /// The same for `bytes` that `owner` keeps alive (the document holds on to `owner`).
    static std::shared_ptr<PdfDocument> initWithBytes(std::string_view bytes,
                                                      std::shared_ptr<const void> owner);

    /// The same, refusing a document of more than `maxPages` pages before its pages are read: the
    /// count its page tree declares is checked first, then the pages found. A refused document
    /// answers nullptr with `*tooManyPages` set (when given).
    static std::shared_ptr<PdfDocument> initWithBytes(std::string_view bytes,
                                                      std::shared_ptr<const void> owner,
                                                      std::int64_t maxPages, bool* tooManyPages);

    /// The document in the file at `path`, or nullptr when it is missing or no readable PDF.
    static std::shared_ptr<PdfDocument> initWithFile(const std::string& path);

    /// A new document without pages.
    static std::shared_ptr<PdfDocument> empty();

    ~PdfDocument();
    PdfDocument(const PdfDocument&) = delete;
    PdfDocument& operator=(const PdfDocument&) = delete;

    int64_t pageCount();

    /// Whether writeToFile() without a filter writes exactly the bytes the document was opened from
    /// (it is unchanged, and QPDF read it without having to repair it).
    bool isWrittenAsReceived() const { return !modified_ && !repaired_ && owner_ != nullptr; }

    /// Appends page `index` (counted from 0) of `source`, another document, at the end of this one, in
    /// time that does not grow with the pages already appended. Answers false, changing nothing, when
    /// the source has no such page.
    bool appendPage(const std::shared_ptr<PdfDocument>& source, int64_t index);

    /// Writes the document to `path` (never through a link or into another user's file), replacing
    /// any file there. With a filter, the written file is the filter's rendering of the document.
    /// Answers whether a complete file was written; a failed write leaves no partial document there,
    /// with errno telling why (ENOSPC for a full disk).
    bool writeToFile(const std::string& path, const PdfFilter* filter = nullptr);

private:
    PdfDocument();
    bool open(std::int64_t maxPages, bool* tooManyPages);
    bool writeUnfiltered(const std::string& path);
    void loadPages();

    std::unique_ptr<QPDF> qpdf_;
    std::shared_ptr<const void> owner_;  // keeps the bytes QPDF reads from alive, when opened from bytes
    std::string_view bytes_;
    std::vector<std::shared_ptr<PdfDocument>> sources_;
    struct Pages;
    std::unique_ptr<Pages> pages_;
    bool modified_ = false;
    bool repaired_ = false;
};

}  // namespace tavrin::platform

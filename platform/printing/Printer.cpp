/*
 * Looks a queue up on the scheduler with Get-Printer-Attributes over a bounded CupsConnection and
 * keeps its printer attributes as strings. The PPD is fetched only when a table is first asked
 * for: loadPPD downloads it once into a temporary file and keeps its text. statusForTable knows
 * only the "PPD" table and loads it on demand, and isKeyInTable relies on that status before
 * scanning the PPD's lines for a main keyword.
 */
#include "platform/printing/Printer.h"

#include <cups/cups.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <iterator>

#include "platform/files/SafeFile.h"
#include "platform/printing/CupsConnection.h"

namespace tavrin::platform {

std::shared_ptr<Printer> Printer::printerWithName(const std::string& queueName) {
    // An empty name gets nullptr without any request to the scheduler.
    if (queueName.empty()) {
        return nullptr;
    }
    CupsConnection connection;
    if (connection.http() == nullptr) {
        return nullptr;
    }
    // Asked of the scheduler itself, as the queue names are: libcups's own look-up by name goes on to
    // browse the network, and on a connection of its own without a time-out.
    char uri[HTTP_MAX_URI];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(),
                     "/printers/%s", queueName.c_str());
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    static const char* const kAttributes[] = {"printer-name", "printer-make-and-model", "device-uri",
                                              "printer-state"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(std::size(kAttributes)), nullptr, kAttributes);
    ipp_t* response = cupsDoRequest(connection.http(), request, "/");
    // Any successful status, those with warnings included, yields a Printer; a queue the scheduler
    // does not know answers with a client error and gives nullptr, which is what queueExists
    // reports.
    if (response == nullptr || ippGetStatusCode(response) > IPP_STATUS_OK_EVENTS_COMPLETE) {
        ippDelete(response);
        return nullptr;
    }
    std::shared_ptr<Printer> printer(new Printer(queueName));
    for (ipp_attribute_t* attr = ippFirstAttribute(response); attr != nullptr;
         attr = ippNextAttribute(response)) {
        const char* name = ippGetName(attr);
        // Only printer-group attributes are kept, so operation attributes of the response are
        // skipped.
        if (name == nullptr || ippGetGroupTag(attr) != IPP_TAG_PRINTER) {
            continue;
        }
        // Enums and integers become decimal text: a printer-state of 3 is stored as "3". For other
        // kinds only the first value is kept, and a value without a string form is skipped.
        switch (ippGetValueTag(attr)) {
            case IPP_TAG_ENUM:
            case IPP_TAG_INTEGER:
                printer->attributes_[name] = std::to_string(ippGetInteger(attr, 0));
                break;
            default:
                if (const char* value = ippGetString(attr, 0, nullptr)) {
                    printer->attributes_[name] = value;
                }
                break;
        }
    }
    ippDelete(response);
    return printer;
}

std::string Printer::deviceDescription() const {
    auto value = [this](const char* key) {
        const auto it = attributes_.find(key);
        // A missing attribute shows as "(null)" in the description.
        return it == attributes_.end() ? std::string("(null)") : it->second;
    };
    return "{name = " + name_ + "; make and model = " + value("printer-make-and-model") +
           "; device uri = " + value("device-uri") + "; state = " + value("printer-state") + "}";
}

void Printer::loadPPD() {
    if (ppdLoaded_) {
        return;
    }
    // Set before the first attempt, so a failed download is not retried and its status stays.
    ppdLoaded_ = true;
    CupsConnection connection;
    http_t* http = connection.http();
    if (http == nullptr) {
        ppdStatus_ = TableStatus::error;
        return;
    }
    // mkostemp fills in the Xs of this buffer, so tempPath then names the file it created.
    char tempPath[] = "/tmp/tavrin-ppd-XXXXXX";
    const int fd = mkostemp(tempPath, O_CLOEXEC);
    if (fd < 0) {
        ppdStatus_ = TableStatus::error;
        return;
    }
    char resource[1024];
    // The URI is built so that the queue name is percent-encoded, then split so that only its
    // path, "/printers/<name>.ppd", is requested.
    httpAssembleURIf(HTTP_URI_CODING_ALL, resource, sizeof resource, "ipp", nullptr, "localhost", 0,
                     "/printers/%s.ppd", name_.c_str());
    char scheme[32], user[256], host[256], path[1024];
    int port = 0;
    httpSeparateURI(HTTP_URI_CODING_NONE, resource, scheme, sizeof scheme, user, sizeof user, host,
                    sizeof host, &port, path, sizeof path);
    // cupsGetFd writes the body of the answer into fd.
    const http_status_t status = cupsGetFd(http, path, fd);
    if (status == HTTP_STATUS_OK) {
        // Read again by name: every file the daemon opens closes on exec.
        auto text = SafeFile::readContents(tempPath);
        // On this early return the descriptor is closed and the file removed, as at the end of the
        // method.
        if (!text) {
            ::close(fd);
            ::unlink(tempPath);
            ppdStatus_ = TableStatus::error;
            return;
        }
        ppd_ = std::move(*text);
        ppdStatus_ = TableStatus::ok;
    } else {
        // A 404 means the queue has no PPD; every other HTTP status is an error.
        ppdStatus_ = status == HTTP_STATUS_NOT_FOUND ? TableStatus::notFound : TableStatus::error;
    }
    ::close(fd);
    ::unlink(tempPath);
}

Printer::TableStatus Printer::statusForTable(const std::string& table) {
    // Only the "PPD" table exists; any other name is notFound without a download.
    if (table != "PPD") {
        return TableStatus::notFound;
    }
    loadPPD();
    return ppdStatus_;
}

bool Printer::isKeyInTable(const std::string& key, const std::string& table) {
    // An empty key is never present.
    if (key.empty() || statusForTable(table) != TableStatus::ok) {
        return false;
    }
    std::istringstream lines(ppd_);
    std::string line;
    while (std::getline(lines, line)) {
        // A main keyword starts a line: "*Duplex None/Off: ..." or "*ColorModel: ..."; it is ended by
        // white space, a colon or the slash of a translation string.
        if (line.size() > key.size() && line[0] == '*' && line.compare(1, key.size(), key) == 0) {
            // With key "Duplex", "*Duplex None/Off:" matches on the space, and "*DuplexNone" does
            // not. A carriage return also ends a key, for lines with CRLF endings.
            const char next = line[key.size() + 1];
            if (next == ' ' || next == '\t' || next == ':' || next == '/' || next == '\r') {
                return true;
            }
        }
    }
    return false;
}

}  // namespace tavrin::platform

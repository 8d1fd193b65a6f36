#include "platform/printing/Printer.h"

#include <cups/cups.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace tavrin::platform {

std::shared_ptr<Printer> Printer::printerWithName(const std::string& queueName) {
    if (queueName.empty()) {
        return nullptr;
    }
    cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, queueName.c_str(), nullptr);
    if (dest == nullptr) {
        return nullptr;
    }
    std::shared_ptr<Printer> printer(new Printer(queueName));
    for (int i = 0; i < dest->num_options; ++i) {
        printer->attributes_[dest->options[i].name] = dest->options[i].value;
    }
    cupsFreeDests(1, dest);
    return printer;
}

std::string Printer::deviceDescription() const {
    auto value = [this](const char* key) {
        const auto it = attributes_.find(key);
        return it == attributes_.end() ? std::string("(null)") : it->second;
    };
    return "{name = " + name_ + "; make and model = " + value("printer-make-and-model") +
           "; device uri = " + value("device-uri") + "; state = " + value("printer-state") + "}";
}

void Printer::loadPPD() {
    if (ppdLoaded_) {
        return;
    }
    ppdLoaded_ = true;
    http_t* http =
        httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 30000, nullptr);
    if (http == nullptr) {
        ppdStatus_ = TableStatus::error;
        return;
    }
    char tempPath[] = "/tmp/tavrin-ppd-XXXXXX";
    const int fd = mkstemp(tempPath);
    if (fd < 0) {
        httpClose(http);
        ppdStatus_ = TableStatus::error;
        return;
    }
    char resource[1024];
    httpAssembleURIf(HTTP_URI_CODING_ALL, resource, sizeof resource, "ipp", nullptr, "localhost", 0,
                     "/printers/%s.ppd", name_.c_str());
    char scheme[32], user[256], host[256], path[1024];
    int port = 0;
    httpSeparateURI(HTTP_URI_CODING_NONE, resource, scheme, sizeof scheme, user, sizeof user, host,
                    sizeof host, &port, path, sizeof path);
    const http_status_t status = cupsGetFd(http, path, fd);
    httpClose(http);
    if (status == HTTP_STATUS_OK) {
        std::ifstream in(tempPath, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        ppd_ = text.str();
        ppdStatus_ = TableStatus::ok;
    } else {
        ppdStatus_ = status == HTTP_STATUS_NOT_FOUND ? TableStatus::notFound : TableStatus::error;
    }
    ::close(fd);
    ::unlink(tempPath);
}

Printer::TableStatus Printer::statusForTable(const std::string& table) {
    if (table != "PPD") {
        return TableStatus::notFound;
    }
    loadPPD();
    return ppdStatus_;
}

bool Printer::isKeyInTable(const std::string& key, const std::string& table) {
    if (key.empty() || statusForTable(table) != TableStatus::ok) {
        return false;
    }
    std::istringstream lines(ppd_);
    std::string line;
    while (std::getline(lines, line)) {
        // A main keyword starts a line: "*Duplex None/Off: ..." or "*ColorModel: ..."; it is ended by
        // white space, a colon or the slash of a translation string.
        if (line.size() > key.size() && line[0] == '*' && line.compare(1, key.size(), key) == 0) {
            const char next = line[key.size() + 1];
            if (next == ' ' || next == '\t' || next == ':' || next == '/' || next == '\r') {
                return true;
            }
        }
    }
    return false;
}

}  // namespace tavrin::platform

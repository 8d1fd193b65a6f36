#include "platform/printing/PrintOperation.h"

#include <cups/cups.h>

#include <chrono>
#include <cmath>
#include <string>

#include "platform/printing/CupsConnection.h"

namespace tavrin::platform {

namespace {

// CUPS takes the page margins as whole points.
std::string points(double value) {
    return std::to_string(std::lround(value));
}

// Sends the document of job `jobId` at `uri` (the last one of the job) and waits for CUPS's answer.
bool sendDocument(http_t* http, const char* uri, const char* resource, int jobId, const std::string& path,
                  const std::string& title) {
    ipp_t* request = ippNewRequest(IPP_OP_SEND_DOCUMENT);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", jobId);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "document-name", nullptr, title.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr, "application/pdf");
    ippAddBoolean(request, IPP_TAG_OPERATION, "last-document", 1);
    ipp_t* response = cupsDoFileRequest(http, request, resource, path.c_str());
    const bool sent = response != nullptr && ippGetStatusCode(response) <= IPP_STATUS_OK_CONFLICTING;
    ippDelete(response);
    return sent;
}

// How the last printPdfFile() of this thread ended without a job: the scheduler did not answer in time.
thread_local bool timedOutOnThisThread = false;
thread_local std::chrono::milliseconds lastTimeout{0};

}  // namespace

bool PrintOperation::printPdfFile(const std::string& path, const std::string& queueName,
                                  const PrintSettings& settings, const std::string& title) {
    timedOutOnThisThread = false;
    if (queueName.empty()) {
        return false;
    }
    lastTimeout = CupsConnection::timeout();
    CupsConnection connection(lastTimeout);
    if (connection.http() == nullptr) {
        return false;
    }
    cups_option_t* options = nullptr;
    int count = 0;
    auto add = [&](const char* name, const std::string& value) {
        count = cupsAddOption(name, value.c_str(), count, &options);
    };
    add("document-format", "application/pdf");
    add("page-top", points(settings.topMargin));
    add("page-bottom", points(settings.bottomMargin));
    add("page-left", points(settings.leftMargin));
    add("page-right", points(settings.rightMargin));
    add("print-scaling", "none");
    add("pdfAutoRotate", "false");
    // The settings a user can save for a queue's printer: two-sided printing, paper size (a PWG media
    // name) and orientation (3 portrait, 4 landscape).
    for (const char* name : {"sides", "media", "orientation-requested"}) {
        if (const auto setting = settings.settings.find(name); setting != settings.settings.end()) {
            add(name, setting->second);
        }
    }
    // libcups's own printing calls look the queue up with calls that wait without a time-out: the job
    // is made and sent with requests on the bounded connection (Create-Job, then Send-Document).
    char uri[HTTP_MAX_URI];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(),
                     "/printers/%s", queueName.c_str());
    char scheme[32], user[256], host[256], resource[HTTP_MAX_URI];
    int port = 0;
    httpSeparateURI(HTTP_URI_CODING_NONE, uri, scheme, sizeof scheme, user, sizeof user, host, sizeof host,
                    &port, resource, sizeof resource);
    ipp_t* request = ippNewRequest(IPP_OP_CREATE_JOB);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, title.c_str());
    cupsEncodeOptions2(request, count, options, IPP_TAG_OPERATION);
    cupsEncodeOptions2(request, count, options, IPP_TAG_JOB);
    cupsFreeOptions(count, options);
    ipp_t* response = cupsDoRequest(connection.http(), request, resource);
    int jobId = 0;
    if (response != nullptr && ippGetStatusCode(response) <= IPP_STATUS_OK_CONFLICTING) {
        if (ipp_attribute_t* attr = ippFindAttribute(response, "job-id", IPP_TAG_INTEGER)) {
            jobId = ippGetInteger(attr, 0);
        }
    }
    ippDelete(response);
    if (jobId > 0 && !sendDocument(connection.http(), uri, resource, jobId, path, title)) {
        cupsCancelJob2(connection.http(), queueName.c_str(), jobId, 0);
        jobId = 0;
    }
    timedOutOnThisThread = jobId <= 0 && connection.timedOut();
    return jobId > 0;
}

bool PrintOperation::lastCallTimedOut() {
    return timedOutOnThisThread;
}

std::string PrintOperation::lastErrorString() {
    if (timedOutOnThisThread) {
        return "CUPS did not answer within " +
               std::to_string(std::chrono::duration_cast<std::chrono::seconds>(lastTimeout).count()) + " s";
    }
    const char* text = cupsLastErrorString();
    return text ? text : "";
}

}  // namespace tavrin::platform

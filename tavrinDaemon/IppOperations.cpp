/*
 * Turns the body of an IPP POST into the bytes of its IPP response. respondToPost() parses the
 * body into an IppRequest and passes it to respond(), which picks a handler by operation id.
 * Print-Job answers nothing at once: printJob() stores a closure in a DeferredResponse that
 * delivers the job to the destination and builds the reply from the job's outcome. respondToPost()
 * either hands that work to the caller as DeferredBytes or runs it before returning. A null
 * response from any handler means the HTTP layer replies without an IPP body; errorResponse() and
 * errorResponseData() build the error replies.
 */
#include "tavrinDaemon/IppOperations.h"

#include "common/Log.h"
#include "tavrinDaemon/IppAttribute.h"
#include "tavrinDaemon/IppDestination.h"
#include "tavrinDaemon/IppJob.h"
#include "tavrinDaemon/IppRequest.h"
#include "tavrinDaemon/IppResponse.h"
#include "tavrinDaemon/IppStatus.h"

namespace tavrin {

namespace {

// The operations' log lines keep the location they have always shown: the request's computeResponse
// for the dispatch and Print-Job, the job and the destination for the operations not implemented.
constexpr const char* kRequestFile = "IppRequest.cpp";
constexpr const char* kDispatch = "computeResponse";
// The console lines of a Print-Job's sides name the line of the request's handler they came from.
constexpr int kSidesLine = 309;
constexpr int kNoSidesLine = 313;

// Reads four bytes, most significant first; the caller must pass at least four. For example, 00 00
// 01 02 gives 258. Each byte is widened to unsigned 32 bits first, so shifting the top byte left
// by 24 cannot overflow a signed int.
std::int32_t bigEndian32(std::span<const std::uint8_t> bytes) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(bytes[0]) << 24 |
                                     static_cast<std::uint32_t>(bytes[1]) << 16 |
                                     static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3]);
}

// A response to the request of `version` and `requestId` with `status`, its attributes still to add.
std::shared_ptr<IppResponse> responseTo(std::int16_t version, std::int32_t requestId, std::int16_t status) {
    // The reply repeats the request's version and request id, so the client can match the reply to
    // its request.
    auto response = std::make_shared<IppResponse>();
    response->setVersion(version);
    response->setRequestId(requestId);
    response->setStatusCode(status);
    return response;
}

}  // namespace

std::shared_ptr<IppResponse> IppOperations::errorResponse(std::int16_t version, std::int32_t requestId,
                                                          std::int16_t status, const std::string& message) {
    auto response = responseTo(version, requestId, status);
    // All three attributes of an error reply go into group 1, ahead of any others.
    response->addAttribute(std::make_shared<IppAttribute>(0x47, "attributes-charset", std::string("utf-8")),
                           1);
    response->addAttribute(
        std::make_shared<IppAttribute>(0x48, "attributes-natural-language", std::string("en")), 1);
    response->addAttribute(std::make_shared<IppAttribute>(0x41, "status-message", message), 1);
    return response;
}

std::optional<std::vector<std::uint8_t>> IppOperations::errorResponseData(
    std::span<const std::uint8_t> header, std::int16_t status, const std::string& message) {
    // Without the first eight bytes there is no version and no request id to repeat, so no IPP
    // error can be formed. Bytes 0–1 hold the version and 4–7 the request id; bytes 2–3 are not
    // read. For example, 01 01 00 02 00 00 00 07 gives version 0x0101 and request id 7.
    if (header.size() < 8) {
        return std::nullopt;
    }
    const auto version = static_cast<std::int16_t>(header[0] << 8 | header[1]);
    return errorResponse(version, bigEndian32(header.subspan(4, 4)), status, message)->responseData();
}

std::optional<std::vector<std::uint8_t>> IppOperations::respondToPost(
    const std::shared_ptr<IppDestination>& destination, std::span<const std::uint8_t> body,
    std::chrono::milliseconds* replyDelay, DeferredBytes* deferred) {
    IppRequest request(body);
    DeferredResponse delivery;
    auto response = respond(request, destination, &delivery);
    // Only Print-Job sets a delivery. If the caller passed `deferred`, it gets the encoding work
    // and nothing is delivered now. Otherwise the job is delivered on this thread before the
    // function returns.
    if (delivery) {
        const auto encode = [delivery = std::move(delivery)]() -> std::optional<std::vector<std::uint8_t>> {
            const auto answer = delivery();
            return answer ? std::optional(answer->responseData()) : std::nullopt;
        };
        if (deferred != nullptr) {
            *deferred = encode;
            return std::nullopt;
        }
        return encode();
    }
    if (!response) {
        return std::nullopt;
    }
    // The reply delay is written only for an answer sent now; the deferred and no-body paths leave
    // *replyDelay untouched.
    if (replyDelay != nullptr) {
        *replyDelay = response->replyDelay();
    }
    return response->responseData();
}

std::shared_ptr<IppResponse> IppOperations::respond(IppRequest& request,
                                                    const std::shared_ptr<IppDestination>& destination,
                                                    DeferredResponse* deferred) {
    // A caller that cannot defer still gets Print-Job's answer. The inner call has a pointer and
    // fills a local delivery, which then runs here at once. The recursion goes only one level
    // deep.
    if (deferred == nullptr) {
        DeferredResponse delivery;
        auto response = respond(request, destination, &delivery);
        return delivery ? delivery() : response;
    }
    if (request.isMalformed()) {
        return malformedRequest(request);
    }

    // Each operation logs its line before it is answered; no answer means no IPP body.
    switch (request.operationId()) {
        case kPrintJob:
            TLOG_INFO_AS(kRequestFile, kDispatch, "IPP Operation: IPP_PRINT_JOB");
            printJob(request, destination, *deferred);
            // Print-Job returns null but has filled *deferred. A caller must check that before it
            // takes null to mean "no IPP body".
            return nullptr;
        case kValidateJob:
            TLOG_INFO_AS(kRequestFile, kDispatch, "IPP Operation: IPP_VALIDATE_JOB");
            return validateJob(request);
        case kGetJobAttributes:
            TLOG_INFO_AS(kRequestFile, kDispatch, "IPP Operation: IPP_GET_JOB_ATTRIBUTES");
            return getJobAttributes(request);
        case kGetJobs:
            TLOG_INFO_AS(kRequestFile, kDispatch, "IPP Operation: IPP_GET_JOBS");
            return getJobs(request, destination);
        case kGetPrinterAttributes:
            TLOG_INFO_AS(kRequestFile, kDispatch, "IPP Operation: IPP_GET_PRINTER_ATTRIBUTES");
            return getPrinterAttributes(request, destination);
        default:
            TLOG_INFO_AS(kRequestFile, kDispatch, "IPP Operation: Unknown 0x{:x}",
                         static_cast<std::uint16_t>(request.operationId()));
            return nullptr;
    }
}

// The one place that decides how a malformed body is answered: with a complete header the client
// can match an IPP error to its request, so it gets client-error-bad-request; without one there is
// nothing to answer in IPP, and the HTTP layer replies without an IPP body.
std::shared_ptr<IppResponse> IppOperations::malformedRequest(const IppRequest& request) {
    TLOG_INFO_AS(kRequestFile, "malformedRequestResponse", "Malformed IPP request: {}",
                 request.malformedReason());
    // A request too short to carry its version and request id gets no IPP reply at all.
    if (!request.hasHeader()) {
        return nullptr;
    }
    return errorResponse(request.version(), request.requestId(), IppStatus::kBadRequest,
                         "Malformed IPP request: " + request.malformedReason());
}

void IppOperations::printJob(IppRequest& request, const std::shared_ptr<IppDestination>& destination,
                             DeferredResponse& deliver) {
    request.printAttributes();
    const auto& groups = request.attributeGroups();
    TLOG_INFO_AS(kRequestFile, kDispatch, "IPPPRINTJOB: Group count is {}", groups.size());
    for (int group = 1; group <= 4; ++group) {
        TLOG_INFO_AS(kRequestFile, kDispatch, "IPPPRINTJOB: Group{} is: {}", group,
                     IppAttribute::describeList(groups[static_cast<std::size_t>(group)]));
    }

    // The job's name is read from group 1; sides, page ranges and output mode are read from group
    // 2.
    const auto jobName = request.attributeNamed(1, "job-name");
    const auto sides = request.attributeNamed(2, "sides");
    const auto pageRanges = request.attributeNamed(2, "page-ranges");
    const auto outputMode = request.attributeNamed(2, "output-mode");

    std::shared_ptr<IppAttribute> pageRange;
    if (pageRanges) {
        TLOG_INFO_AS(kRequestFile, kDispatch, "Found 'page-ranges' in request");
        // Only a range says which pages to take; a value of another type is no range.
        if (pageRanges->valueType() == IppAttribute::kRange) {
            pageRange = pageRanges;
        }
    }
    bool grayscale = false;
    if (outputMode) {
        TLOG_INFO_AS(kRequestFile, kDispatch, "Found 'output-mode' in request");
        // Grayscale is chosen only when the value reads exactly "monochrome". A value with no text
        // compares unequal, so grayscale stays false.
        grayscale = outputMode->attrStringValue() == "monochrome";
        TLOG_INFO_AS(kRequestFile, kDispatch, "Setting grayscale to {}", grayscale ? 1 : 0);
    }

    // The document goes to the job whole; nothing reads it in the request afterwards.
    auto job = IppJob::create(request.takeJobData(), "", pageRange, grayscale);
    if (destination) {
        // The destination's device URL goes with the job, asked for when someone reads it.
        job->setDeviceURLSource([weak = std::weak_ptr<IppDestination>(destination)] {
            const auto source = weak.lock();
            return source ? source->deviceURL() : std::string();
        });
    }
    if (sides) {
        const std::string value = sides->attrStringValue().value_or("(null)");
        TCONSOLE("{} [Line {}] Print job: sides: {}", "-[IppRequest computeResponse]", kSidesLine, value);
        // The job gets the optional value as it is; "(null)" appears only in the console line.
        job->setJobSides(sides->attrStringValue());
    } else {
        TCONSOLE("{} [Line {}] Print job: sides -- no IppAttribute found for 'sides'",
                 "-[IppRequest computeResponse]", kNoSidesLine);
    }

    const std::optional<std::string> name = jobName ? jobName->attrStringValue() : std::nullopt;
    // Everything is captured by value, so the closure can run after the request is gone. The
    // shared pointer also keeps the destination alive until delivery. With no destination the job
    // still begins delivery and then fails, so its failure is reported like any other.
    deliver = [job, name, destination, version = request.version(), requestId = request.requestId()] {
        if (destination) {
            destination->deliverJob(job, name);
        } else {
            job->beginDelivery(name);
            job->setFailure(IppStatus::kDeviceError, "The printer is gone");
        }
        // A failed job turns its own status code and message into the error reply. A job that
        // succeeded is answered with its remote job id in group 2.
        if (!job->succeeded()) {
            TLOG_INFO_AS(kRequestFile, kDispatch, "Print job {} failed: {}", job->remoteJobId(),
                         job->statusMessage());
            return errorResponse(version, requestId, job->statusCode(), job->statusMessage());
        }
        auto response = responseTo(version, requestId, IppStatus::kOk);
        response->addAttribute(std::make_shared<IppAttribute>(0x21, "job-id", job->remoteJobId()), 2);
        return response;
    };
}

std::shared_ptr<IppResponse> IppOperations::validateJob(const IppRequest&) {
    TLOG_INFO_AS("IppJob.cpp", "validateJob", "NEED TO IMPLEMENT VALIDATE JOBS");
    return nullptr;
}

std::shared_ptr<IppResponse> IppOperations::getJobAttributes(const IppRequest& request) {
    const auto jobId = request.attributeNamed(1, "job-id");
    // Only a job-id of integer type is accepted. A missing id, or one of another type, gets a
    // bad-request reply.
    if (!jobId || jobId->valueType() != IppAttribute::kInteger) {
        // A job named only by its URI, or not at all: the daemon keeps no jobs to look it up by.
        TLOG_INFO_AS(kRequestFile, kDispatch, "Get-Job-Attributes without a job-id");
        return errorResponse(request.version(), request.requestId(), IppStatus::kBadRequest,
                             "Get-Job-Attributes needs a job-id");
    }
    // Any integer id is answered as the same completed job, with a fixed job-state and an empty
    // job-name, since there is no record to look it up in.
    auto response = completedJobAttributes(request, jobId->attrIntValue());
    // respondToPost() reads this delay into *replyDelay for the caller.
    response->setReplyDelay(std::chrono::seconds(1));  // sent a second later, from a timer
    return response;
}

std::shared_ptr<IppResponse> IppOperations::getJobs(const IppRequest&,
                                                    const std::shared_ptr<IppDestination>& destination) {
    // Without a destination there is nothing to list, and the HTTP layer replies without an IPP
    // body.
    if (!destination) {
        return nullptr;
    }
    TLOG_INFO_AS("IppDestination.cpp", "computeIppGetJobsResponse", "{} needs to be implemented",
                 "-[IppDestination computeIppGetJobsResponse:]");
    return nullptr;
}

std::shared_ptr<IppResponse> IppOperations::getPrinterAttributes(const IppRequest&,
                                                                 const std::shared_ptr<IppDestination>&) {
    return nullptr;
}

std::shared_ptr<IppResponse> IppOperations::completedJobAttributes(const IppRequest& request,
                                                                   std::int64_t jobId) {
    auto response = responseTo(request.version(), request.requestId(), IppStatus::kOk);
    response->addAttribute(std::make_shared<IppAttribute>(0x21, "job-id", jobId), 2);
    response->addAttribute(std::make_shared<IppAttribute>(0x23, "job-state", std::int64_t{9}), 2);
    response->addAttribute(std::make_shared<IppAttribute>(0x42, "job-name", std::string()), 2);
    return response;
}

}  // namespace tavrin

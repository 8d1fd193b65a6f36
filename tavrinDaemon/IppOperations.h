#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tavrin {

class IppDestination;
class IppRequest;
class IppResponse;

/// The IPP operations the daemon answers: one function per operation, chosen by the request's
/// operation-id in respond(), and one builder of error responses. An operation reads the decoded
/// request (IppRequest), has the destination or a job do the work, and turns the outcome into the
/// response (IppResponse); nothing below this class builds IPP responses.
///
/// Threads: respond() and respondToPost() run on the IPP server's request handler; the deferred
/// delivery of a Print-Job runs on a job thread (IppJobRunner).
class IppOperations {
public:
    static constexpr std::int16_t kPrintJob = 0x0002;
    static constexpr std::int16_t kValidateJob = 0x0004;
    static constexpr std::int16_t kGetJobAttributes = 0x0009;
    static constexpr std::int16_t kGetJobs = 0x000A;
    static constexpr std::int16_t kGetPrinterAttributes = 0x000B;

    /// The slow part of a request: delivers a Print-Job's document and answers its response. It keeps
    /// what it needs, so it may run on another thread after the request is gone.
    using DeferredResponse = std::function<std::shared_ptr<IppResponse>()>;
    /// As DeferredResponse, answering the encoded response (nothing for no IPP body).
    using DeferredBytes = std::function<std::optional<std::vector<std::uint8_t>>()>;

    /// Decodes the body POSTed to `destination`'s route, answers it and encodes the response; nothing
    /// when the request has no response (the HTTP reply body is then empty). `replyDelay`, when
    /// given, receives how long after now the response is to be sent.
    ///
    /// With `deferred`, a Print-Job's delivery is not run here (it can take minutes): it is put into
    /// `deferred`, which answers the encoded response when called (from any thread), and this call
    /// answers nothing. Without it, the delivery runs inside this call.
    static std::optional<std::vector<std::uint8_t>> respondToPost(
        const std::shared_ptr<IppDestination>& destination, std::span<const std::uint8_t> body,
        std::chrono::milliseconds* replyDelay = nullptr, DeferredBytes* deferred = nullptr);

    /// The answer to `request`, sent to `destination` (nullptr: none): an IPP response to encode, or
    /// nullptr for no IPP body (the HTTP reply is then 200 with an empty body). A malformed request
    /// with a complete header is answered client-error-bad-request; one without gets no IPP body.
    /// Well-formed requests are dispatched on the operation-id, each operation logging its line
    /// first. A Print-Job's document is handed over to its job: the request's jobData() is empty
    /// afterwards. With `deferred`, a Print-Job is done up to its delivery (and logged), the delivery
    /// and its answer are put into `deferred` and the answer is nullptr; any other request leaves
    /// `deferred` empty. Without it, the delivery runs inside this call.
    static std::shared_ptr<IppResponse> respond(IppRequest& request,
                                                const std::shared_ptr<IppDestination>& destination,
                                                DeferredResponse* deferred = nullptr);

    /// Print-Job: makes the job from the request's document and attributes; its delivery to
    /// `destination` and the answer (successful-ok with "job-id", or the job's error) go into
    /// `deliver`.
    static void printJob(IppRequest& request, const std::shared_ptr<IppDestination>& destination,
                         DeferredResponse& deliver);
    /// Validate-Job: logged as not implemented; no response.
    static std::shared_ptr<IppResponse> validateJob(const IppRequest& request);
    /// Get-Job-Attributes: the job named by "job-id" as completed (completedJobAttributes()), sent a
    /// second later; a request without an integer "job-id" is a bad request.
    static std::shared_ptr<IppResponse> getJobAttributes(const IppRequest& request);
    /// Get-Jobs: no response (and a log line saying so); none either without a destination.
    static std::shared_ptr<IppResponse> getJobs(const IppRequest& request,
                                                const std::shared_ptr<IppDestination>& destination);
    /// Get-Printer-Attributes: no response.
    static std::shared_ptr<IppResponse> getPrinterAttributes(
        const IppRequest& request, const std::shared_ptr<IppDestination>& destination);

    /// The Get-Job-Attributes answer: the request's version and request-id, status 0, and in the job
    /// group "job-id" (the id), "job-state" 9 (completed) and "job-name" (empty), in that order.
    static std::shared_ptr<IppResponse> completedJobAttributes(const IppRequest& request, std::int64_t jobId);

    /// An IPP error answer: the given status with the operation group every error response carries
    /// ("attributes-charset" utf-8, "attributes-natural-language" en, "status-message"), nothing else.
    static std::shared_ptr<IppResponse> errorResponse(std::int16_t version, std::int32_t requestId,
                                                      std::int16_t status, const std::string& message);
    /// The same, encoded, for the request whose body begins with `header` (its version and
    /// request-id); nothing when the body holds no IPP header.
    static std::optional<std::vector<std::uint8_t>> errorResponseData(std::span<const std::uint8_t> header,
                                                                      std::int16_t status,
                                                                      const std::string& message);

private:
    static std::shared_ptr<IppResponse> malformedRequest(const IppRequest& request);
};

}  // namespace tavrin

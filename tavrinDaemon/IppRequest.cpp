#include "tavrinDaemon/IppRequest.h"

#include <chrono>
#include <optional>

#include "common/Log.h"
#include "tavrinDaemon/IppDestination.h"
#include "tavrinDaemon/IppJob.h"
#include "tavrinDaemon/IppResponse.h"

namespace tavrin {

namespace {

constexpr std::size_t kHeaderSize = 8;
constexpr std::size_t kInitialListCapacity = 5;
constexpr std::uint8_t kEndOfAttributesTag = 0x03;
// Lengths are signed 16-bit numbers on the wire; 0x8000 and above are invalid.
constexpr std::uint16_t kMaxLength = 0x7FFF;

constexpr std::int16_t kStatusClientErrorBadRequest = 0x0400;

bool beginsAttribute(std::uint8_t tag) {
    return tag >= 0x10 && tag <= 0x7F;
}

// A read cursor that never leaves the body: every read checks what is left first.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::size_t position() const { return position_; }

    std::optional<std::uint8_t> byte() {
        if (bytes_.size() - position_ < 1) {
            return std::nullopt;
        }
        return bytes_[position_++];
    }

    std::optional<std::uint16_t> u16() {
        if (bytes_.size() - position_ < 2) {
            return std::nullopt;
        }
        const auto value = static_cast<std::uint16_t>(bytes_[position_] << 8 | bytes_[position_ + 1]);
        position_ += 2;
        return value;
    }

    std::optional<std::uint32_t> u32() {
        auto high = u16();
        if (!high) {
            return std::nullopt;
        }
        auto low = u16();
        if (!low) {
            return std::nullopt;
        }
        return static_cast<std::uint32_t>(*high) << 16 | *low;
    }

    std::optional<std::span<const std::uint8_t>> take(std::size_t length) {
        if (bytes_.size() - position_ < length) {
            return std::nullopt;
        }
        auto part = bytes_.subspan(position_, length);
        position_ += length;
        return part;
    }

    std::span<const std::uint8_t> rest() const { return bytes_.subspan(position_); }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t position_ = 0;
};

// 7-bit ASCII only: any byte above 0x7F yields no text.
std::optional<std::string> asciiText(std::span<const std::uint8_t> bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (auto byte : bytes) {
        if (byte > 0x7F) {
            return std::nullopt;
        }
        text.push_back(static_cast<char>(byte));
    }
    return text;
}

std::uint32_t bigEndian32(std::span<const std::uint8_t> bytes) {
    return static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
           static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
}

// Fills the attribute's value from its value bytes; answers an error text for a value of the wrong
// length, or an empty text.
std::string decodeValue(IppAttribute& attribute, std::uint8_t tag, std::span<const std::uint8_t> value) {
    switch (tag) {
        case 0x21:  // integer
        case 0x23:  // enum
            if (value.size() != 4) {
                return "integer value of length " + std::to_string(value.size());
            }
            attribute.setValueType(IppAttribute::kInteger);
            attribute.setAttrIntValue(bigEndian32(value));
            return {};
        case 0x22:  // boolean
            if (value.size() != 1) {
                return "boolean value of length " + std::to_string(value.size());
            }
            attribute.setValueType(IppAttribute::kInteger);
            attribute.setAttrIntValue(value[0]);
            return {};
        case 0x33:  // rangeOfInteger
            if (value.size() != 8) {
                return "range value of length " + std::to_string(value.size());
            }
            attribute.setValueType(IppAttribute::kRange);
            attribute.setAttrLowerIntValue(bigEndian32(value.first(4)));
            attribute.setAttrUpperIntValue(bigEndian32(value.subspan(4)));
            return {};
        case 0x34:  // begCollection
        case 0x37:  // endCollection
            attribute.setValueType(IppAttribute::kOctets);
            attribute.setAttrOctetValue({value.begin(), value.end()});
            return {};
        default:
            attribute.setValueType(IppAttribute::kString);
            attribute.setAttrStringValue(asciiText(value));
            return {};
    }
}

}  // namespace

IppRequest::IppRequest(std::span<const std::uint8_t> body, std::shared_ptr<IppDestination> destination)
    : destination_(std::move(destination)) {
    for (auto& list : attributeGroups_) {
        list.reserve(kInitialListCapacity);
    }
    parseRequest(body);
}

IppRequest::~IppRequest() = default;

void IppRequest::parseRequest(std::span<const std::uint8_t> body) {
    Reader reader(body);
    if (body.size() < kHeaderSize) {
        malformedReason_ = "body of " + std::to_string(body.size()) + " bytes is shorter than the header";
        return;
    }
    version_ = static_cast<std::int16_t>(*reader.u16());
    operationId_ = static_cast<std::int16_t>(*reader.u16());
    requestId_ = static_cast<std::int32_t>(*reader.u32());
    hasHeader_ = true;
    TLOG_INFO("IPP version:     {:x}", static_cast<std::uint16_t>(version_));
    TLOG_INFO("IPP operationId: {:x}", static_cast<std::uint16_t>(operationId_));
    TLOG_INFO("IPP requestId:   {:x}", static_cast<std::uint32_t>(requestId_));

    const auto fail = [&](std::string reason) {
        malformedReason_ = std::move(reason) + " at byte " + std::to_string(reader.position());
    };

    auto delimiter = reader.byte();
    if (!delimiter) {
        return fail("missing end-of-attributes tag");
    }
    std::size_t attributeCount = 0;
    // Every pass of either loop consumes at least one byte, so both end with the body.
    while (*delimiter != kEndOfAttributesTag) {
        TLOG_INFO("IPP Attr Group: {:x}", *delimiter);
        auto tag = reader.byte();
        if (!tag) {
            return fail("missing end-of-attributes tag");
        }
        while (beginsAttribute(*tag)) {
            if (*delimiter >= kGroupCount) {
                return fail("attribute under delimiter 0x" + fmt::format("{:02x}", *delimiter));
            }
            const auto nameLength = reader.u16();
            if (!nameLength) {
                return fail("body ends inside an attribute");
            }
            if (*nameLength > kMaxLength) {
                return fail("name length " + std::to_string(*nameLength));
            }
            const auto name = reader.take(*nameLength);
            if (!name) {
                return fail("body ends inside an attribute name");
            }
            const auto valueLength = reader.u16();
            if (!valueLength) {
                return fail("body ends inside an attribute");
            }
            if (*valueLength > kMaxLength) {
                return fail("value length " + std::to_string(*valueLength));
            }
            const auto value = reader.take(*valueLength);
            if (!value) {
                return fail("body ends inside an attribute value");
            }

            if (++attributeCount > kMaxAttributes) {
                return fail("more than " + std::to_string(kMaxAttributes) + " attributes");
            }
            auto attribute = std::make_shared<IppAttribute>();
            attribute->setAttrTag(*tag);
            attribute->setAttrName(asciiText(*name));
            if (auto error = decodeValue(*attribute, *tag, *value); !error.empty()) {
                return fail(std::move(error));
            }
            attributeGroups_[*delimiter].push_back(std::move(attribute));

            tag = reader.byte();
            if (!tag) {
                return fail("missing end-of-attributes tag");
            }
        }
        delimiter = tag;
    }
    const auto document = reader.rest();
    jobData_.assign(document.begin(), document.end());
}

std::shared_ptr<IppAttribute> IppRequest::attributeNamed(int group, std::string_view name) const {
    if (group < 0 || group >= kGroupCount) {
        return nullptr;
    }
    for (const auto& attribute : attributeGroups_[static_cast<std::size_t>(group)]) {
        if (attribute->attrName() && *attribute->attrName() == name) {
            return attribute;
        }
    }
    return nullptr;
}

namespace {

constexpr std::int16_t kOperationPrintJob = 0x0002;
constexpr std::int16_t kOperationValidateJob = 0x0004;
constexpr std::int16_t kOperationGetJobAttributes = 0x0009;
constexpr std::int16_t kOperationGetJobs = 0x000A;
constexpr std::int16_t kOperationGetPrinterAttributes = 0x000B;

// An IPP error answer: the operation group that every error response carries, and nothing else.
std::shared_ptr<IppResponse> errorResponse(std::int16_t version, std::int32_t requestId, std::int16_t status,
                                           const std::string& message) {
    auto response = std::make_shared<IppResponse>();
    response->setVersion(version);
    response->setRequestId(requestId);
    response->setStatusCode(status);
    response->addAttribute(std::make_shared<IppAttribute>(0x47, "attributes-charset", std::string("utf-8")),
                           1);
    response->addAttribute(
        std::make_shared<IppAttribute>(0x48, "attributes-natural-language", std::string("en")), 1);
    response->addAttribute(std::make_shared<IppAttribute>(0x41, "status-message", message), 1);
    return response;
}

std::shared_ptr<IppResponse> errorResponse(const IppRequest& request, std::int16_t status,
                                           const std::string& message) {
    return errorResponse(request.version(), request.requestId(), status, message);
}

// `document` is the request's document, handed over to the job. The job's delivery and its answer go
// into `deliver`.
void preparePrintJob(const IppRequest& request, std::vector<std::uint8_t>&& document,
                     IppRequest::DeferredResponse& deliver) {
    request.printAttributes();
    const auto& destination = request.destination();
    const auto& groups = request.attributeGroups();
    TLOG_INFO_IN("computeResponse", "IPPPRINTJOB: Group count is {}", groups.size());
    for (int group = 1; group <= 4; ++group) {
        TLOG_INFO_IN("computeResponse", "IPPPRINTJOB: Group{} is: {}", group,
                     IppAttribute::describeList(groups[static_cast<std::size_t>(group)]));
    }

    const auto jobName = request.attributeNamed(1, "job-name");
    const auto sides = request.attributeNamed(2, "sides");
    const auto pageRanges = request.attributeNamed(2, "page-ranges");
    const auto outputMode = request.attributeNamed(2, "output-mode");

    std::shared_ptr<IppAttribute> pageRange;
    if (pageRanges) {
        TLOG_INFO_IN("computeResponse", "Found 'page-ranges' in request");
        // Only a range says which pages to take; a value of another type is no range.
        if (pageRanges->valueType() == IppAttribute::kRange) {
            pageRange = pageRanges;
        }
    }
    bool grayscale = false;
    if (outputMode) {
        TLOG_INFO_IN("computeResponse", "Found 'output-mode' in request");
        grayscale = outputMode->attrStringValue() == "monochrome";
        TLOG_INFO_IN("computeResponse", "Setting grayscale to {}", grayscale ? 1 : 0);
    }

    auto job = IppJob::create(std::move(document), "", pageRange, grayscale);
    if (destination) {
        // The destination's device URL goes with the job, asked for when someone reads it.
        job->setDeviceURLSource([weak = std::weak_ptr<IppDestination>(destination)] {
            const auto source = weak.lock();
            return source ? source->deviceURL() : std::string();
        });
    }
    if (sides) {
        const std::string value = sides->attrStringValue().value_or("(null)");
        TCONSOLE("{} [Line {}] Print job: sides: {}", "-[IppRequest computeResponse]", __LINE__, value);
        job->setJobSides(sides->attrStringValue());
    } else {
        TCONSOLE("{} [Line {}] Print job: sides -- no IppAttribute found for 'sides'",
                 "-[IppRequest computeResponse]", __LINE__);
    }

    const std::optional<std::string> name = jobName ? jobName->attrStringValue() : std::nullopt;
    deliver = [job, name, destination, version = request.version(), requestId = request.requestId()] {
        job->submitJobWithName(name, destination);
        if (!job->succeeded()) {
            TLOG_INFO_IN("computeResponse", "Print job {} failed: {}", job->remoteJobId(),
                         job->statusMessage());
            return errorResponse(version, requestId, job->statusCode(), job->statusMessage());
        }
        auto response = std::make_shared<IppResponse>();
        response->setVersion(version);
        response->setRequestId(requestId);
        response->setStatusCode(0);
        response->addAttribute(std::make_shared<IppAttribute>(0x21, "job-id", job->remoteJobId()), 2);
        return response;
    };
}

std::shared_ptr<IppResponse> getJobAttributesResponse(const IppRequest& request) {
    const auto jobId = request.attributeNamed(1, "job-id");
    if (!jobId || jobId->valueType() != IppAttribute::kInteger) {
        // A job named only by its URI, or not at all: the daemon keeps no jobs to look it up by.
        TLOG_INFO_IN("computeResponse", "Get-Job-Attributes without a job-id");
        return errorResponse(request, kStatusClientErrorBadRequest, "Get-Job-Attributes needs a job-id");
    }
    auto response = IppJob::computeCompletedJobAttributesForRequest(request, jobId->attrIntValue());
    response->setReplyDelay(std::chrono::seconds(1));  // sent a second later, from a timer
    return response;
}

}  // namespace

// The one place that decides how a malformed body is answered: with a complete header the client
// can match an IPP error to its request, so it gets client-error-bad-request; without one there is
// nothing to answer in IPP, and the HTTP layer replies without an IPP body.
std::shared_ptr<IppResponse> IppRequest::malformedRequestResponse() const {
    TLOG_INFO("Malformed IPP request: {}", malformedReason_);
    if (!hasHeader_) {
        return nullptr;
    }
    return errorResponse(*this, kStatusClientErrorBadRequest, "Malformed IPP request: " + malformedReason_);
}

std::shared_ptr<IppResponse> IppRequest::computeResponse() {
    DeferredResponse deferred;
    auto response = computeResponse(&deferred);
    return deferred ? deferred() : response;
}

std::shared_ptr<IppResponse> IppRequest::computeResponse(DeferredResponse* deferred) {
    if (isMalformed()) {
        return malformedRequestResponse();
    }

    // Each operation logs its line before it is answered; no answer means no IPP body.
    switch (operationId_) {
        case kOperationPrintJob:
            TLOG_INFO("IPP Operation: IPP_PRINT_JOB");
            // The document goes to the job whole; nothing reads it here afterwards.
            preparePrintJob(*this, std::move(jobData_), *deferred);
            return nullptr;
        case kOperationValidateJob:
            TLOG_INFO("IPP Operation: IPP_VALIDATE_JOB");
            return IppJob::validateJob(*this);
        case kOperationGetJobAttributes:
            TLOG_INFO("IPP Operation: IPP_GET_JOB_ATTRIBUTES");
            return getJobAttributesResponse(*this);
        case kOperationGetJobs:
            TLOG_INFO("IPP Operation: IPP_GET_JOBS");
            return destination_ ? destination_->computeIppGetJobsResponse(*this) : nullptr;
        case kOperationGetPrinterAttributes:
            TLOG_INFO("IPP Operation: IPP_GET_PRINTER_ATTRIBUTES");
            return destination_ ? destination_->computePrinterAttributesResponse(*this) : nullptr;
        default:
            TLOG_INFO("IPP Operation: Unknown 0x{:x}", static_cast<std::uint16_t>(operationId_));
            return nullptr;
    }
}

std::vector<std::string> IppRequest::attributeDumpLines() const {
    std::vector<std::string> lines{"request attributes:"};
    for (std::size_t group = 0; group < attributeGroups_.size(); ++group) {
        const auto& list = attributeGroups_[group];
        if (list.empty()) {
            lines.push_back(fmt::format("Group {}: empty", group));
        } else {
            lines.push_back(fmt::format("Group {}", group));
            lines.push_back("---: " + IppAttribute::describeList(list));
        }
    }
    return lines;
}

void IppRequest::printAttributes() const {
    for (const auto& line : attributeDumpLines()) {
        TLOG_INFO("{}", line);
    }
}

}  // namespace tavrin

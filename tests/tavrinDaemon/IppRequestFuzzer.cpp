// Fuzzes the IPP request decoder. Besides crashes, leaks and undefined behaviour it checks that a
// malformed body is answered as decided (bad-request with a header, nothing without one) and that
// a well-formed one survives being encoded and decoded again unchanged.
#include <cstddef>
#include <cstdint>

#include "tavrinDaemon/IppOperations.h"
#include "tavrinDaemon/IppRequest.h"
#include "tavrinDaemon/IppResponse.h"

using tavrin::IppAttribute;
using tavrin::IppOperations;
using tavrin::IppRequest;
using tavrin::IppResponse;

namespace {

void check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

// Decoded booleans carry their byte as an integer; the encoder writes value type 5 as 0 or 1.
std::shared_ptr<IppAttribute> forEncoding(const IppAttribute& decoded) {
    auto attribute = std::make_shared<IppAttribute>(decoded);
    if (attribute->attrTag() == 0x22) {
        attribute->setValueType(IppAttribute::kBoolean);
        attribute->setAttrBoolValue(attribute->attrIntValue() != 0);
    }
    return attribute;
}

// The same attribute after a trip through the encoder: absent texts come back empty.
bool sameAfterTrip(const IppAttribute& before, const IppAttribute& after) {
    if (before.attrTag() != after.attrTag() || before.valueType() != after.valueType() ||
        before.attrName().value_or("") != after.attrName().value_or("")) {
        return false;
    }
    switch (before.valueType()) {
        case IppAttribute::kInteger:
            return before.attrTag() == 0x22 ? (before.attrIntValue() != 0) == (after.attrIntValue() != 0)
                                            : before.attrIntValue() == after.attrIntValue();
        case IppAttribute::kString:
            return before.attrStringValue().value_or("") == after.attrStringValue().value_or("");
        case IppAttribute::kOctets:
            return before.attrOctetValue() == after.attrOctetValue();
        case IppAttribute::kRange:
            return before.attrLowerIntValue() == after.attrLowerIntValue() &&
                   before.attrUpperIntValue() == after.attrUpperIntValue();
        default:
            return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    IppRequest request({data, size});
    check(!request.attributeDumpLines().empty());

    if (request.isMalformed()) {
        check(request.jobData().empty());
        const auto response = IppOperations::respond(request, nullptr);
        check((response != nullptr) == request.hasHeader());
        if (response) {
            IppRequest answer(response->responseData());
            check(!answer.isMalformed() && answer.requestId() == request.requestId());
        }
        return 0;
    }
    // Well-formed requests are not dispatched here: a real operation would print.

    IppResponse echo;
    echo.setVersion(request.version());
    echo.setStatusCode(request.operationId());
    echo.setRequestId(request.requestId());
    const auto& groups = request.attributeGroups();
    for (int group = 0; group < IppRequest::kGroupCount; ++group) {
        for (const auto& attribute : groups[static_cast<std::size_t>(group)]) {
            echo.addAttribute(forEncoding(*attribute), group);
        }
    }
    IppRequest again(echo.responseData());
    check(!again.isMalformed());
    check(again.version() == request.version() && again.operationId() == request.operationId() &&
          again.requestId() == request.requestId() && again.jobData().empty());
    for (std::size_t group = 0; group < groups.size(); ++group) {
        const auto& before = groups[group];
        const auto& after = again.attributeGroups()[group];
        check(before.size() == after.size());
        for (std::size_t i = 0; i < before.size(); ++i) {
            check(sameAfterTrip(*before[i], *after[i]));
            before[i]->description();
        }
    }
    return 0;
}

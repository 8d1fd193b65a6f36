/*
 * Fetches a URL with libcurl's easy interface and answers the body only when the transfer
 * completes with status 200. collect() appends each chunk to a Body capped at limits.maxBytes.
 * CURLOPT_MAXFILESIZE_LARGE caps the size the server declares as well, so an oversize answer fails
 * before or during the transfer.
 */
#include "platform/net/HttpFetch.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace tavrin::platform {

namespace {

struct Body {
    std::string bytes;
    std::size_t limit = 0;
    bool overflow = false;
};

std::size_t collect(char* data, std::size_t size, std::size_t count, void* context) {
    auto* body = static_cast<Body*>(context);
    const std::size_t length = size * count;
    // With a limit of 1000 and 900 bytes held, a 200-byte chunk would reach 1100, so none of it is
    // kept and overflow is set.
    if (body->bytes.size() + length > body->limit) {
        body->overflow = true;
        return 0;  // ends the transfer with CURLE_WRITE_ERROR
    }
    body->bytes.append(data, length);
    return length;
}

void initialiseOnce() {
    static std::once_flag once;
    // Global libcurl initialisation runs once per process, on whichever thread fetches first.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

std::optional<std::string> HttpFetch::get(const std::string& url, const Limits& limits, std::string* error) {
    initialiseOnce();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) {
        if (error != nullptr) {
            *error = "cannot create a transfer";
        }
        return std::nullopt;
    }
    Body body;
    body.limit = limits.maxBytes;
    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    // Time-outs are kept without signals, which libcurl requires when several threads use it.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connectTimeout.count()));
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.totalTimeout.count()));
    curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.maxBytes));
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
    const CURLcode result = curl_easy_perform(handle);
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    // A failed transfer answers nothing, and so does any status other than 200, including
    // redirects and other 2xx codes.
    if (result != CURLE_OK || status != 200) {
        if (error != nullptr) {
            *error = body.overflow || result == CURLE_FILESIZE_EXCEEDED
                         ? "the answer is larger than " + std::to_string(limits.maxBytes) + " bytes"
                     : result != CURLE_OK ? curl_easy_strerror(result)
                                          : "HTTP status " + std::to_string(status);
        }
        return std::nullopt;
    }
    return std::move(body.bytes);
}

}  // namespace tavrin::platform

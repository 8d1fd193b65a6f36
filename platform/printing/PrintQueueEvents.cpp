#include "platform/printing/PrintQueueEvents.h"

#include <cups/cups.h>
#include <poll.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <set>

namespace tavrin::platform {

namespace {

constexpr const char* kServerUri = "ipp://localhost/";
constexpr std::chrono::seconds kLongestRequest{10};
constexpr std::chrono::seconds kLongestFarewell{2};  // the cancellation sent while stopping

std::mutex registryMutex;
std::set<PrintQueueEvents*> registry;

// One connection to the scheduler and the subscription made on it; lives on the listening thread.
class Session {
public:
    explicit Session(const std::atomic<bool>& stopping) : stopping_(stopping) {}
    ~Session() { close(); }

    bool connect() {
        http_ = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 2000, nullptr);
        if (http_ != nullptr) {
            // Waits are cut into short slices so that stop() is heard, and bounded as a whole.
            httpSetTimeout(http_, 0.5, &Session::keepWaiting, this);
        }
        return http_ != nullptr;
    }

    void close() {
        if (http_ != nullptr) {
            httpClose(http_);
            http_ = nullptr;
        }
    }

    bool connected() const { return http_ != nullptr; }

    // Whether the scheduler closed the connection while no request was outstanding (it ended or
    // restarted): anything readable now is the end of the stream.
    bool closedByServer() const {
        pollfd fd{httpGetFd(http_), POLLIN | POLLRDHUP, 0};
        return ::poll(&fd, 1, 0) > 0;
    }

    // A new subscription to queue events, or 0; `lease` becomes the lease cupsd granted (it may
    // shorten it).
    int subscribe(std::chrono::seconds& lease) {
        ipp_t* request = newRequest(IPP_OP_CREATE_PRINTER_SUBSCRIPTIONS);
        ippAddString(request, IPP_TAG_SUBSCRIPTION, IPP_TAG_KEYWORD, "notify-pull-method", nullptr, "ippget");
        static const char* const events[] = {"printer-added", "printer-deleted"};
        ippAddStrings(request, IPP_TAG_SUBSCRIPTION, IPP_TAG_KEYWORD, "notify-events", 2, nullptr, events);
        ippAddInteger(request, IPP_TAG_SUBSCRIPTION, IPP_TAG_INTEGER, "notify-lease-duration",
                      static_cast<int>(lease.count()));
        ipp_t* response = send(request);
        int id = 0;
        if (successful(response)) {
            if (ipp_attribute_t* attr =
                    ippFindAttribute(response, "notify-subscription-id", IPP_TAG_INTEGER)) {
                id = ippGetInteger(attr, 0);
            }
            ipp_attribute_t* granted = ippFindAttribute(response, "notify-lease-duration", IPP_TAG_INTEGER);
            if (granted != nullptr && ippGetInteger(granted, 0) > 0) {
                lease = std::min(lease, std::chrono::seconds(ippGetInteger(granted, 0)));
            }
        }
        ippDelete(response);
        return id;
    }

    bool renew(int id, std::chrono::seconds lease) {
        ipp_t* request = newRequest(IPP_OP_RENEW_SUBSCRIPTION);
        ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-subscription-id", id);
        ippAddInteger(request, IPP_TAG_SUBSCRIPTION, IPP_TAG_INTEGER, "notify-lease-duration",
                      static_cast<int>(lease.count()));
        ipp_t* response = send(request);
        const bool renewed = successful(response);
        ippDelete(response);
        return renewed;
    }

    void cancel(int id) {
        ipp_t* request = newRequest(IPP_OP_CANCEL_SUBSCRIPTION);
        ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-subscription-id", id);
        ippDelete(send(request));
    }

    // The number of events from sequence number `next` on (advancing `next` past them), or nothing
    // when the subscription or the connection is gone.
    std::optional<int> pull(int id, int& next) {
        ipp_t* request = newRequest(IPP_OP_GET_NOTIFICATIONS);
        ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-subscription-ids", id);
        ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-sequence-numbers", next);
        ipp_t* response = send(request);
        if (!successful(response)) {
            ippDelete(response);
            return std::nullopt;
        }
        int count = 0;
        for (ipp_attribute_t* attr = ippFirstAttribute(response); attr != nullptr;
             attr = ippNextAttribute(response)) {
            if (ippGetGroupTag(attr) == IPP_TAG_EVENT_NOTIFICATION && ippGetName(attr) != nullptr &&
                std::string_view(ippGetName(attr)) == "notify-sequence-number") {
                ++count;
                next = std::max(next, ippGetInteger(attr, 0) + 1);
            }
        }
        ippDelete(response);
        return count;
    }

private:
    static int keepWaiting(http_t*, void* data) {
        const auto* session = static_cast<Session*>(data);
        const auto waited = std::chrono::steady_clock::now() - session->requestStart_;
        if (session->stopping_) {
            return waited < kLongestFarewell ? 1 : 0;
        }
        return waited < kLongestRequest ? 1 : 0;
    }

    static ipp_t* newRequest(ipp_op_t operation) {
        ipp_t* request = ippNewRequest(operation);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, kServerUri);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
        return request;
    }

    // A successful status, except successful-ok-events-complete: the subscription has ended.
    static bool successful(ipp_t* response) {
        return response != nullptr && ippGetStatusCode(response) < IPP_STATUS_OK_EVENTS_COMPLETE;
    }

    ipp_t* send(ipp_t* request) {
        requestStart_ = std::chrono::steady_clock::now();
        return cupsDoRequest(http_, request, "/");  // frees the request
    }

    const std::atomic<bool>& stopping_;
    http_t* http_ = nullptr;
    std::chrono::steady_clock::time_point requestStart_;
};

}  // namespace

PrintQueueEvents::PrintQueueEvents(std::function<void()> changed, std::function<void(bool)> following)
    : PrintQueueEvents(std::move(changed), std::move(following), Options{}) {}

PrintQueueEvents::PrintQueueEvents(std::function<void()> changed, std::function<void(bool)> following,
                                   Options options)
    : changed_(std::move(changed)), following_(std::move(following)), options_(options) {
    // A process that ends through exit() with an instance alive stops its thread before anything it
    // uses (the main loop it posts to) is destroyed.
    static std::once_flag atExit;
    std::call_once(atExit, [] { std::atexit(stopAll); });
    std::lock_guard lock(registryMutex);
    registry.insert(this);
}

PrintQueueEvents::~PrintQueueEvents() {
    {
        std::lock_guard lock(registryMutex);
        registry.erase(this);
    }
    stop();
}

void PrintQueueEvents::start() {
    std::lock_guard lock(mutex_);
    if (started_ || stopping_) {
        return;
    }
    started_ = true;
    thread_ = std::thread([this] { run(); });
}

void PrintQueueEvents::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) {
        thread_.join();
    }
}

void PrintQueueEvents::stopAll() {
    std::lock_guard lock(registryMutex);
    for (PrintQueueEvents* events : registry) {
        events->stop();
    }
}

int PrintQueueEvents::subscriptionId() const {
    std::lock_guard lock(mutex_);
    return subscriptionId_;
}

bool PrintQueueEvents::waitFor(std::chrono::milliseconds delay) {
    std::unique_lock lock(mutex_);
    return !wake_.wait_for(lock, delay, [this] { return stopping_.load(); });
}

void PrintQueueEvents::run() {
    Session session(stopping_);
    int id = 0;
    int staleId = 0;  // a subscription given up that may still exist
    int next = 1;
    std::optional<bool> reported;
    auto report = [&](bool following) {
        if (reported != following) {
            reported = following;
            if (following_) {
                following_(following);
            }
        }
    };
    auto setId = [&](int value) {
        id = value;
        std::lock_guard lock(mutex_);
        subscriptionId_ = value;
    };
    auto lose = [&] {
        session.close();
        if (id != 0) {
            staleId = id;
            setId(0);
        }
        report(false);
    };
    // Whatever failed is tried again later, ever more slowly: a scheduler that refuses a step must not
    // be asked again at once (nor be left with a new subscription each time).
    std::chrono::milliseconds retryDelay = options_.pollInterval;
    auto fail = [&] {
        lose();
        waitFor(retryDelay);
        retryDelay = std::min(retryDelay * 2, options_.longestRetryDelay);
    };
    std::chrono::seconds lease = options_.leaseDuration;  // as granted
    std::chrono::steady_clock::time_point renewAt;
    auto renewLater = [&] {
        renewAt = std::chrono::steady_clock::now() +
                  std::chrono::duration_cast<std::chrono::milliseconds>(lease) / 2;
    };

    while (!stopping_) {
        if (session.connected() && session.closedByServer()) {
            lose();  // cupsd ended or restarted: its events may have been missed
        }
        if (!session.connected() && !session.connect()) {
            fail();
            continue;
        }
        if (id == 0) {
            if (staleId != 0) {  // leave nothing behind in cupsd
                session.cancel(staleId);
                staleId = 0;
            }
            lease = options_.leaseDuration;
            const int made = session.subscribe(lease);
            if (made == 0) {
                fail();
                continue;
            }
            setId(made);
            next = 1;
            renewLater();
            report(true);
            if (changed_) {
                changed_();
            }
        }
        if (std::chrono::steady_clock::now() >= renewAt) {
            if (!session.renew(id, lease)) {
                fail();
                continue;
            }
            renewLater();
        }
        const std::optional<int> events = session.pull(id, next);
        if (!events) {
            fail();
            continue;
        }
        retryDelay = options_.pollInterval;
        if (*events > 0 && changed_) {
            changed_();
        }
        waitFor(options_.pollInterval);
    }
    if (id != 0 && session.connected()) {
        session.cancel(id);
        setId(0);
    }
}

}  // namespace tavrin::platform

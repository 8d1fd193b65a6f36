#pragma once

#include <QObject>

#include "platform/dnssd/DnssdClient.h"

namespace tavrin {

/// Follows whether avahi-daemon can be reached (the process's shared DnssdClient), for what the
/// windows say about advertising and browsing. Lives on the main thread.
class AvahiAvailability : public QObject, private platform::DnssdClient::Listener {
    Q_OBJECT

public:
    explicit AvahiAvailability(QObject* parent = nullptr);
    ~AvahiAvailability() override;

    bool isReachable() const;

signals:
    /// avahi-daemon came or went.
    void changed(bool reachable);

private:
    void dnssdClientDidStart() override;
    void dnssdClientDidStop() override;
};

}  // namespace tavrin

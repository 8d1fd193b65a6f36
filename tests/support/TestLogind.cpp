/*
 * Stands in for logind on a given D-Bus bus: it connects as a client to busAddress, can own or
 * release org.freedesktop.login1, sends PrepareForSleep and NameOwnerChanged signals, broadcast or
 * to one destination, and checks through gtest expectations that a peer or the bus answers.
 * Signals go through newSignal, which answers null when the connection failed, then send, which
 * records any failure, sends and flushes. connections lists the bus's unique names, optionally
 * only those of one process.
 */
#include "tests/support/TestLogind.h"

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <cstdint>

namespace tavrin::test {

namespace {
constexpr const char* kName = "org.freedesktop.login1";
}  // namespace

TestLogind::TestLogind(const std::string& busAddress, Name name) {
    // Each step runs only after the one before succeeded; bus_ may be allocated even when a later
    // step fails, and the destructor releases it either way.
    connected_ = sd_bus_new(&bus_) >= 0 && sd_bus_set_address(bus_, busAddress.c_str()) >= 0 &&
                 sd_bus_set_bus_client(bus_, 1) >= 0 && sd_bus_start(bus_) >= 0;
    if (connected_ && name == Name::taken) {
        takeName();
    }
}

TestLogind::~TestLogind() {
    sd_bus_flush_close_unref(bus_);
}

bool TestLogind::takeName() {
    // Requested without queueing flags, so it fails rather than waits when another connection owns
    // the name.
    ownsName_ = connected_ && sd_bus_request_name(bus_, kName, 0) >= 0;
    return ownsName_;
}

bool TestLogind::releaseName() {
    const bool released = connected_ && sd_bus_release_name(bus_, kName) >= 0;
    // ownsName_ is cleared only when the release succeeded.
    ownsName_ = ownsName_ && !released;
    return released;
}

std::string TestLogind::uniqueName() {
    const char* name = nullptr;
    return connected_ && sd_bus_get_unique_name(bus_, &name) >= 0 && name ? name : "";
}

void TestLogind::prepareForSleep(bool sleeping, const std::string& destination) {
    sd_bus_message* message = newSignal("/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                        "PrepareForSleep", destination);
    // The "b" argument carries sleeping; -1 in place of a missing message makes send record a
    // failure.
    send(message, message ? sd_bus_message_append(message, "b", sleeping ? 1 : 0) : -1);
}

void TestLogind::claimNameOwnerChange(const std::string& destination) {
    const std::string self = uniqueName();
    sd_bus_message* message =
        newSignal("/org/freedesktop/DBus", "org.freedesktop.DBus", "NameOwnerChanged", destination);
    // Arguments are the name, an empty old owner and this connection's unique name as new owner,
    // announcing that the name was just taken by this connection.
    send(message, message ? sd_bus_message_append(message, "sss", kName, "", self.c_str()) : -1);
}

void TestLogind::reachedBy(const std::string& destination) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    // Pings the destination's Peer interface on "/"; the expectation fails with the D-Bus error,
    // or "not connected", when it does not answer.
    EXPECT_GE(sd_bus_call_method(bus_, destination.c_str(), "/", "org.freedesktop.DBus.Peer", "Ping", &error,
                                 nullptr, ""),
              0)
        << destination << ": " << (error.message ? error.message : "not connected");
    sd_bus_error_free(&error);
}

void TestLogind::passedOn() {
    sd_bus_message* reply = nullptr;
    // A round trip to the bus daemon, which handles this connection's messages in order, so
    // signals sent earlier have been routed once it answers.
    EXPECT_GE(sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                 "org.freedesktop.DBus", "GetId", nullptr, &reply, ""),
              0);
    sd_bus_message_unref(reply);
}

std::vector<std::string> TestLogind::connections(int processId) {
    std::vector<std::string> names;
    sd_bus_message* reply = nullptr;
    if (!connected_ || sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                          "org.freedesktop.DBus", "ListNames", nullptr, &reply, "") < 0) {
        return names;
    }
    const char* name = nullptr;
    // Reads the array of names, keeping unique names (starting with ':') and dropping well-known
    // ones.
    if (sd_bus_message_enter_container(reply, 'a', "s") >= 0) {
        while (sd_bus_message_read(reply, "s", &name) > 0) {
            if (name[0] == ':') {
                names.emplace_back(name);
            }
        }
    }
    sd_bus_message_unref(reply);
    // With a process id, names whose pid lookup fails keep pid 0 and are dropped along with those
    // of other processes.
    if (processId > 0) {
        std::erase_if(names, [&](const std::string& unique) {
            sd_bus_message* answer = nullptr;
            uint32_t pid = 0;
            if (sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                   "org.freedesktop.DBus", "GetConnectionUnixProcessID", nullptr, &answer,
                                   "s", unique.c_str()) >= 0) {
                sd_bus_message_read(answer, "u", &pid);
            }
            sd_bus_message_unref(answer);
            return pid != static_cast<uint32_t>(processId);
        });
    }
    return names;
}

sd_bus_message* TestLogind::newSignal(const char* path, const char* interface, const char* member,
                                      const std::string& destination) {
    sd_bus_message* message = nullptr;
    if (!connected_ || sd_bus_message_new_signal(bus_, &message, path, interface, member) < 0) {
        return nullptr;
    }
    // An empty destination leaves the signal broadcast to every listener.
    if (!destination.empty()) {
        sd_bus_message_set_destination(message, destination.c_str());
    }
    return message;
}

void TestLogind::send(sd_bus_message* message, int appended) {
    EXPECT_GE(appended, 0) << "the signal could not be made";
    // Sent only when the message exists and its arguments were appended; the flush makes it leave
    // the connection now.
    if (message && appended >= 0) {
        EXPECT_GE(sd_bus_send(bus_, message, nullptr), 0);
        EXPECT_GE(sd_bus_flush(bus_), 0);
    }
    sd_bus_message_unref(message);
}

}  // namespace tavrin::test

#pragma once

#include "support/SerialQueue.h"
#include "transport/AsioAvahiPoll.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <map>
#include <memory>

namespace velloway {

// The process's one connection to the Avahi daemon, on a serial queue of its own: Avahi's
// client library waits for the daemon's answer to most calls, and those waits must not
// hold up the engine. The client is made with AVAHI_CLIENT_NO_FAIL, so it waits for a
// daemon that is not running yet; when the daemon goes away it connects again and waits
// for the next one.
//
// The DNS-SD requests (registrations, browses, resolutions) are kept here while active and
// are told, on the queue, when the daemon can take requests and when their Avahi objects
// went away with it.
class AvahiConnection {
public:
    class Request {
    public:
        virtual ~Request() = default;
        // The daemon takes requests: make the Avahi objects with `client` (again).
        virtual void running(AvahiClient* client) = 0;
        // The daemon re-establishes this host's own records (a new host name): withdraw
        // advertisements until running() comes again.
        virtual void registering() {}
        // The daemon is gone or cannot be reached (an Avahi error code): free the Avahi
        // objects now; running() follows if a daemon appears.
        virtual void lost(int error) = 0;
    };

    static AvahiConnection& shared();

    ~AvahiConnection();
    AvahiConnection(const AvahiConnection&) = delete;
    AvahiConnection& operator=(const AvahiConnection&) = delete;

    SerialQueue& queue() { return queue_; }

    // On the queue. Keeps `request` until remove(); it hears running() at once when the
    // daemon takes requests, or lost() when no client can be made.
    void add(std::shared_ptr<Request> request);
    void remove(Request& request);

    // Off the queue: add() `request` there, later.
    void start(std::shared_ptr<Request> request);
    // Off the queue: remove() a set `request` there and let go of it there too, so that its
    // Avahi objects are freed on the queue; returns when that is done.
    template <typename Kind> void stop(std::shared_ptr<Kind>& request);

private:
    AvahiConnection();

    void connect();
    void reconnect();
    void stateChanged(AvahiClient* client, AvahiClientState state);
    template <typename Call> void tellEveryRequest(const Call& call);

    SerialQueue queue_{"Velloway.dnssd"};
    std::unique_ptr<AsioAvahiPoll> poll_;
    AvahiClient* client_ = nullptr;
    bool running_ = false;
    int error_ = 0; // why the last attempt made no client
    std::map<const Request*, std::shared_ptr<Request>> requests_;
};

template <typename Kind> void AvahiConnection::stop(std::shared_ptr<Kind>& request) {
    if (request) {
        queue_.sync([this, &request] {
            remove(*request);
            request.reset();
        });
    }
}

// Owns one Avahi object and frees it with the matching Avahi call.
struct AvahiFree {
    void operator()(AvahiEntryGroup* group) const { avahi_entry_group_free(group); }
    void operator()(AvahiServiceBrowser* browser) const { avahi_service_browser_free(browser); }
    void operator()(AvahiServiceResolver* resolver) const { avahi_service_resolver_free(resolver); }
    void operator()(AvahiHostNameResolver* resolver) const {
        avahi_host_name_resolver_free(resolver);
    }
};
template <typename Object> using AvahiObject = std::unique_ptr<Object, AvahiFree>;

} // namespace velloway

#pragma once

#include "support/SerialQueue.h"
#include "transport/NetworkBrowser.h"

#include <memory>

namespace velloway {

class AvahiConnection;

// Keeps the list of session names advertised on the network, through the Avahi daemon
// ("Bonjour" here means DNS-SD through Avahi).
// onChange gets the sorted names after each burst of changes; onError gets the failure when
// browsing fails or no daemon runs (told once, at the start or when it goes away), after
// which the list starts empty again, and browsing resumes by itself when a daemon appears.
class BonjourBrowser : public NetworkBrowser {
public:
    // Callbacks run on `queue`; none run once it has ended.
    explicit BonjourBrowser(SerialQueue& queue);
    ~BonjourBrowser() override;
    BonjourBrowser(const BonjourBrowser&) = delete;
    BonjourBrowser& operator=(const BonjourBrowser&) = delete;

    // Starts browsing; does nothing while started.
    void start() override;
    // Stops browsing and forgets the names, without an onChange; no callback runs afterwards.
    void stop() override;

private:
    class Request;

    SerialQueue& queue_;
    AvahiConnection& connection_;
    std::shared_ptr<BonjourBrowser*> listening_; // one per start: a stop silences its callbacks
    std::shared_ptr<Request> request_;
};

} // namespace velloway

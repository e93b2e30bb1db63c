#include "control/ControlService.h"

#include "control/BusServer.h"
#include "control/ControlNames.h"
#include "hosting/SessionManager.h"
#include "support/WhileAlive.h"

namespace velloway {

ControlService::ControlService(std::shared_ptr<SessionManager> manager, MainQueue& main,
                               Report report)
    : manager_(manager) {
    const auto onMain = [&main, weakManager = manager_](std::function<void(SessionManager*)> work) {
        main.post([weakManager, work = std::move(work)] { work(weakManager.lock().get()); });
    };
    const auto tell = [&main, life = std::weak_ptr<int>(life_),
                       report = std::move(report)](std::string text) {
        main.post([life, report, text = std::move(text)] {
            if (!life.expired() && report) {
                report(text);
            }
        });
    };
    bus_.post([this, onMain, tell, state = ControlState::of(*manager)] {
        server_ = std::make_shared<BusServer>(bus_, onMain);
        if (const auto failure = server_->open()) {
            server_.reset();
            tell("no control from the command line: " + *failure);
            return;
        }
        server_->show(state);
        tell(std::string("control on the session bus as ") + ControlNames::busName);
    });
    const auto changed = [this](const auto&) { publish(); };
    subscriptions_.push_back(manager->config().subscribe(changed));
    subscriptions_.push_back(manager->statuses().subscribe(changed));
    subscriptions_.push_back(manager->headline().subscribe(changed));
    subscriptions_.push_back(manager->overall().subscribe(changed));
    subscriptions_.push_back(manager->midi().subscribe(changed));
}

ControlService::~ControlService() {
    subscriptions_.clear();
    bus_.sync([this] { server_.reset(); });
}

void ControlService::publish() {
    const auto manager = manager_.lock();
    if (!manager) {
        return;
    }
    bus_.post([this, state = ControlState::of(*manager)]() mutable {
        if (server_) {
            server_->show(std::move(state));
        }
    });
}

} // namespace velloway

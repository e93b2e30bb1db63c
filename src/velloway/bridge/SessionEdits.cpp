#include "bridge/SessionEdits.h"

#include "control/SessionEditing.h"
#include "hosting/SessionManager.h"

#include <algorithm>

namespace velloway {

void SessionEdits::write(const std::function<void(SessionConfig&)>& change) {
    auto settings = manager_.session(id_);
    if (!settings) {
        return;
    }
    change(*settings);
    manager_.update(*settings);
}

bool SessionEdits::rename(const QString& text) {
    const std::string name = text.trimmed().toStdString();
    if (name.empty()) {
        return false;
    }
    write([&name](SessionConfig& settings) { settings.name = name; });
    return true;
}

bool SessionEdits::setNetworkName(const QString& text) {
    const std::string name = text.trimmed().toStdString();
    write([&name](SessionConfig& settings) { settings.bonjourName = name; });
    return true;
}

QString SessionEdits::withoutBlanks(const QString& text) {
    return QString::fromStdString(SessionEditing::withoutBlanks(text.toStdString()));
}

std::optional<std::uint16_t> SessionEdits::parsePort(const QString& text) {
    return SessionEditing::parsePort(text.toStdString());
}

bool SessionEdits::refusePort(const QString& message) {
    portMessage_ = message;
    return false;
}

bool SessionEdits::setPort(const QString& text) {
    if (const auto refusal = SessionEditing::portRefusal(manager_, text.toStdString(), id_)) {
        return refusePort(QString::fromStdString(refusal->text));
    }
    portMessage_.reset();
    const auto port = parsePort(text);
    write([port](SessionConfig& settings) { settings.port = *port; });
    return true;
}

void SessionEdits::setActivateOnLaunch(bool on) {
    write([on](SessionConfig& settings) { settings.activateOnLaunch = on; });
}

void SessionEdits::setWhoMayConnect(JoinPolicy policy) {
    write([policy](SessionConfig& settings) { settings.whoMayConnect = policy; });
}

void SessionEdits::removePeer(const UUID& peer) {
    write([&peer](SessionConfig& settings) {
        std::erase_if(settings.peers, [&peer](const PeerConfig& p) { return p.id == peer; });
    });
}

void SessionEdits::appendPeer(const PeerConfig& peer) {
    write([&peer](SessionConfig& settings) { settings.peers.push_back(peer); });
}

} // namespace velloway

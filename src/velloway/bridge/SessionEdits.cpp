#include "bridge/SessionEdits.h"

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
    qsizetype first = 0;
    qsizetype end = text.size();
    const auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (first < end && blank(text[first])) {
        ++first;
    }
    while (end > first && blank(text[end - 1])) {
        --end;
    }
    return text.mid(first, end - first);
}

std::optional<std::uint16_t> SessionEdits::parsePort(const QString& text) {
    const QString digits = withoutBlanks(text);
    const qsizetype first = digits.startsWith(u'+') ? 1 : 0;
    if (first == digits.size()) {
        return std::nullopt;
    }
    unsigned value = 0;
    for (qsizetype at = first; at < digits.size(); ++at) {
        if (digits[at] < u'0' || digits[at] > u'9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<unsigned>(digits[at].unicode() - u'0');
        if (value > 0xFFFF) {
            return std::nullopt;
        }
    }
    return static_cast<std::uint16_t>(value);
}

bool SessionEdits::refusePort(const QString& message) {
    portMessage_ = message;
    return false;
}

bool SessionEdits::setPort(const QString& text) {
    const auto port = parsePort(text);
    if (!port || *port < lowestPort || *port > highestPort) {
        return refusePort(QStringLiteral("Use a number from 1024 to 65534."));
    }
    if (const auto clash = manager_.portClashes(*port, id_)) {
        return refusePort(QString::fromStdString(*clash) + QStringLiteral(" Choose another port."));
    }
    portMessage_.reset();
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

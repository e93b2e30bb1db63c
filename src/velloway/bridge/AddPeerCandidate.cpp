#include "bridge/AddPeerCandidate.h"

#include "control/SessionEditing.h"

#include <algorithm>

namespace velloway::AddPeerCandidate {

namespace {

const QString bonjourPrefix = QStringLiteral("bonjour:");
const QString directoryPrefix = QStringLiteral("dir:");

} // namespace

QString bonjourTag(const std::string& service) {
    return bonjourPrefix + QString::fromStdString(service);
}

QString directoryTag(const DirectoryEntry& entry) {
    return directoryPrefix + QString::fromStdString(entry.id());
}

std::optional<PeerConfig> byAddress(const QString& name, const QString& host, const QString& port) {
    return SessionEditing::peerByAddress(name.toStdString(), host.toStdString(),
                                         port.toStdString());
}

std::optional<PeerConfig> fromTag(const QString& tag,
                                  const std::vector<DirectoryEntry>& directory) {
    if (tag.startsWith(bonjourPrefix)) {
        const std::string service = tag.mid(bonjourPrefix.size()).toStdString();
        return PeerConfig{UUID::random(), service, PeerTarget::bonjour(service)};
    }
    if (tag.startsWith(directoryPrefix)) {
        const auto entry = std::ranges::find_if(
            directory, [&tag](const DirectoryEntry& e) { return directoryTag(e) == tag; });
        if (entry != directory.end()) {
            return PeerConfig{UUID::random(), entry->name,
                              PeerTarget::address(entry->host, entry->port)};
        }
    }
    return std::nullopt;
}

} // namespace velloway::AddPeerCandidate

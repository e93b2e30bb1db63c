#include "bridge/AddPeerCandidate.h"

#include "bridge/SessionEdits.h"

#include <algorithm>

namespace velloway::AddPeerCandidate {

namespace {

const QString bonjourPrefix = QStringLiteral("bonjour:");
const QString directoryPrefix = QStringLiteral("dir:");

QString trimmed(const QString& text) {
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

PeerConfig newPeer(std::string name, PeerTarget target) {
    PeerConfig made;
    made.id = UUID::random();
    made.name = std::move(name);
    made.target = std::move(target);
    return made;
}

} // namespace

QString bonjourTag(const std::string& service) {
    return bonjourPrefix + QString::fromStdString(service);
}

QString directoryTag(const DirectoryEntry& entry) {
    return directoryPrefix + QString::fromStdString(entry.id());
}

std::optional<PeerConfig> byAddress(const QString& name, const QString& host, const QString& port) {
    const QString hostText = trimmed(host);
    const auto portNumber = SessionEdits::parsePort(port);
    if (hostText.isEmpty() || !portNumber || *portNumber == 0) {
        return std::nullopt;
    }
    const QString nameText = trimmed(name);
    return newPeer((nameText.isEmpty() ? hostText : nameText).toStdString(),
                   PeerTarget::address(hostText.toStdString(), *portNumber));
}

std::optional<PeerConfig> fromTag(const QString& tag,
                                  const std::vector<DirectoryEntry>& directory) {
    if (tag.startsWith(bonjourPrefix)) {
        const std::string service = tag.mid(bonjourPrefix.size()).toStdString();
        return newPeer(service, PeerTarget::bonjour(service));
    }
    if (tag.startsWith(directoryPrefix)) {
        const auto entry = std::ranges::find_if(
            directory, [&tag](const DirectoryEntry& e) { return directoryTag(e) == tag; });
        if (entry != directory.end()) {
            return newPeer(entry->name, PeerTarget::address(entry->host, entry->port));
        }
    }
    return std::nullopt;
}

} // namespace velloway::AddPeerCandidate

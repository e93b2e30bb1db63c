#pragma once

#include "config/AudioMIDISetupImport.h"

#include <QString>
#include <optional>
#include <vector>

// The peer the add-peer dialog would add, from what the user typed or chose. Each call makes a
// peer with a new id.
namespace velloway::AddPeerCandidate {

using AudioMIDISetupImport::DirectoryEntry;

// The list tag of a session found on the network, and of a directory host.
QString bonjourTag(const std::string& service);
QString directoryTag(const DirectoryEntry& entry);

// By host and port: a host is required; the port is a whole number from 1 to 65535; an empty
// name takes the host's. Spaces and tabs around each text are ignored.
std::optional<PeerConfig> byAddress(const QString& name, const QString& host, const QString& port);
// From the chosen list row's tag: a network session by its service name, or the first
// directory host with that tag.
std::optional<PeerConfig> fromTag(const QString& tag, const std::vector<DirectoryEntry>& directory);

} // namespace velloway::AddPeerCandidate

#pragma once

#include <cstdint>
#include <string>

// The engine's user-facing texts that name a place or a program of the system, in the words
// of a Linux desktop: DNS-SD is Avahi's daemon, the MIDI system is JACK or ALSA, and another
// network MIDI session on this computer takes the place of Audio MIDI Setup.
namespace velloway::LinuxWording {

inline const std::string localNetworkDenied =
    "DNS-SD is unavailable because avahi-daemon is not running, so this session can't be "
    "advertised or found by name. Peers given by host and port still work. Start it with "
    "\"sudo systemctl start avahi-daemon\".";

inline const std::string visibilityHint =
    "Not visible on the network yet. Check that avahi-daemon is running (\"systemctl status "
    "avahi-daemon\") and that no firewall blocks multicast DNS (UDP port 5353).";

inline std::string portInUse(std::uint16_t port) {
    return "Port " + std::to_string(port) +
           " is in use by another app, probably another network MIDI session on this computer. "
           "Turn that session off, or choose another port.";
}

// Begins the one line written when the program's MIDI client cannot be made.
inline const std::string midiClientFailed = "Velloway: MIDI client failed: ";

} // namespace velloway::LinuxWording

#pragma once

#include <cstdint>
#include <string>

// The user-facing texts that name a place or a program of the system, in the words of a Linux
// desktop: DNS-SD is Avahi's daemon, the MIDI system is JACK or ALSA, another network MIDI
// session on this computer takes the place of Audio MIDI Setup, the computer is "this
// computer", and the application lives in the system tray. One table for the engine and the
// settings window alike.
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

// The holder of a busy port, as far as it can be told: another session of this program, or
// another program.
inline std::string portInUseBySession(std::uint16_t port, const std::string& session) {
    return "Port " + std::to_string(port) + " is in use by this computer's session \u201C" +
           session + "\u201D. Turn one of them off, or choose another port.";
}
inline std::string portInUseByProgram(std::uint16_t port, const std::string& program, int process) {
    return "Port " + std::to_string(port) + " is in use by " + program + " (process " +
           std::to_string(process) + "). Quit it, or choose another port.";
}

// Binding a port below 1024 needs administrator rights (CAP_NET_BIND_SERVICE).
inline std::string portNeedsPrivilege(std::uint16_t port) {
    return "Port " + std::to_string(port) +
           " is below 1024, and only programs with administrator rights may use those ports. "
           "Choose port 1024 or above.";
}

// Begins the one line written when the program's MIDI client cannot be made.
inline const std::string midiClientFailed = "Velloway: MIDI client failed: ";
// The MIDI system gone or not started yet, and back: the sessions keep running on the network
// meanwhile, and their ports return by themselves.
inline std::string midiUnavailable(const std::string& failure) {
    return "MIDI is unavailable (" + failure +
           "). The sessions keep running; their MIDI ports come back by themselves when JACK or "
           "the ALSA sequencer answers.";
}
inline std::string midiAvailable(const std::string& system) {
    return "MIDI is available: the sessions' ports are on " + system + ".";
}
// The sessions' ports went from one MIDI system to another: to the fallback when the preferred
// one went away, and back when it answers again.
inline std::string midiMoved(const std::string& system) {
    return "MIDI moved to " + system + ": the sessions' ports are there now.";
}
// Begins the line written when the environment names no MIDI system; the choice is then automatic.
inline const std::string midiSystemUnknown =
    "Velloway: unknown MIDI system (jack, alsa or auto), choosing automatically: ";

// The settings window.
inline const std::string networkNameLabel = "Network name";
inline const std::string whoMayConnectLabel = "Who may connect to this computer";
inline std::string sessionFootnote(std::uint16_t port) {
    return "The name is the MIDI port your other apps (a DAW, a synth, a lighting desk\u2026) "
           "use. The network name is what other computers see; leave it empty to use the name. "
           "MIDI data uses the port after this one (" +
           std::to_string(port + 1) + ").";
}
inline const std::string peersFootnote =
    "This computer connects to these by itself, and keeps trying whenever one is offline, so "
    "there's nothing to click when it comes back.";
inline const std::string participantConnectedIn = "It connected to this computer";
inline const std::string participantConnectedOut = "This computer connected to it";
inline const std::string keepRunningNote =
    "Sessions keep running after you close this window. The tray icon shows how they're doing.";
inline const std::string welcomeText =
    "It hosts and joins network MIDI sessions, runs quietly in the system tray and reconnects "
    "by itself when a peer comes back.";
inline const std::string trayHint =
    "Look for the MIDI plug icon in the system tray. Its dot is green when everything is "
    "connected.";

// The add-peer sheet and the general pane.
inline const std::string peerNamePlaceholder = "Playback computer";
inline const std::string discoveryOffForFinding =
    "DNS-SD is unavailable because avahi-daemon is not running, so sessions on the network "
    "can't be found by name. Peers given by host and port still work. Start it with \"sudo "
    "systemctl start avahi-daemon\".";
inline const std::string discoverySectionTitle = "Network Discovery";
inline const std::string discoveryOffForSessions =
    "DNS-SD is unavailable because avahi-daemon is not running, so other computers can't find "
    "this computer's sessions by name; they can still connect by host and port. Start it with "
    "\"sudo systemctl start avahi-daemon\", and enable it at boot with \"sudo systemctl "
    "enable avahi-daemon\".";
inline const std::string whereToFind =
    "Velloway runs in the system tray (the round MIDI plug icon). The dot next to it is:";
inline const std::string reopenHint = "Click the icon to turn sessions on or off. Opening the app "
                                      "again from your applications menu brings back this window.";

// Importing a system network MIDI setup (macOS's Audio MIDI Setup; Linux has none, so these
// are never shown there).
inline const std::string importButton = "Import Network MIDI Setup\u2026";
inline const std::string importSectionTitle = "Network MIDI Setup";
inline const std::string importExplanation =
    "Copy the sessions set up in the system's network MIDI setup.";
inline const std::string importFootnote =
    "A session here and one in the system's network MIDI setup can't use the same port at the "
    "same time. Turn off the old one there once this app is set up.";
inline const std::string importTurnOffFirst =
    "They're off for now. First turn off the same sessions in the system's network MIDI setup. "
    "Two programs can't use the same port. Then turn these on here.";
inline const std::string importNothingFound =
    "The system's network MIDI setup doesn't have any network MIDI sessions on this computer.";
inline const std::string importAlreadyHere =
    "The sessions from the system's network MIDI setup are already here.";
inline const std::string directorySectionTitle = "From the system's directory of known hosts";

// The update offer: a release is a download (an archive), and it installs in place wherever
// the app sits in a folder the user can write to.
inline const std::string manualUpdateHint =
    "\n\nDownload opens the new version's download. Quit this app, then put the new one in "
    "place of this one.";
inline const std::string oneClickUpdateHint =
    " Updates install with one click once the app is in a folder you can write to.";

} // namespace velloway::LinuxWording

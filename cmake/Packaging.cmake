# The Debian package, made by CPack's DEB generator from what `cmake --install` installs, with
# the prefix /usr (scripts/package.sh runs it on the release build). The package holds every
# file the project installs, so a new program, page or data file needs no change here.
# dpkg-shlibdeps computes the libraries' packages (the ${shlibs:Depends} of a debian/ folder).
set(VELLOWAY_PACKAGE_MAINTAINER "Velloway developers <velloway@users.noreply.github.com>"
    CACHE STRING "The Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velloway)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${VELLOWAY_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "network MIDI sessions (RTP-MIDI, AppleMIDI) for the desktop")
set(CPACK_PACKAGE_DESCRIPTION [=[
Velloway hosts and joins network MIDI sessions: the AppleMIDI session protocol
with RTP-MIDI data, as spoken by macOS, iOS and other network MIDI programs.
It keeps every configured peer connected by itself, advertises and finds
sessions by DNS-SD, and shows each session to the other programs on the
computer as a MIDI port on a JACK server (or PipeWire's JACK) or the ALSA
sequencer.

The package holds the tray application velloway, the headless runner
vellowayd with a systemd user unit to run it as a service, and the command
vellowayctl that controls either of them over the session bus.]=])

# The file name Debian's tools give: velloway_VERSION_ARCH.deb.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://github.com/velloway/velloway)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Added to the computed ones: Qt loads its platform plugins (X11, Wayland) at run time, which
# no library dependency shows, and the application cannot open a window without one.
set(CPACK_DEBIAN_PACKAGE_DEPENDS qt6-qpa-plugins)
# Run-time services: the DNS-SD daemon that advertises and finds sessions, and a JACK server
# for the ports (without one they go to the ALSA sequencer).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS avahi-daemon)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "jackd2 | pipewire-jack")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# Installed into a staging root under DESTDIR with the prefix /usr, so that what names an
# installed path (the systemd unit's ExecStart) names the package's.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# What only the package has: its copyright and changelog.
set(VELLOWAY_PACKAGING_FOLDER ${PROJECT_SOURCE_DIR}/packaging/deb)
set(VELLOWAY_PACKAGE_VERSION ${PROJECT_VERSION})
configure_file(${VELLOWAY_PACKAGING_FOLDER}/DebianFiles.cmake.in
    ${PROJECT_BINARY_DIR}/packaging/DebianFiles.cmake @ONLY)
set(CPACK_INSTALL_SCRIPTS ${PROJECT_BINARY_DIR}/packaging/DebianFiles.cmake)

include(CPack)

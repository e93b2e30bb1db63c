#include "Usage.h"

#include <map>

namespace velloway::ctl::Usage {

namespace {

const std::string sessionWords =
    "SESSION names a session by its name or ID; an unambiguous beginning of either is enough.\n";

const std::map<std::string, std::string> texts = {
    {"", "Usage: vellowayctl [--json] [COMMAND [ARGUMENTS...]]\n"
         "Controls the running Velloway (the application or vellowayd) through the session bus.\n"
         "\n"
         "Commands:\n"
         "  status                          every session with its state, peers and participants\n"
         "  session add|delete|set|on|off|move   edit sessions\n"
         "  peer add|remove|retry           edit a session's peers\n"
         "  disconnect SESSION PARTICIPANT  end a participant's connection\n"
         "  log SESSION [--follow]          a session's activity log\n"
         "  watch                           print each change as it happens\n"
         "  browse [--seconds N]            the sessions seen on the network\n"
         "\n"
         "Options:\n"
         "  --json     print JSON for scripts (keys in vellowayctl(1))\n"
         "  --help     this text; after a command, that command's\n"
         "  --version  the version\n"
         "\n"
         "Exit status: 0 done, 1 refused (the reason on standard error), 2 wrong usage,\n"
         "3 Velloway isn't running.\n"},
    {"status", "Usage: vellowayctl status [--json]   (or vellowayctl alone)\n"
               "Shows every session with its status dot and summary, its settings, its peers\n"
               "with their state and next try, and its participants with their latency.\n"},
    {"session", "Usage: vellowayctl session add|delete|set|on|off|move ...\n"
                "  session add NAME [--port P] [--who anyone|listed|none] [--on]\n"
                "  session delete SESSION\n"
                "  session set SESSION KEY=VALUE...\n"
                "  session on|off SESSION\n"
                "  session move SESSION POSITION\n" +
                    sessionWords},
    {"session add",
     "Usage: vellowayctl session add NAME [--port P] [--who anyone|listed|none] [--on]\n"
     "Adds a session. Without --port it takes a free port from 5004 on; --who says who may\n"
     "connect (anyone by default); --on switches it on at once.\n"},
    {"session delete",
     "Usage: vellowayctl session delete SESSION\nDeletes a session.\n" + sessionWords},
    {"session set",
     "Usage: vellowayctl session set SESSION KEY=VALUE...\n"
     "Changes a session's settings, all or none:\n"
     "  name=TEXT             the session's name\n"
     "  network-name=TEXT     the name other computers see (empty: the session's name)\n"
     "  port=NUMBER           the control port, 1024 to 65534 (data on the next one)\n"
     "  who=anyone|listed|none   who may connect\n"
     "  on-at-launch=yes|no   whether it turns on when Velloway starts\n" +
         sessionWords},
    {"session on",
     "Usage: vellowayctl session on SESSION\nSwitches a session on.\n" + sessionWords},
    {"session off",
     "Usage: vellowayctl session off SESSION\nSwitches a session off.\n" + sessionWords},
    {"session move", "Usage: vellowayctl session move SESSION POSITION\n"
                     "Moves a session to POSITION in the list, counting from 1.\n" +
                         sessionWords},
    {"peer", "Usage: vellowayctl peer add|remove|retry ...\n"
             "  peer add SESSION HOST[:PORT] [--name NAME] | --dns-sd NAME\n"
             "  peer remove SESSION PEER\n"
             "  peer retry SESSION PEER\n" +
                 sessionWords},
    {"peer add",
     "Usage: vellowayctl peer add SESSION HOST[:PORT] [--name NAME]\n"
     "       vellowayctl peer add SESSION --dns-sd NAME\n"
     "Adds a peer that the session keeps connected: a host name or address with its control\n"
     "port (5004 when left out; write an IPv6 address as [ADDRESS]:PORT), or a session seen on\n"
     "the network by its DNS-SD name (see browse).\n" +
         sessionWords},
    {"peer remove", "Usage: vellowayctl peer remove SESSION PEER\n"
                    "Removes a peer, named by its name, its host:port or its ID.\n" +
                        sessionWords},
    {"peer retry", "Usage: vellowayctl peer retry SESSION PEER\n"
                   "Tries to connect a peer now, or reconnects it.\n" +
                       sessionWords},
    {"disconnect", "Usage: vellowayctl disconnect SESSION PARTICIPANT\n"
                   "Ends a participant's connection (named by its name or SSRC).\n" +
                       sessionWords},
    {"log", "Usage: vellowayctl log SESSION [--follow]\n"
            "Prints a session's newest activity log entries; --follow keeps printing new ones.\n" +
                sessionWords},
    {"watch", "Usage: vellowayctl watch [--json]\n"
              "Prints each change of a session's status as it happens, until interrupted.\n"},
    {"browse",
     "Usage: vellowayctl browse [--seconds N] [--json]\n"
     "Lists the sessions seen on the network (DNS-SD) within N seconds (3 by default).\n"},
    {"complete", "Usage: vellowayctl complete sessions | complete peers SESSION\n"
                 "Prints the names of the sessions, or of a session's peers, one a line, for\n"
                 "the shell's completion.\n"},
};

} // namespace

std::optional<std::string> text(const std::string& command) {
    if (const auto found = texts.find(command); found != texts.end()) {
        return found->second;
    }
    return std::nullopt;
}

} // namespace velloway::ctl::Usage

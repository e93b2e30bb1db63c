#pragma once

#include "helpers/Eventually.h"
#include "helpers/Hex.h"
#include "helpers/JackPeer.h"
#include "midi/MIDIMessages.h"
#include "midi/VirtualEndpoints.h"

#include <gtest/gtest.h>

namespace velloway::test {

// MIDI goes both ways between a session's ports and a JACK program patched to them: a note the
// program plays reaches the session (`sent`, its onSend), and one from the network reaches the
// program.
inline void expectTrafficBothWays(SessionEndpoints& session, SendLog& sent, JackPeer& peer) {
    const std::size_t before = peer.receivedCount();
    peer.send({hex("903C7F")});
    EXPECT_TRUE(eventually([&] { return sent.has("90 3C 7F"); }));
    session.receivedFromNetwork({hex("803C00")});
    EXPECT_TRUE(eventually([&] { return peer.receivedCount() == before + 1; }));
}

} // namespace velloway::test

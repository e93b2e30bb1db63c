#!/usr/bin/env python3
"""Invites the session on 127.0.0.1:PORT as an AppleMIDI peer does and checks its answer:
   invite.py PORT
An invitation (0xFFFF "IN", protocol version 2, our token, our SSRC, our name) must be
accepted with "OK" carrying the same token; a goodbye ("BY") ends the session politely.
Exits with 0 on acceptance, 1 on refusal or silence."""
import os
import socket
import struct
import sys
import time

SIGNATURE = 0xFFFF
VERSION = 2


def command(name, token, ssrc, peer_name=b""):
    return struct.pack("!HHIII", SIGNATURE, name, VERSION, token, ssrc) + peer_name


def main():
    port = int(sys.argv[1])
    token = struct.unpack("!I", os.urandom(4))[0]
    ssrc = struct.unpack("!I", os.urandom(4))[0]
    invitation = command(0x494E, token, ssrc, b"package test\0")  # "IN"
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", 0))
    sock.settimeout(1.0)
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        sock.sendto(invitation, ("127.0.0.1", port))
        try:
            answer, sender = sock.recvfrom(2048)
        except socket.timeout:
            continue
        if len(answer) < 16 or sender != ("127.0.0.1", port):
            continue
        signature, name, version, answered_token, their_ssrc = struct.unpack("!HHIII", answer[:16])
        if signature != SIGNATURE or answered_token != token:
            continue
        if name == 0x4F4B:  # "OK"
            peer = answer[16:].split(b"\0")[0].decode("utf-8", "replace")
            sock.sendto(command(0x4259, token, ssrc), ("127.0.0.1", port))  # "BY"
            print(f"invite: accepted by '{peer}' (version {version}, SSRC {their_ssrc:#010x})")
            return 0
        if name == 0x4E4F:  # "NO"
            print("invite: the session refused the invitation", file=sys.stderr)
            return 1
    print(f"invite: no answer from 127.0.0.1:{port} in 30 seconds", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())

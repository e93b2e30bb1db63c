#!/usr/bin/python3
"""Serves a release folder, as scripts/release.sh makes it, over HTTP on 127.0.0.1.

Usage: release_server.py FOLDER

It listens on a free port before FOLDER needs to hold anything (files are read when asked
for), so the site's address can go into a release made afterwards. Archives (".zip") are sent
in small pieces spread over five seconds, slowly enough to watch a download's progress;
other files are sent at once.

Standard output, one line per event, flushed:
  serving on <port>
  sending <path>
  sent half of <path>
  sent <path>
"""

import argparse
import functools
import http.server
import os
import sys
import time

PIECES = 40
ARCHIVE_SECONDS = 5.0


def say(line):
    print(line, flush=True)


class ReleaseHandler(http.server.SimpleHTTPRequestHandler):
    def copyfile(self, source, outputfile):
        if not self.path.endswith(".zip"):
            super().copyfile(source, outputfile)
            return
        size = os.fstat(source.fileno()).st_size
        piece = max(1, -(-size // PIECES))
        say(f"sending {self.path}")
        sent = 0
        while chunk := source.read(piece):
            time.sleep(ARCHIVE_SECONDS / PIECES)
            outputfile.write(chunk)
            outputfile.flush()
            crossed_half = sent < size / 2 <= sent + len(chunk)
            sent += len(chunk)
            if crossed_half:
                say(f"sent half of {self.path}")
        say(f"sent {self.path}")

    def log_message(self, format, *args):
        sys.stderr.write(f"release_server: {format % args}\n")


def main():
    parser = argparse.ArgumentParser(description="Serves a release folder on 127.0.0.1.")
    parser.add_argument("folder")
    options = parser.parse_args()
    handler = functools.partial(ReleaseHandler, directory=options.folder)
    with http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler) as server:
        say(f"serving on {server.server_address[1]}")
        server.serve_forever()


if __name__ == "__main__":
    main()

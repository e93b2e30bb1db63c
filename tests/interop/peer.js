// An independent RTP-MIDI peer for Velloway's interoperability tests, driven through its
// standard streams as a black box.
//
//   node peer.js --name NAME --port CONTROL_PORT --commands FIFO [--invite HOST:PORT]
//
// Prints one line per event on standard output, each starting with "peer:":
//   peer: listening PORT          the session's ports are open
//   peer: joined NAME SSRC        a participant's session is established
//   peer: synced NAME LATENCY     the first clock synchronisation with it has finished
//   peer: left NAME               a participant is gone (goodbye or time-out)
//   peer: midi HEX                one MIDI message received, bytes in upper-case hex
// Reads commands from the named pipe FIFO, one a line:
//   send HEX                      sends one MIDI message to every participant
//   bye                           says goodbye to every participant and keeps running
// SIGTERM says goodbye to every participant and exits; SIGKILL leaves without a word.

'use strict';

const fs = require('fs');
const readline = require('readline');
const rtpmidi = require('rtpmidi');

// The package reports through its own logger; only our lines go to standard output.
rtpmidi.logger.silent = true;

function option(name) {
  const index = process.argv.indexOf(`--${name}`);
  return index > 0 ? process.argv[index + 1] : undefined;
}

function say(line) {
  process.stdout.write(`peer: ${line}\n`);
}

function hex(bytes) {
  return Array.from(bytes, (byte) => byte.toString(16).toUpperCase().padStart(2, '0')).join('');
}

function bytesOf(text) {
  const bytes = [];
  for (let i = 0; i + 1 < text.length; i += 2) {
    bytes.push(parseInt(text.slice(i, i + 2), 16));
  }
  return bytes;
}

// Session names arrive with the terminating zero byte of the wire format.
function nameOf(stream) {
  return String(stream.name).replace(/\0+$/, '');
}

const name = option('name') || 'Peer';
const port = Number(option('port'));
const session = rtpmidi.manager.createSession({
  localName: name,
  bonjourName: name,
  port,
  published: false,
});

const synced = new Set();
session.on('ready', () => {
  say(`listening ${port}`);
  const target = option('invite');
  if (target) {
    const separator = target.lastIndexOf(':');
    session.connect({
      address: target.slice(0, separator),
      port: Number(target.slice(separator + 1)),
    });
  }
});
session.on('streamAdded', ({ stream }) => say(`joined ${nameOf(stream)} ${stream.ssrc}`));
session.on('streamRemoved', ({ stream }) => {
  synced.delete(stream);
  say(`left ${nameOf(stream)}`);
});
session.on('message', (deltaTime, message) => say(`midi ${hex(message)}`));

// The package reports no event when a synchronisation finishes; its latency appears then.
setInterval(() => {
  for (const stream of session.getStreams()) {
    if (!synced.has(stream) && typeof stream.latency === 'number') {
      synced.add(stream);
      say(`synced ${nameOf(stream)} ${stream.latency}`);
    }
  }
}, 20);

const commands = {
  send: (text) => session.sendMessage(0, bytesOf(text)),
  bye: () => session.getStreams().forEach((stream) => stream.end()),
};

readline.createInterface({ input: fs.createReadStream(option('commands')) }).on('line', (line) => {
  const [command, ...args] = line.trim().split(/\s+/);
  if (commands[command]) {
    commands[command](...args);
  }
});

process.on('SIGTERM', () => {
  session.end();
  setTimeout(() => process.exit(0), 200);
});

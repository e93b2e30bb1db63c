// One session of the npm package rtpmidi that sends every MIDI message it receives straight
// back, in Velloway's place for the round-trip benchmark.
//
//   node echo-peer.js --port CONTROL_PORT --modules NODE_MODULES_FOLDER
//
// Prints "echo: listening PORT" on standard output once the session's ports are open.

'use strict';

const path = require('path');

function option(name) {
  const index = process.argv.indexOf(`--${name}`);
  return index > 0 ? process.argv[index + 1] : undefined;
}

const rtpmidi = require(path.join(option('modules'), 'rtpmidi'));

// The package reports through its own logger; only our line goes to standard output.
rtpmidi.logger.silent = true;

const port = Number(option('port'));
const session = rtpmidi.manager.createSession({
  localName: 'Echo',
  bonjourName: 'Echo',
  port,
  published: false,
});

session.on('ready', () => process.stdout.write(`echo: listening ${port}\n`));
// A message arrives as a Buffer; sendMessage fails on one and takes an array of numbers.
session.on('message', (deltaTime, message) => session.sendMessage(0, Array.from(message)));

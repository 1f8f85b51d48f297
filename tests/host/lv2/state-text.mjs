#!/usr/bin/env node
// state-text.mjs: the plug-in state as JUCE's LV2 wrapper keeps it, a state
// block (JUCE's "VC2!" header around the XML) in JUCE's own base64 form
// ("<byte count>.<digits>", 6 bits a digit, least significant bit first).
//   state-text.mjs encode XML [LENGTH]  prints the text for a block holding
//                                       XML (LENGTH: the length field, if not
//                                       the XML's own)
//   state-text.mjs decode < TEXT        prints the block's XML
const digits = '.ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+';

function encode(bytes) {
  let text = `${bytes.length}.`;
  for (let bit = 0; bit < bytes.length * 8; bit += 6) {
    let value = 0;
    for (let b = 0; b < 6; b++) {
      const at = bit + b;
      if (at < bytes.length * 8 && (bytes[at >> 3] >> (at & 7)) & 1) value |= 1 << b;
    }
    text += digits[value];
  }
  return text;
}

function decode(text) {
  const dot = text.indexOf('.');
  const size = Number(text.slice(0, dot));
  if (dot < 1 || !Number.isInteger(size)) throw new Error('not a JUCE base64 text');
  const bytes = Buffer.alloc(size);
  let bit = 0;
  for (const c of text.slice(dot + 1).trim()) {
    const value = digits.indexOf(c);
    if (value < 0) throw new Error(`bad digit ${c}`);
    for (let b = 0; b < 6; b++, bit++)
      if (bit < size * 8 && (value >> b) & 1) bytes[bit >> 3] |= 1 << (bit & 7);
  }
  return bytes;
}

const [command, xml, length] = process.argv.slice(2);
if (command === 'encode') {
  const body = Buffer.from(xml, 'utf8');
  const block = Buffer.alloc(9 + body.length);
  block.write('VC2!', 0, 'latin1');
  block.writeUInt32LE(length === undefined ? body.length : Number(length), 4);
  body.copy(block, 8);
  process.stdout.write(encode(block));
} else if (command === 'decode') {
  const chunks = [];
  process.stdin.on('data', (c) => chunks.push(c));
  process.stdin.on('end', () => {
    const block = decode(Buffer.concat(chunks).toString('latin1'));
    const n = block.readUInt32LE(4);
    process.stdout.write(block.subarray(8, Math.min(8 + n, block.length)).toString('utf8'));
  });
} else {
  console.error('usage: state-text.mjs encode XML [LENGTH] | decode < TEXT');
  process.exit(2);
}

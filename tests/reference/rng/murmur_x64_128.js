// Reference values of MurmurHash3_x64_128 for the engine-interface tests.
// Run: npm install murmurhash3js-revisited && node murmur_x64_128.js
// Prints, per input, the seed and the two 64-bit halves h1 and h2 in hex.
const mm = require('murmurhash3js-revisited');

function bytesOfWords(words) {
  const out = [];
  for (const w of words) {
    let v = BigInt.asUintN(64, w);
    for (let i = 0; i < 8; ++i) { out.push(Number(v & 0xffn)); v >>= 8n; }
  }
  return out;
}

const cases = [
  { name: 'quick fox (check)', bytes: Array.from(Buffer.from('The quick brown fox jumps over the lazy dog')), seed: 0 },
  { name: '"0123456789abcdef"', bytes: Array.from(Buffer.from('0123456789abcdef')), seed: 0 },
  { name: 'words 1..4', bytes: bytesOfWords([1n, 2n, 3n, 4n]), seed: 0x9747b28c },
];
for (const c of cases) {
  const hex = mm.x64.hash128(Uint8Array.from(c.bytes), c.seed);
  console.log(`${c.name} seed=${c.seed} h1=0x${hex.slice(0, 16)} h2=0x${hex.slice(16)}`);
}

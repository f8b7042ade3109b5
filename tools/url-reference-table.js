#!/usr/bin/env node
// Writes tests/foundation/url_reference.json: inputs and how the reference URL parser
// (the npm package whatwg-url) reads them, for the table test of core::url. Run by hand
// whenever the cases change; CI only reads the committed table.
//
//   npm install --prefix /tmp/url-ref whatwg-url@16.0.1   (expects 16.0.1, which brings tr46 6.0.0, Unicode 17)
//   NODE_PATH=/tmp/url-ref/node_modules node tools/url-reference-table.js
//
// Only inputs for the schemes http, https, ws and wss are kept: those the parser reads
// as one of them, and those that fail while written with one of them.
'use strict';
const fs = require('fs');
const path = require('path');
const { URL } = require('whatwg-url');
const wpt = require('./url-reference-wpt.json');

const root = path.join(__dirname, '..');
const out = path.join(root, 'tests', 'foundation', 'url_reference.json');

// Cases of the address rules and the faults they once had.
const addressCases = [
  'https://127.0.0.1.evil.com/x', 'http://127.0.0.1.evil.com:8080/x', 'https://10.0.0.5.x', 'https://10.0.0.5.y',
  'https://1.2.3.4.5/', 'https://10.1.2.3.sslip.io', 'http://127.0.0.1.:8080', 'https://example.com/lesson#part-2',
  'https://example.com/a b', 'https:\\\\example.com\\a\\b', 'https:example.com', 'https:/example.com', 'HTTPS://EXAMPLE.COM',
  'https://例子.测试/', 'HTTPS://例子.测试/路径?查询#片段', '  https://classroom.example.com  ', 'HTTP://LOCALHOST:8080',
  'http://127.1:8080', 'http://[::1]:8080', 'http://192.168.1.10:8080', 'localhost:8080', 'https://user@example.com/',
  'https://user:pw@example.com/', 'https://example.com/?', 'https://example.com/#', 'https://files.example.com/a.pdf?sig=a%2Bb&x=1',
  'http://localhost:8080/', 'http://[0:0:0:0:0:0:0:1]:9000/f', 'http://0x7f.1/f', 'http://2130706433/f', 'http://0177.0.0.1/f',
  'wss://media.example.com/janus', 'ws://127.0.0.1:8188/', 'ws://localhost./x', 'https://example.com:443/', 'http://example.com:80/',
  'wss://example.com:443/', 'ws://example.com:80/', 'https://example.com:0443/', 'https://example.com:65535/', 'https://example.com:65536/',
];

// The Standard's tricky classes.
const trickyCases = [
  // IPv4 forms
  'http://0x7f000001/', 'http://0X7F.0.0.1/', 'http://0177.1/', 'http://017700000001/', 'http://127.0.0.1./', 'http://127.0.0.1../',
  'http://1.2.3.4.5/', 'http://1.2.3.256/', 'http://1.2.65536/', 'http://1.16777216/', 'http://4294967295/', 'http://4294967296/',
  'http://0x/', 'http://0x.0x.0/', 'http://09/', 'http://08.1/', 'http://1.2.3.09/', 'http://foo.09/', 'http://foo.0x4/', 'http://0xg/',
  'http://1..2/', 'http://.1.2.3.4/', 'http://999999999999999999999/', 'http://0x100000000/', 'http://%30%78%37%66.1/', 'http://１２７.０.０.１/',
  'http://127。0。0。1/', 'http://a.b.c.1/', 'http://1.2.3.4.x/', 'http://x.1/', 'http://1.x/', 'http://0.0.0.0/', 'http://00000/',
  // IPv6
  'http://[::]/', 'http://[::1]/', 'http://[0:0::1]/', 'http://[1:0:0:2::3:0]/', 'http://[1:0::0:0:2]/', 'http://[1:2:3:4:5:6:7:8]/',
  'http://[1:2:3:4:5:6:7:8:9]/', 'http://[::1.2.3.4]/', 'http://[::ffff:127.0.0.1]/', 'http://[::127.0.0.1.]/', 'http://[::1.2.3]/',
  'http://[::01.2.3.4]/', 'http://[1::2::3]/', 'http://[:1]/', 'http://[1:]/', 'http://[::1/', 'http://::1]/', 'http://[::1]x/',
  'http://[ABCD::EF]/', 'http://[0:0:0:0:0:0:13.1.68.3]/', 'http://[::%31]/', 'http://[1:2:3:4:5:6:1.2.3.4]/', 'http://[1:2:3:4:5:6:7:1.2.3.4]/',
  'http://[::1]:/', 'http://[::1]:80/', 'http://[fe80::1%25eth0]/', 'http://[]/', 'http://[:]/', 'http://[::ffff:0:0]/',
  // user info
  'http://user:pass@host/', 'http://user@host/', 'http://:pass@host/', 'http://@host/', 'http://a@b@host/', 'http://a:b:c@host/',
  'http://us er:p@ss@host/', 'http://%75ser@host/', 'http://ü:ö@host/', 'http://user:pass@/', 'http://user@:80/', 'https://@/',
  'http://a/b@c/', 'http://a\\b@c/', 'http://a?b@c/', 'http://a#b@c/', 'http://[::1]@host/', 'http://u[]{}|^`@host/',
  // ports
  'http://host:0080/', 'http://host:/', 'http://host:000/', 'http://host:65535/', 'http://host:65536/', 'http://host:99999999999999999999/',
  'http://host:8a/', 'http://host:-1/', 'http://host:+80/', 'http://host: 80/', 'http://host:80 /', 'https://host:443/', 'ws://host:443/',
  'http://host:80:80/', 'http://:80/',
  // tabs, newlines, C0 controls
  'ht\ttp://host/', 'http://ho\nst/', 'http://host/pa\rth', 'http://host/a\u0001b', 'http://ho\u0001st/', 'http://host/?a\u0000b',
  'http://host/#a\u001fb', '\u0000http://host/\u0000', '\u001f http://host/ \u001f', 'http://ho\u007fst/', 'http://host/\u007f',
  // spaces and backslashes
  '  http://host/  ', 'http://host/a b/', 'http://ho st/', 'http://host/?a b', 'http://host/#a b', 'http:\\\\host\\path', 'http:/\\host/',
  'http:\\/host/', 'http://host\\path', 'http:host', 'http:/host', 'http:///host', 'http:////host/x', 'http://host\\..\\x',
  // percent-encoding in every component
  'http://h%41st/', 'http://%zz/', 'http://h%2Fst/', 'http://host/%zz', 'http://host/%2F', 'http://host/%41%42', 'http://host/?%zz=%41',
  "http://host/?a'b", "ws://host/?a'b", 'http://host/#%zz', 'http://us%3Aer:p%40ss@host/', 'http://host/%e4%bd%a0', 'http://%e4%bd%a0.com/',
  'http://host/"<>`{}^|', 'http://host/?"<>`{}^|#', 'http://host/#"<>`{}^|', 'http://host/%', 'http://host/%2', 'http://%/', 'http://a%2eb/',
  // non-ASCII and full-width
  'http://例子.测试/', 'http://EXAMPLE.例子/', 'http://ｅｘａｍｐｌｅ．ｃｏｍ/', 'http://Ｅｘａｍｐｌｅ.com/', 'http://bücher.de/', 'http://BÜCHER.de/',
  'http://faß.de/', 'http://xn--fa-hia.de/', 'http://xn--zca.de/', 'http://xn--/', 'http://xn--a.com/', 'http://XN--ZCA.de/', 'http://xn--ls8h.la/',
  'http://☃.net/', 'http://💩.la/', 'http://a\u00adb.com/', 'http://a\u200db.com/', 'http://\u0661\u0662.com/', 'http://host/路径/ü', 'http://host/?ü=例',
  'http://host/#ü', 'http://\ufffd/', 'http://%ef%bf%bd/', 'http://ａ%41.com/', 'http://a。b。c/', 'http://a．b/', 'http://①.com/', 'http://ß/',
  'http://\u0130.com/', 'http://a_b.com/', 'http://-a-.com/', 'http://a--b.com/', 'http://ab--c.com/',
  // dot segments
  'http://host/a/../b', 'http://host/a/./b', 'http://host/a/%2e%2e/b', 'http://host/a/%2E%2e/b', 'http://host/a/.%2e/b', 'http://host/a/%2e./b',
  'http://host/a/%2e/b', 'http://host/../../x', 'http://host/a/..', 'http://host/a/.', 'http://host/a/%2e%2e', 'http://host/a/..?q', 'http://host/a/..#f',
  'http://host/a/...', 'http://host/a/%2e%2e%2e/b', 'http://host/a\\..\\b', 'http://host/.//x', 'http://host/a//../b', 'http://host/%2e',
  // empty hosts
  'http:///', 'http://', 'https://', 'http://?x', 'http://#x', 'http://:/', 'http://./', 'http://../', 'http://.../', 'wss:///x', 'http://%20/',
  // schemes
  'HtTpS://host/', 'ws://host', 'wss://host/a?b#c', 'http://host?', 'http://host#', 'http://host/?#', 'http://host/##', 'http://host/??x',
];

// Domain to ASCII (UTS #46): right-to-left labels, joiners, normalisation, Punycode,
// hyphens, ignored and disallowed code points. Added after the mutations, so the rows
// drawn from the seeds above stay the same.
const idnaCases = [
  'http://\u05D0\u05D1.com/', 'http://\u05D0\u05D1.1com/', 'http://\u05D01/', 'http://\u05D01\u0661/', 'http://a\u05D0/',
  'http://\u0627\u0661/', 'http://\u05D0\u05B0/', 'http://\u05D0-/', 'http://xn--4db.com/', 'http://xn--4db.1com/',
  'http://\u05D0.\u0628/', 'http://1\u05D0/', 'http://\u05B0\u05D0/', 'http://\u0627\u06F1\u0661/', 'http://a.\u0661/',
  'http://\u0915\u094D\u200D\u0937/', 'http://\u0915\u094D\u200C\u0937/', 'http://\u0628\u200C\u0628/', 'http://\u0627\u200C\u0628/',
  'http://\u0628\u064B\u200C\u064B\u0628/', 'http://a\u200Cb/', 'http://\u200C/', 'http://\u200D\u0628/',
  'http://e\u0301.com/', 'http://A\u030A.com/', 'http://\u212B.com/', 'http://\u1100\u1161\u11A8.com/', 'http://xn--e-ufa.com/',
  'http://\u1E9B\u0323.com/', 'http://a\u0308\u0301\u0323.com/', 'http://\u0301a.com/', 'http://a.\u0300/',
  'http://-\u4F8B.com/', 'http://\u4F8B-.com/', 'http://a--\u4F8B.com/', 'http://\u4F8B--b.com/', 'http://-.\u4F8B/',
  'http://xn--abc/', 'http://xn--a-/', 'http://xn--99999999999/', 'http://xn--zca.xn--zca/', 'http://xn--ZCA/', 'http://xn--ls8h/',
  'http://a.xn--/', 'http://xn---/', 'http://xn--1ch.com/', 'http://xn--xn--zca-/', 'http://xn--a-ecp.ru/', 'http://xn--\u00FC.com/',
  'http://xn--mnchen-3ya.de/', 'http://XN--MNCHEN-3YA.DE/', 'http://xn--mnchen-3yb.de/', 'http://xn---3yt7x/',
  'http://a\u00ADb/', 'http://\u00AD/', 'http://\u00AD.com/', 'http://\u03C2.gr/', 'http://\u03A3.gr/', 'http://\uFB01.com/',
  'http://\u2460\u2461/', 'http://\u2028.com/', 'http://\uFFFF/', 'http://a\u0080/', 'http://\u2764.com/', 'http://\u00A9.com/',
  'http://\u4F8B\uFF61\u6D4B/', 'http://\u00E9\u3002\u00E9/', 'http://a\u2024b/', 'http://\u00E9_.com/', 'http://\u00E9%41.com/',
];

// A small random generator with a fixed seed, so the table is the same every run.
function mulberry32(seed) {
  return function next() {
    seed = (seed + 0x6d2b79f5) | 0;
    let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const pieces = ['/', '\\', '.', '..', '%', '%2e', '%2E%2e', '@', ':', '[', ']', '?', '#', ' ', '\t', '\n', '\u0001', '0x', '0', '1', '255',
  '256', '08', 'xn--', '。', '．', 'Ａ', 'é', 'ß', '例', '\u00ad', '\u200d', '%41', '%zz', '%ef%bf%bd', '::', '127.0.0.1', '[::1]', '::ffff:',
  'localhost', ':8080', ':0', ':65536', 'https:', 'HTTP://', '//', '\u3000', '\u001f', '^', '|', '`', '{', '"', "'", '<', '>', '\u0000', '-', '_'];

function mutate(text, random) {
  const pick = (n) => Math.floor(random() * n);
  const chars = Array.from(text);
  const steps = 1 + pick(3);
  for (let s = 0; s < steps; ++s) {
    const at = pick(chars.length + 1);
    switch (pick(4)) {
      case 0: chars.splice(at, 0, ...Array.from(pieces[pick(pieces.length)])); break;
      case 1: if (chars.length) chars.splice(Math.min(at, chars.length - 1), 1 + pick(3)); break;
      case 2: if (chars.length) chars.splice(Math.min(at, chars.length - 1), 1, ...Array.from(pieces[pick(pieces.length)])); break;
      default: {
        const i = pick(Math.max(chars.length, 1));
        chars[i] = chars[i] && (random() < 0.5 ? chars[i].toUpperCase() : chars[i].toLowerCase());
      }
    }
  }
  return chars.join('');
}

const WANTED = new Set(['http:', 'https:', 'ws:', 'wss:']);
function cleaned(input) {
  return input.replace(/^[\u0000-\u0020]+|[\u0000-\u0020]+$/g, '').replace(/[\t\n\r]/g, '');
}
function writtenWithWanted(input) {
  const m = /^([A-Za-z][A-Za-z0-9+.-]*):/.exec(cleaned(input));
  return m !== null && WANTED.has(m[1].toLowerCase() + ':');
}

function row(input) {
  let url;
  try {
    url = new URL(input);
  } catch {
    return writtenWithWanted(input) ? { input, failure: true } : null;
  }
  if (!WANTED.has(url.protocol)) return null;
  return {
    input, href: url.href, origin: url.origin, protocol: url.protocol, username: url.username, password: url.password,
    hostname: url.hostname, port: url.port, pathname: url.pathname, search: url.search, hash: url.hash,
  };
}

const rows = [];
const seen = new Set();
function add(input) {
  // The C++ side reads UTF-8: texts with lone surrogates have no UTF-8 form.
  if (seen.has(input) || !input.isWellFormed()) return;
  seen.add(input);
  const r = row(input);
  if (r) rows.push(r);
}

const seeds = [...addressCases, ...trickyCases, ...wpt];
seeds.forEach(add);
const random = mulberry32(20261218);
const MUTATIONS = 4000;
for (let made = 0, tries = 0; made < MUTATIONS && tries < MUTATIONS * 10; ++tries) {
  const before = rows.length;
  add(mutate(seeds[Math.floor(random() * seeds.length)], random));
  if (rows.length > before) ++made;
}
idnaCases.forEach(add);

// Code points whose UTS #46 status changed between Unicode 14 and 17 (tr46 6.0.0 is 17).
const unicode17Cases = [
  'http://\u{1F6DC}.com/', 'http://a\u115Fb.com/', 'http://\u1E9E.de/', 'http://\u04C0.com/', 'http://\u10A0.com/',
  'http://a\u2061b.com/', 'http://\u{1E4D0}.com/', 'http://a\u0CF3.com/', 'http://\u0CF3a.com/',
  'http://\u{11F04}\u{11F41}\u200D\u{11F05}.com/', 'http://\u0897a.com/', 'http://\u{10D4A}\u{10D4B}/',
  // Canonical compositions new in Unicode 16.
  'http://\u{16D67}\u{16D67}.com/', 'http://\u{1611E}\u{1611E}\u{1611F}.com/', 'http://\u{11382}\u{113C9}.com/',
  'http://\u{105D2}\u0307.com/', 'http://\u{16D68}.com/',
];
unicode17Cases.forEach(add);

fs.writeFileSync(out, JSON.stringify({
  reference: `whatwg-url ${JSON.parse(fs.readFileSync(path.join(path.dirname(require.resolve('whatwg-url')), 'package.json'))).version}`,
  rows,
}, null, 0).replace(/\},\{/g, '},\n{') + '\n');
console.log(`${rows.length} rows written to ${path.relative(root, out)}`);

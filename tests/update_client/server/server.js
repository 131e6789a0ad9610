// HTTPS server for the update client's tests and benchmark, on 127.0.0.1 only.
//   node server.js --cert server.pem --key server-key.pem --root DIR
// Prints "port N" once it listens. Routes:
//   /file/NAME        ROOT/NAME with its length (404 when missing)
//   /status/CODE      that status with an empty body
//   /echo/...         a flat manifest whose notes are the request's path and query
//   /headers          a flat manifest whose notes are the request's User-Agent and Accept as JSON
//   /stall            200 with a length, then nothing, forever
//   /endless          200 without a length and a body that never ends
//   /drop             200, part of the announced body, then the connection is cut
//   /redirect-http    302 to the same server over plain http
// Hostile servers:
//   /drip?every=MS[&length=N]   200 (with a length when given), then one space every MS, forever
//   /raw/NAME[?hold=1]          ROOT/NAME written as is to the connection, which is then closed
//                               (or, with hold, kept open and silent): lying lengths, odd headers
//   /bomb/CODING                200 with Content-Encoding CODING (gzip, deflate or br) and a
//                               small body that decodes to 16 MiB of zeros
//   /endless-headers            a status line and header lines that never end
//   /reset                      200, part of the announced body, then a TCP reset
//   /redirect-loop              302 to itself
//   /redirect-to?url=URL        302 to URL (another scheme, for instance)
'use strict';
const https = require('node:https');
const zlib = require('node:zlib');
const fs = require('node:fs');
const path = require('node:path');

const args = {};
for (let i = 2; i < process.argv.length; i += 2) args[process.argv[i].slice(2)] = process.argv[i + 1];
const root = path.resolve(args.root);

function manifest(notes) {
  return JSON.stringify({ version: '9.9.9', notes, url: 'https://127.0.0.1/p.exe', signature: 's' });
}

// Made once per coding, at the fastest settings: the server must not stall while it compresses.
const bombs = {};
function bomb(coding) {
  if (!bombs[coding]) {
    const zeros = Buffer.alloc(16 << 20);
    bombs[coding] = coding === 'gzip' ? zlib.gzipSync(zeros, { level: 1 })
      : coding === 'deflate' ? zlib.deflateSync(zeros, { level: 1 })
        : zlib.brotliCompressSync(zeros, { params: { [zlib.constants.BROTLI_PARAM_QUALITY]: 1 } });
  }
  return bombs[coding];
}

const server = https.createServer(
  { cert: fs.readFileSync(args.cert), key: fs.readFileSync(args.key) },
  (req, res) => {
    const url = new URL(req.url, 'https://127.0.0.1');
    const p = url.pathname;
    if (p.startsWith('/file/')) {
      const file = path.join(root, decodeURIComponent(p.slice(6)));
      if (!file.startsWith(root + path.sep)) return res.writeHead(403).end();
      fs.stat(file, (err, st) => {
        if (err || !st.isFile()) return res.writeHead(404).end();
        res.writeHead(200, { 'Content-Length': st.size, 'Content-Type': 'application/octet-stream' });
        fs.createReadStream(file, { highWaterMark: 1 << 20 }).pipe(res);
      });
    } else if (p.startsWith('/status/')) {
      res.writeHead(Number(p.slice(8))).end();
    } else if (p.startsWith('/echo/')) {
      res.writeHead(200, { 'Content-Type': 'application/json' }).end(manifest(req.url));
    } else if (p === '/headers') {
      const seen = JSON.stringify({ ua: req.headers['user-agent'], accept: req.headers.accept });
      res.writeHead(200, { 'Content-Type': 'application/json' }).end(manifest(seen));
    } else if (p === '/stall') {
      res.writeHead(200, { 'Content-Length': 100 });
      res.flushHeaders();
    } else if (p === '/endless') {
      res.writeHead(200);
      const chunk = Buffer.alloc(1 << 16);
      const pump = () => { while (res.write(chunk)); };
      res.on('drain', pump);
      pump();
    } else if (p === '/drop') {
      res.writeHead(200, { 'Content-Length': 1000 });
      res.write(Buffer.alloc(10), () => setTimeout(() => req.socket.destroy(), 50));
    } else if (p === '/drip') {
      const length = url.searchParams.get('length');
      res.writeHead(200, length ? { 'Content-Length': Number(length) } : {});
      res.flushHeaders();
      const timer = setInterval(() => res.write(' '), Number(url.searchParams.get('every') || 1000));
      req.socket.on('close', () => clearInterval(timer));
    } else if (p.startsWith('/raw/')) {
      const file = path.join(root, decodeURIComponent(p.slice(5)));
      if (!file.startsWith(root + path.sep)) return res.writeHead(403).end();
      const bytes = fs.readFileSync(file);
      if (url.searchParams.get('hold')) req.socket.write(bytes);
      else req.socket.end(bytes);
    } else if (p.startsWith('/bomb/')) {
      const coding = p.slice(6);
      const body = bomb(coding);
      res.writeHead(200, { 'Content-Encoding': coding, 'Content-Length': body.length }).end(body);
    } else if (p === '/endless-headers') {
      const line = Buffer.from(`X-Padding: ${'a'.repeat(1000)}\r\n`);
      const pump = () => { while (!req.socket.destroyed && req.socket.write(line)); };
      req.socket.write('HTTP/1.1 200 OK\r\n');
      req.socket.on('drain', pump);
      pump();
    } else if (p === '/reset') {
      res.writeHead(200, { 'Content-Length': 100000 });
      // The reset goes out on the TCP socket under the TLS one.
      const reset = () => {
        const tcp = req.socket._parent || req.socket._parentWrap;
        try { tcp.resetAndDestroy(); } catch { req.socket.destroy(); }
      };
      res.write(Buffer.alloc(1000), () => setTimeout(reset, 50));
    } else if (p === '/redirect-loop') {
      res.writeHead(302, { Location: '/redirect-loop' }).end();
    } else if (p === '/redirect-to') {
      res.writeHead(302, { Location: url.searchParams.get('url') }).end();
    } else if (p === '/redirect-http') {
      res.writeHead(302, { Location: `http://127.0.0.1:${server.address().port}/file/x` }).end();
    } else {
      res.writeHead(404).end();
    }
  });
// A client that gives up is no reason for the server to end.
server.on('secureConnection', (socket) => socket.on('error', () => {}));
server.listen(0, '127.0.0.1', () => {
  process.stdout.write(`port ${server.address().port}\n`);
});
// Ends with the test process: its stdin closes when the parent goes away.
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();

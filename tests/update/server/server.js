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
'use strict';
const https = require('node:https');
const fs = require('node:fs');
const path = require('node:path');

const args = {};
for (let i = 2; i < process.argv.length; i += 2) args[process.argv[i].slice(2)] = process.argv[i + 1];
const root = path.resolve(args.root);

function manifest(notes) {
  return JSON.stringify({ version: '9.9.9', notes, url: 'https://127.0.0.1/p.exe', signature: 's' });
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
    } else if (p === '/redirect-http') {
      res.writeHead(302, { Location: `http://127.0.0.1:${server.address().port}/file/x` }).end();
    } else {
      res.writeHead(404).end();
    }
  });
server.listen(0, '127.0.0.1', () => {
  process.stdout.write(`port ${server.address().port}\n`);
});
// Ends with the test process: its stdin closes when the parent goes away.
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();

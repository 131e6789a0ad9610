// The web application's exports: files the server sends as attachments, which the shell saves
// as downloads. Their content is the same on every request, so tests can compare what arrived.
//
//   GET /export/orders.csv          attachment "orders.csv" (?slow=1: the second half a second
//                                   after the first, so that several downloads overlap)
//   GET /export/cut.csv             attachment "cut.csv" whose connection is cut half-way: the
//                                   length is announced, half of it sent, then the socket closed
"use strict";

// About 120 kB of rows: more than the engine's first read, so a cut lands mid-file.
function ordersCsv() {
  const rows = ["id,customer,total"];
  for (let id = 1; id <= 4000; id++) rows.push(`${id},customer ${id % 97},${(id * 7.31).toFixed(2)}`);
  return Buffer.from(rows.join("\n") + "\n");
}

const ORDERS = ordersCsv();

function attachmentHeaders(name, length) {
  return {
    "Content-Type": "text/csv; charset=utf-8",
    "Content-Disposition": `attachment; filename="${name}"`,
    "Content-Length": String(length),
    "Cache-Control": "no-store",
  };
}

function sendInTwo(res, name, body, { pauseMs, cut }) {
  res.writeHead(200, attachmentHeaders(name, body.length));
  const half = Math.floor(body.length / 2);
  res.write(body.subarray(0, half));
  setTimeout(() => {
    if (cut) {
      res.socket.destroy();
    } else {
      res.end(body.subarray(half));
    }
  }, pauseMs);
}

function exportRoutes() {
  return {
    "/export/orders.csv": (url) => ({
      respond: (res) => {
        const slow = url.searchParams.get("slow") === "1";
        if (!slow) {
          res.writeHead(200, attachmentHeaders("orders.csv", ORDERS.length));
          res.end(ORDERS);
          return;
        }
        sendInTwo(res, "orders.csv", ORDERS, { pauseMs: 1000, cut: false });
      },
    }),
    "/export/cut.csv": () => ({
      respond: (res) => sendInTwo(res, "cut.csv", ORDERS, { pauseMs: 300, cut: true }),
    }),
  };
}

module.exports = { exportRoutes, ORDERS };

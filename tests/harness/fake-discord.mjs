// A fake Discord desktop client on a Unix socket: answers each connection's handshake with READY
// and keeps every frame it receives, raw and decoded.
import { createServer } from "node:net";

export function startFakeDiscord(path) {
  const frames = [];
  const sockets = new Set();
  const server = createServer((socket) => {
    sockets.add(socket);
    socket.on("close", () => sockets.delete(socket));
    let buf = Buffer.alloc(0);
    socket.on("data", (chunk) => {
      buf = Buffer.concat([buf, chunk]);
      while (buf.length >= 8 && buf.length >= 8 + buf.readUInt32LE(4)) {
        const op = buf.readUInt32LE(0);
        const len = buf.readUInt32LE(4);
        const raw = buf.subarray(0, 8 + len);
        frames.push({ op, len, raw, payload: JSON.parse(raw.subarray(8).toString("utf8")) });
        buf = buf.subarray(8 + len);
        if (op === 0) {
          const ready = Buffer.from(JSON.stringify({ cmd: "DISPATCH", evt: "READY", data: { v: 1 } }));
          const head = Buffer.alloc(8);
          head.writeUInt32LE(1, 0);
          head.writeUInt32LE(ready.length, 4);
          socket.write(Buffer.concat([head, ready]));
        }
      }
    });
  });
  return new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(path, () =>
      resolve({
        frames,
        /** The activity of the last status sent. */
        lastActivity: () => frames.filter((f) => f.op === 1).at(-1)?.payload.args.activity,
        dropClients: () => sockets.forEach((s) => s.destroy()),
        stop: () => new Promise((r) => (sockets.forEach((s) => s.destroy()), server.close(() => r()))),
      }),
    );
  });
}

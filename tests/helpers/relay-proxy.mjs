// A TCP forwarder on loopback between a host and our relay, so that a test
// can restart the relay with other settings behind one address, and make
// the network stall: while `stall` is on, a push's request line and headers
// go through and its body is held back, as on a link that stopped moving.
import { createConnection, createServer } from 'node:net';

export function startRelayProxy(targetPort) {
  let target = targetPort;
  let stall = false;
  const sockets = new Set();
  const server = createServer((client) => {
    sockets.add(client);
    client.on('close', () => sockets.delete(client));
    client.on('error', () => {});
    let head = Buffer.alloc(0);
    let upstream = null;
    const onData = (chunk) => {
      head = Buffer.concat([head, chunk]);
      const end = head.indexOf('\r\n\r\n');
      if (end < 0) return;
      client.off('data', onData);
      upstream = createConnection({ host: '127.0.0.1', port: target });
      sockets.add(upstream);
      upstream.on('close', () => sockets.delete(upstream));
      upstream.on('error', () => client.destroy());
      client.on('close', () => upstream.destroy());
      upstream.pipe(client);
      if (stall && head.subarray(0, end).toString('latin1').startsWith('POST /sync/push ')) {
        // The headers only; the body never follows.
        upstream.write(head.subarray(0, end + 4));
        client.resume();
        return;
      }
      upstream.write(head);
      client.pipe(upstream);
    };
    client.on('data', onData);
  });
  return new Promise((res) => {
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      res({
        url: `http://127.0.0.1:${port}`,
        setTarget: (p) => { target = p; },
        setStall: (on) => { stall = on; },
        close: () => new Promise((done) => {
          for (const s of sockets) s.destroy();
          server.close(() => done());
        }),
      });
    });
  });
}

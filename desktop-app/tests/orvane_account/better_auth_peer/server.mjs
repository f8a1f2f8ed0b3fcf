// A real Better Auth server (npm better-auth) over https on 127.0.0.1 with an in-memory database,
// e-mail and password sign-in, bearer sessions and a tight sign-in rate limit.
// Usage: node server.mjs CERT KEY, or node server.mjs without them for plain http on loopback
// (for a whole program, which trusts only the system's certificate authorities).
// Prints the port on the first line; serves until stdin closes.
import { randomBytes, scryptSync, timingSafeEqual } from "node:crypto";
import { readFileSync } from "node:fs";
import http from "node:http";
import https from "node:https";
import { betterAuth } from "better-auth";
import { memoryAdapter } from "better-auth/adapters/memory";
import { toNodeHandler } from "better-auth/node";
import { bearer } from "better-auth/plugins";

// Passwords are hashed cheaply: Better Auth's own scrypt costs most of a second of CPU a sign-in,
// a hash's strength is not what the peer's users test, and the rate-limit case alone signs in six
// times.
const hashCost = { N: 1024, r: 8, p: 1 };
async function hashPassword(password) {
  const salt = randomBytes(16).toString("hex");
  return `${salt}:${scryptSync(password, salt, 32, hashCost).toString("hex")}`;
}
async function verifyPassword({ hash, password }) {
  const [salt, expected] = hash.split(":");
  return timingSafeEqual(Buffer.from(expected, "hex"), scryptSync(password, salt, 32, hashCost));
}

const [cert, key] = process.argv.slice(2);
const db = { user: [], session: [], account: [], verification: [], rateLimit: [] };
const server = cert ? https.createServer({ cert: readFileSync(cert), key: readFileSync(key) }) : http.createServer();
const scheme = cert ? "https" : "http";

server.listen(0, "127.0.0.1", async () => {
  const port = server.address().port;
  const auth = betterAuth({
    baseURL: `${scheme}://127.0.0.1:${port}`,
    secret: "test-secret-of-the-loopback-peer-0123456789",
    database: memoryAdapter(db),
    emailAndPassword: { enabled: true, password: { hash: hashPassword, verify: verifyPassword } },
    plugins: [bearer()],
    rateLimit: {
      enabled: true,
      storage: "memory",
      window: 60,
      max: 1000,
      customRules: { "/sign-in/email": { window: 60, max: 5 } },
    },
  });
  await auth.api.signUpEmail({ body: { name: "Peer User", email: "peer@example.com", password: "correct horse battery" } });
  await auth.api.signUpEmail({ body: { name: "Limited", email: "limited@example.com", password: "correct horse battery" } });
  const handler = toNodeHandler(auth);
  server.on("request", (req, res) => {
    if (req.url === "/__sessions") {
      res.setHeader("content-type", "application/json");
      res.end(JSON.stringify(db.session.map((s) => s.token)));
      return;
    }
    // The limiter keys on the client address, which a direct connection carries only on the socket.
    req.headers["x-forwarded-for"] = req.socket.remoteAddress;
    handler(req, res);
  });
  process.stdout.write(`${port}\n`);
});
process.stdin.on("end", () => process.exit(0));
process.stdin.resume();

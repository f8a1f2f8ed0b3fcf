// A real Better Auth server (npm better-auth) over https on 127.0.0.1 with an in-memory database,
// e-mail and password sign-in, registration confirmed by an e-mail one-time code (each code kept
// for the test to read at GET /__otps, and appended to the file named by OTP_FILE when set),
// bearer sessions and tight rate limits on sign-in and on asking for a new code.
// GET /__expire?email=E makes that address's pending code expired; GET /__users lists the users.
// Beside Better Auth, the maker's own routes for a bearer: PATCH /api/account/profile (the display
// name) and GET /api/billing/usage (a fixed usage meter); POST /api/desktop/auth/exchange trades
// a code from GET /__issue-code for a session, once (GET /__exchanges counts the calls).
// GET /__usage?answer=A makes the usage meter's later answers fail: "failed" a status 500,
// "malformed" a meter of another version, "dropped" the connection closed unanswered; "normal"
// gives the meter again.
// Usage: node server.mjs CERT KEY, or node server.mjs without them for plain http on loopback
// (for a whole program, which trusts only the system's certificate authorities).
// Prints the port on the first line; serves until stdin closes.
import { randomBytes, scryptSync, timingSafeEqual } from "node:crypto";
import { appendFileSync, readFileSync } from "node:fs";
import http from "node:http";
import https from "node:https";
import { betterAuth } from "better-auth";
import { memoryAdapter } from "better-auth/adapters/memory";
import { toNodeHandler } from "better-auth/node";
import { bearer, emailOTP } from "better-auth/plugins";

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
const sentCodes = [];
// One-time codes of a browser sign-in, issued by GET /__issue-code, each exchanged at most once.
const signInCodes = new Map();
let exchanges = 0;
// How the usage meter answers (GET /__usage).
let usageAnswer = "normal";

server.listen(0, "127.0.0.1", async () => {
  const port = server.address().port;
  const auth = betterAuth({
    baseURL: `${scheme}://127.0.0.1:${port}`,
    secret: "test-secret-of-the-loopback-peer-0123456789",
    database: memoryAdapter(db),
    emailAndPassword: {
      enabled: true,
      requireEmailVerification: true,
      password: { hash: hashPassword, verify: verifyPassword },
    },
    emailVerification: { autoSignInAfterVerification: true },
    plugins: [
      bearer(),
      emailOTP({
        otpLength: 6,
        expiresIn: 300,
        allowedAttempts: 3,
        sendVerificationOnSignUp: true,
        async sendVerificationOTP({ email, otp, type }) {
          sentCodes.push({ email, otp, type });
          if (process.env.OTP_FILE) appendFileSync(process.env.OTP_FILE, `${email} ${otp}\n`);
        },
      }),
    ],
    rateLimit: {
      enabled: true,
      storage: "memory",
      window: 60,
      max: 1000,
      customRules: {
        "/sign-in/email": { window: 60, max: 5 },
        "/email-otp/send-verification-otp": { window: 60, max: 3 },
        // Loose enough that the wrong-code cases meet the attempt limit before the rate limit.
        "/email-otp/verify-email": { window: 60, max: 20 },
      },
    },
  });
  await auth.api.signUpEmail({ body: { name: "Peer User", email: "peer@example.com", password: "correct horse battery" } });
  await auth.api.signUpEmail({ body: { name: "Limited", email: "limited@example.com", password: "correct horse battery" } });
  // The two ready-made users have confirmed their addresses; only new registrations wait for a code.
  for (const user of db.user) user.emailVerified = true;
  sentCodes.length = 0;
  const handler = toNodeHandler(auth);
  server.on("request", (req, res) => {
    if (req.url === "/__otps") {
      res.setHeader("content-type", "application/json");
      res.end(JSON.stringify(sentCodes));
      return;
    }
    if (req.url.startsWith("/__expire?")) {
      const email = new URL(req.url, "http://peer").searchParams.get("email");
      for (const v of db.verification) if (v.identifier.endsWith(`-otp-${email}`)) v.expiresAt = new Date(0);
      res.end("{}");
      return;
    }
    // The maker's own account routes, beside Better Auth's: the display name and the usage meter,
    // for the bearer of a live session.
    const bearerSession = () => {
      const token = (req.headers.authorization ?? "").replace(/^Bearer /, "");
      const session = db.session.find((s) => s.token === token && new Date(s.expiresAt) > new Date());
      return session ? db.user.find((u) => u.id === session.userId) : null;
    };
    if (req.url === "/api/account/profile" && req.method === "PATCH") {
      let body = "";
      req.on("data", (chunk) => (body += chunk));
      req.on("end", () => {
        const user = bearerSession();
        res.setHeader("content-type", "application/json");
        if (!user) return res.writeHead(401).end("{}");
        const name = JSON.parse(body || "{}").name;
        if (typeof name !== "string" || name.length < 2 || name.length > 50) return res.writeHead(400).end("{}");
        user.name = name;
        res.end(JSON.stringify({ user: { id: user.id, name: user.name, email: user.email, image: user.image ?? null } }));
      });
      return;
    }
    if (req.url.startsWith("/__usage?")) {
      usageAnswer = new URL(req.url, "http://peer").searchParams.get("answer") ?? "normal";
      res.end("{}");
      return;
    }
    if (req.url === "/api/billing/usage" && req.method === "GET") {
      res.setHeader("content-type", "application/json");
      if (!bearerSession()) return res.writeHead(401).end("{}");
      if (usageAnswer === "failed") return res.writeHead(500).end("{}");
      if (usageAnswer === "malformed") return res.end(JSON.stringify({ version: 3, quota: null }));
      if (usageAnswer === "dropped") return req.socket.destroy();
      res.end(JSON.stringify({
        version: 2,
        quota: { unitType: "recognized_character", meterCode: "asr_text_chars_v1", limitUnits: 100000,
          usedUnits: 1234, remainingUnits: 98766, periodStart: "2026-12-01T00:00:00Z", resetAt: "2027-01-01T00:00:00Z" },
        usage: { recognizedCharacters: 1234, durationMs: 61000 },
      }));
      return;
    }
    if (req.url === "/__issue-code") {
      const code = randomBytes(16).toString("hex");
      signInCodes.set(code, db.user.find((u) => u.email === "peer@example.com").id);
      res.setHeader("content-type", "application/json");
      res.end(JSON.stringify({ code }));
      return;
    }
    if (req.url === "/__exchanges") {
      res.end(JSON.stringify({ exchanges }));
      return;
    }
    // The browser sign-in's code exchange: a code issued above, once, becomes a bearer session.
    if (req.url === "/api/desktop/auth/exchange" && req.method === "POST") {
      let body = "";
      req.on("data", (chunk) => (body += chunk));
      req.on("end", () => {
        ++exchanges;
        res.setHeader("content-type", "application/json");
        const { code, state } = JSON.parse(body || "{}");
        const userId = signInCodes.get(code);
        if (!userId || typeof state !== "string" || state.length === 0) {
          return res.writeHead(400).end(JSON.stringify({ error: "INVALID_OR_EXPIRED_CODE" }));
        }
        signInCodes.delete(code);
        const now = new Date();
        const expiresAt = new Date(now.getTime() + 7 * 24 * 3600 * 1000);
        const token = randomBytes(24).toString("hex");
        db.session.push({ id: randomBytes(8).toString("hex"), token, userId, expiresAt, createdAt: now, updatedAt: now,
          ipAddress: "", userAgent: "" });
        const user = db.user.find((u) => u.id === userId);
        res.end(JSON.stringify({ user: { id: user.id, name: user.name, email: user.email, image: user.image ?? null },
          accessToken: token, tokenExpiresAt: expiresAt.toISOString() }));
      });
      return;
    }
    if (req.url === "/__users") {
      res.setHeader("content-type", "application/json");
      res.end(JSON.stringify(db.user.map((u) => ({ id: u.id, name: u.name, email: u.email }))));
      return;
    }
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

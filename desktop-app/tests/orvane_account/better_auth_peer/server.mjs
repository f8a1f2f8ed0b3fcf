// A real Better Auth server (npm better-auth) over https on 127.0.0.1 with an in-memory database,
// e-mail and password sign-in, registration confirmed by an e-mail one-time code (each code kept
// for the test to read at GET /__otps, and appended to the file named by OTP_FILE when set),
// bearer sessions and tight rate limits on sign-in and on asking for a new code.
// GET /__expire?email=E makes that address's pending code expired.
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

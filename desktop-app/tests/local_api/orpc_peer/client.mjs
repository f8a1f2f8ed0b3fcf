// The real oRPC client, as a page or a local script calls the local API: RPCLink over fetch, with
// and without input. Prints one JSON line per call: {"call":..,"ok":true,"value":..} or
// {"call":..,"ok":false,"code":..,"status":..,"defined":..,"message":..}.
import { createORPCClient, ORPCError } from "@orpc/client";
import { RPCLink } from "@orpc/client/fetch";

const [base] = process.argv.slice(2);
const seen = [];
const link = new RPCLink({
  url: `${base}/rpc`,
  fetch: async (request, init) => {
    seen.push({ method: request.method, type: request.headers.get("content-type") });
    return fetch(request, init);
  },
});
const client = createORPCClient(link);

async function call(name, run) {
  try {
    const value = await run();
    console.log(JSON.stringify({ call: name, ok: true, value }));
  } catch (e) {
    if (e instanceof ORPCError) {
      console.log(JSON.stringify({ call: name, ok: false, code: e.code, status: e.status, defined: e.defined, message: e.message }));
    } else {
      console.log(JSON.stringify({ call: name, ok: false, message: String(e) }));
    }
  }
}

await call("getTheme", () => client.appSettings.getTheme());
await call("setTheme", () => client.appSettings.setTheme({ theme: "system" }));
await call("getThemeAgain", () => client.appSettings.getTheme());
await call("setSidebarVisibility", () => client.appSettings.setSidebarVisibility({ showDevices: true, showPet: false }));
await call("setPreferredAudioInput", () =>
  client.appSettings.setPreferredAudioInput({ type: "system", deviceId: "mic-1", label: "Desk" }),
);
await call("listSessions", () => client.localAgent.listSessions());
await call("saveItem", () => client.voiceInbox.saveItem({ type: "note", title: " Milk ", content: "Buy milk" }));
await call("listItems", () => client.voiceInbox.listItems());
await call("listKeyflows", () => client.keyflows.list());
await call("validateKeyflow", () => client.keyflows.validate({ name: "n", steps: [{ type: "wait", millis: 30001 }] }));
await call("info", () => client.system.info());
console.log(JSON.stringify({ call: "requests", value: seen }));

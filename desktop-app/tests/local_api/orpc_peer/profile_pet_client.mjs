// The real oRPC client calling the memory profile and the pet, as the pages do over "/rpc". Prints
// one JSON line per call: {"call":..,"ok":true,"value":..} or
// {"call":..,"ok":false,"code":..,"status":..,"message":..}.
import { createORPCClient, ORPCError } from "@orpc/client";
import { RPCLink } from "@orpc/client/fetch";

const [base] = process.argv.slice(2);
const client = createORPCClient(new RPCLink({ url: `${base}/rpc` }));

async function call(name, run) {
  try {
    console.log(JSON.stringify({ call: name, ok: true, value: await run() }));
  } catch (e) {
    if (e instanceof ORPCError) {
      console.log(JSON.stringify({ call: name, ok: false, code: e.code, status: e.status, message: e.message }));
    } else {
      console.log(JSON.stringify({ call: name, ok: false, message: String(e) }));
    }
  }
}

await call("updateSettings", () => client.memoryProfile.updateSettings({ learningEnabled: false }));
await call("updateSettingsRejected", () => client.memoryProfile.updateSettings({ enabled: "no" }));
await call("setPet", () =>
  client.pet.setConfig({ enabled: true, position: "top_left", pixel_companion: "fox", circleMenuItems: [] }),
);
await call("setPetRejected", () => client.pet.setConfig({ enabled: true }));
await call("getPet", () => client.pet.getConfig());

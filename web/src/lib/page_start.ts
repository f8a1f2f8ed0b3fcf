import { invoke } from "./ipc";

type Call = (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;

// What the main page does once at load: it joins the page clients, then asks for the voice
// engine, which nothing else initialises in the window program. Other windows do neither.
export async function startMainPage(label: string, call: Call = invoke): Promise<void> {
  if (label !== "main") return;
  try {
    await call("register_ipc_client", { sourceWindow: label });
    await call("init_voice_engine");
  } catch (error) {
    console.warn("[Orvane] main page start-up failed:", error);
  }
}

import { act } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { KeyflowsPanel } from "../../src/pages/KeyflowsPanel";
import { LocalApiError, type LocalApiBridge } from "../../src/pages/SettingsPanel";
import { cleanUp, click, q, render, settle, submit, type } from "./support/stand_in_shell";

// A keyflow store behind a local API stand-in: the built-ins first, every call kept.
function storedKeyflows(refuse: Record<string, LocalApiError> = {}) {
  const calls: { procedure: string; input: unknown }[] = [];
  let user: Record<string, unknown>[] = [];
  let next = 1;
  const builtIn = { id: "builtin-screenshot", name: "Screenshot", description: "", builtIn: true, steps: [{ type: "screenshot" }], createdAtMs: 0, updatedAtMs: 0 };
  const bridge: LocalApiBridge = {
    call: async (procedure, input) => {
      calls.push({ procedure, input });
      if (refuse[procedure]) throw refuse[procedure];
      const i = (input ?? {}) as Record<string, unknown>;
      if (procedure === "keyflows.list") return [builtIn, ...user];
      if (procedure === "keyflows.create") {
        const k = { id: `keyflow-${next++}`, name: i.name, description: i.description, steps: i.steps, createdAtMs: 1, updatedAtMs: 1 };
        user.push(k);
        return k;
      }
      if (procedure === "keyflows.update") {
        user = user.map((k) => (k.id === i.keyflowId ? { ...k, name: i.name, description: i.description, steps: i.steps } : k));
        return user.find((k) => k.id === i.keyflowId);
      }
      if (procedure === "keyflows.delete") {
        user = user.filter((k) => k.id !== i.keyflowId);
        return null;
      }
      if (procedure === "keyflows.validate") return null;
      throw new LocalApiError(`${procedure} is not available yet`, "NOT_IMPLEMENTED", 501);
    },
  };
  return { bridge, calls, user: () => user };
}

async function typeSteps(value: string) {
  const area = q<HTMLTextAreaElement>('textarea[name="keyflowSteps"]')!;
  Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")!.set!.call(area, value);
  await act(async () => void area.dispatchEvent(new Event("input", { bubbles: true })));
}

const names = () => [...document.querySelectorAll(".keyflow-name")].map((e) => e.textContent);

describe("keyflows section", () => {
  afterEach(() => cleanUp());

  it("lists the built-ins read only, then creates, edits and deletes a keyflow", async () => {
    const api = storedKeyflows();
    await render(<KeyflowsPanel bridge={api.bridge} />);
    await settle();
    expect(names()).toEqual(["Screenshot"]);
    expect(q('button[name="edit-builtin-screenshot"]')).toBeNull();
    expect(q('button[name="delete-builtin-screenshot"]')).toBeNull();

    await type("keyflowName", "Open code");
    await type("keyflowDescription", "wakes the editor");
    await typeSteps('[{"type":"wake_app","app":{"windowsExe":"code.exe"}}]');
    await submit(".keyflow-form");
    expect(api.calls.find((c) => c.procedure === "keyflows.create")?.input).toEqual({
      name: "Open code",
      description: "wakes the editor",
      steps: [{ type: "wake_app", app: { windowsExe: "code.exe" } }],
    });
    expect(names()).toEqual(["Screenshot", "Open code"]);

    await click("edit-keyflow-1");
    expect(q<HTMLInputElement>('input[name="keyflowName"]')!.value).toBe("Open code");
    await type("keyflowName", "Open the editor");
    await submit(".keyflow-form");
    expect(api.calls.find((c) => c.procedure === "keyflows.update")?.input).toEqual({
      keyflowId: "keyflow-1",
      name: "Open the editor",
      description: "wakes the editor",
      steps: [{ type: "wake_app", app: { windowsExe: "code.exe" } }],
    });
    expect(names()).toEqual(["Screenshot", "Open the editor"]);

    await click("delete-keyflow-1");
    expect(api.calls.at(-2)).toEqual({ procedure: "keyflows.delete", input: { keyflowId: "keyflow-1" } });
    expect(names()).toEqual(["Screenshot"]);
  });

  it("shows the program's text when a call is refused, and refuses steps that are not JSON", async () => {
    const api = storedKeyflows({ "keyflows.create": new LocalApiError("name is required", "INTERNAL_SERVER_ERROR", 500) });
    await render(<KeyflowsPanel bridge={api.bridge} />);
    await settle();
    await submit(".keyflow-form");
    expect(q(".section-error")?.textContent).toBe("name is required");
    await typeSteps("[{");
    await click("validateKeyflow");
    expect(q(".section-error")?.textContent).toBe("The steps are not a JSON list.");
    expect(api.calls.some((c) => c.procedure === "keyflows.validate")).toBe(false);
  });

  it("says so while the keyflows are not available", async () => {
    const api = storedKeyflows({ "keyflows.list": new LocalApiError("keyflows.list is not available yet", "NOT_IMPLEMENTED", 501) });
    await render(<KeyflowsPanel bridge={api.bridge} />);
    await settle();
    expect(q(".section-error")?.textContent).toBe("keyflows.list is not available yet");
  });
});

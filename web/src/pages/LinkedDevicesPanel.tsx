import { useEffect, useState, type FormEvent } from "react";
import { commandErrorText, isObject, nativeSectionBridge, useFollow, type SectionBridge } from "./sectionBridge";
import { useTexts } from "../lib/texts";
import { EmptyState, SectionHeading } from "./sectionParts";
import { nativeLocalApiBridge, type LocalApiBridge } from "./SettingsPanel";
import { targetWords } from "./ShortcutsPanel";
import { useKeyflowNames } from "./keyflowPicker";

// Linked devices on the main page: a HID device (a TV remote, a spare keypad) whose key runs one of
// the user's shortcut actions, presses and releases both. The device is one a discovery pass lists
// (its whole identity is kept), or one named by its ids. The link is kept in native code and comes
// back at the next start; the page reads it at load and follows the monitor's status.

export const linkageStatusEvent = "input-device-linkage-status";

// The keys a linked remote reports, by the names its links answer to.
export const linkedKeyNames = [
  "voice", "back", "tv", "power", "select", "up", "down", "left", "right",
  "home", "menu", "volume-up", "volume-down", "mute", "play-pause", "f5",
] as const;

export interface LinkageStatus {
  phase: "disabled" | "starting" | "active" | "error";
  profileId: string | null;
  deviceId: string | null;
  message: string | null;
}

// A listed device whose input the linkage can watch, with the identity the link keeps.
export interface LinkableDevice {
  deviceId: string;
  displayName: string;
  vendorId: number;
  productId: number;
  transport: string | null;
  product: string | null;
  serialNumber: string | null;
  physicalDeviceId: string | null;
}

function readLinkableDevices(value: unknown): LinkableDevice[] {
  if (!Array.isArray(value)) return [];
  const text = (v: unknown) => (typeof v === "string" ? v : null);
  return value
    .filter((d) => isObject(d) && typeof d.deviceId === "string")
    .filter((d) => !isObject(d.capabilities) || d.capabilities.inputMonitoring !== false)
    .map((d) => ({
      deviceId: d.deviceId as string,
      displayName: text(d.displayName) ?? (d.deviceId as string),
      vendorId: Number(d.vendorId),
      productId: Number(d.productId),
      transport: text(d.transport),
      product: text(d.product),
      serialNumber: text(d.serialNumber),
      physicalDeviceId: text(d.physicalDeviceId),
    }));
}

const hex4 = (n: number) => n.toString(16).padStart(4, "0");

interface ShortcutActionRow {
  id: string;
  shortcut: string;
  [key: string]: unknown;
}

export function readLinkageStatus(value: unknown): LinkageStatus | null {
  if (!isObject(value) || typeof value.phase !== "string") return null;
  const text = (v: unknown) => (typeof v === "string" ? v : null);
  return {
    phase: value.phase as LinkageStatus["phase"],
    profileId: text(value.profileId),
    deviceId: text(value.deviceId),
    message: text(value.message),
  };
}

function readActions(value: unknown): ShortcutActionRow[] {
  if (!Array.isArray(value)) return [];
  return value.filter((a): a is ShortcutActionRow => isObject(a) && typeof a.id === "string");
}

const hexId = (text: string) => {
  const value = Number.parseInt(text.trim(), 16);
  return Number.isInteger(value) && value >= 0 && value <= 0xffff ? value : null;
};

export function LinkedDevicesPanel({
  bridge = nativeSectionBridge,
  localApi = nativeLocalApiBridge,
}: {
  bridge?: SectionBridge;
  localApi?: LocalApiBridge;
}) {
  // An action is offered by what it does, as the Shortcuts section words it, not by its id.
  const shortcutWords = useTexts().shortcuts;
  const keyflowNames = useKeyflowNames(localApi);
  const words = useTexts().linkedDevices;
  const [status, setStatus] = useState<LinkageStatus | null>(null);
  const [actions, setActions] = useState<ShortcutActionRow[]>([]);
  const [vendorId, setVendorId] = useState("");
  const [productId, setProductId] = useState("");
  const [slot, setSlot] = useState<string>("voice");
  const [actionId, setActionId] = useState("");
  const [error, setError] = useState("");
  const [devices, setDevices] = useState<LinkableDevice[] | null>(null);
  const [looking, setLooking] = useState(false);
  const [chosen, setChosen] = useState<LinkableDevice | null>(null);

  useEffect(() => {
    bridge
      .call("get_input_device_profile_linkage")
      .then((snapshot) => {
        if (!isObject(snapshot)) return;
        setStatus(readLinkageStatus(snapshot.status));
        const config = snapshot.config;
        if (isObject(config) && isObject(config.device)) {
          setVendorId(Number(config.device.vendorId).toString(16).padStart(4, "0"));
          setProductId(Number(config.device.productId).toString(16).padStart(4, "0"));
        }
      })
      .catch((e) => setError(commandErrorText(e)));
    bridge
      .call("get_shortcut_actions")
      .then((list) => {
        const rows = readActions(list);
        setActions(rows);
        if (rows.length > 0) setActionId((current) => current || rows[0].id);
      })
      .catch((e) => setError(commandErrorText(e)));
  }, [bridge]);
  useFollow(bridge, { [linkageStatusEvent]: (payload) => setStatus(readLinkageStatus(payload)) }, setError, []);

  const find = async () => {
    setLooking(true);
    setError("");
    try {
      setDevices(readLinkableDevices(await bridge.call("discover_orvane_devices")));
    } catch (e) {
      setError(commandErrorText(e));
    } finally {
      setLooking(false);
    }
  };
  const choose = (device: LinkableDevice) => {
    setChosen(device);
    setVendorId(hex4(device.vendorId));
    setProductId(hex4(device.productId));
  };

  const link = async (e: FormEvent) => {
    e.preventDefault();
    setError("");
    const vendor = hexId(vendorId);
    const product = hexId(productId);
    const action = actions.find((a) => a.id === actionId);
    if (vendor === null || product === null) return setError(words.badIds);
    if (!action) return setError(words.chooseAction);
    // The listed device keeps its whole identity, as long as its ids were not typed over.
    const listed = chosen && chosen.vendorId === vendor && chosen.productId === product ? chosen : null;
    const device = listed
      ? {
          deviceId: listed.deviceId,
          vendorId: vendor,
          productId: product,
          transport: listed.transport,
          product: listed.product,
          serialNumber: listed.serialNumber,
          physicalDeviceId: listed.physicalDeviceId,
        }
      : { deviceId: `${vendorId.trim().toLowerCase()}:${productId.trim().toLowerCase()}`, vendorId: vendor, productId: product };
    const config = {
      enabled: true,
      profileId: "linked-device",
      device,
      links: [{ slotId: slot, action: { ...action, shortcut: `Linked ${slot}` } }],
    };
    try {
      setStatus(readLinkageStatus(await bridge.call("set_input_device_profile_linkage", { config })));
    } catch (err) {
      setError(commandErrorText(err));
    }
  };
  const unlink = async () => {
    setError("");
    try {
      setStatus(readLinkageStatus(await bridge.call("disable_input_device_profile_linkage")));
    } catch (err) {
      setError(commandErrorText(err));
    }
  };

  return (
    <section
      className="linked-devices-panel page-section"
      aria-labelledby="linked-devices-title"
      data-phase={status?.phase ?? "disabled"}
      data-device={status?.deviceId ?? ""}
    >
      <SectionHeading id="linked-devices-title">{words.heading}</SectionHeading>
      <p id="linked-devices-status" data-phase={status?.phase ?? "disabled"}>
        {words.phases[status?.phase ?? "disabled"] ?? status?.phase}
        {status?.deviceId ? ` (${status.deviceId})` : ""}
        {status?.message ? `: ${status.message}` : ""}
      </p>
      <div className="section-row">
        <button type="button" name="findLinkDevices" disabled={looking} onClick={() => void find()}>
          {words.find}
        </button>
        {looking && <span role="status"> {words.looking}</span>}
      </div>
      {devices && devices.length === 0 && <EmptyState className="linked-devices-none">{words.none}</EmptyState>}
      {devices && devices.length > 0 && (
        <fieldset className="linked-devices-list">
          <legend>{words.devices}</legend>
          {devices.map((d) => (
            <label key={d.deviceId}>
              <input
                type="radio"
                name="linkDeviceChoice"
                value={d.deviceId}
                checked={chosen?.deviceId === d.deviceId}
                onChange={() => choose(d)}
              />{" "}
              {d.displayName} ({hex4(d.vendorId)}:{hex4(d.productId)}
              {d.transport ? `, ${d.transport}` : ""})
            </label>
          ))}
        </fieldset>
      )}
      <form className="section-row" onSubmit={link}>
        <label>
          {words.vendorId} <input name="linkVendorId" value={vendorId} onChange={(e) => setVendorId(e.target.value)} />
        </label>{" "}
        <label>
          {words.productId} <input name="linkProductId" value={productId} onChange={(e) => setProductId(e.target.value)} />
        </label>{" "}
        <label>
          {words.key}{" "}
          <select name="linkSlot" value={slot} onChange={(e) => setSlot(e.target.value)}>
            {linkedKeyNames.map((k) => (
              <option key={k} value={k}>
                {words.keyNames[k] ?? k}
              </option>
            ))}
          </select>
        </label>{" "}
        <label>
          {words.action}{" "}
          <select name="linkAction" value={actionId} onChange={(e) => setActionId(e.target.value)}>
            {actions.map((a) => (
              <option key={a.id} value={a.id}>
                {targetWords({ ...a, activationMode: String(a.activationMode ?? "") }, shortcutWords, keyflowNames)}
                {a.shortcut ? ` (${a.shortcut})` : ""}
              </option>
            ))}
          </select>
        </label>{" "}
        <button type="submit" name="linkDevice">
          {words.link}
        </button>{" "}
        <button type="button" name="unlinkDevice" onClick={unlink}>
          {words.unlink}
        </button>
      </form>
      {error && (
        <p id="linked-devices-error" role="alert">
          {error}
        </p>
      )}
    </section>
  );
}

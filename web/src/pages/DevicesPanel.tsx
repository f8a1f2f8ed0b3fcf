import { useState } from "react";
import { commandErrorText, isObject, nativeSectionBridge, useFollow, type SectionBridge } from "./sectionBridge";

// The voice keyboard's devices. Its Firmware part offers the latest published image (version,
// size, SHA-256, where it comes from and which keyboard it is for), asks the user to confirm that
// SHA-256, and then follows the update phase by phase until the keyboard restarts into it.

export type DevicesBridge = SectionBridge;
export const nativeDevicesBridge: DevicesBridge = nativeSectionBridge;

export interface FirmwareUpdateInfo {
  firmwareVersion: string;
  size: number;
  sha256: string;
  sourceHost: string;
  vendorId: number;
  productId: number;
}

export interface FirmwareUpgradeResult {
  firmwareVersion: string;
  previousDeviceVersion: string;
  size: number;
  sha256: string;
}

export const firmwareProgressEvent = "rx83154-firmware-progress";

const phaseWords: Record<string, string> = {
  downloading: "Downloading",
  validating: "Checking the image",
  matching_device: "Looking for the keyboard",
  device_matched: "Keyboard found",
  entering_bootloader: "Restarting into the bootloader",
  bootloader_connected: "Bootloader connected",
  checking_version: "Checking the version",
  erasing: "Erasing",
  transferring: "Transferring",
  verifying: "Verifying",
  rebooting: "Rebooting",
  complete: "Complete",
};

const hex4 = (n: number) => n.toString(16).padStart(4, "0");

function readInfo(value: unknown): FirmwareUpdateInfo | null {
  if (!isObject(value) || typeof value.sha256 !== "string" || typeof value.firmwareVersion !== "string") return null;
  return {
    firmwareVersion: value.firmwareVersion,
    size: Number(value.size),
    sha256: value.sha256,
    sourceHost: String(value.sourceHost ?? ""),
    vendorId: Number(value.vendorId),
    productId: Number(value.productId),
  };
}

function readResult(value: unknown): FirmwareUpgradeResult | null {
  if (!isObject(value) || typeof value.firmwareVersion !== "string") return null;
  return {
    firmwareVersion: value.firmwareVersion,
    previousDeviceVersion: String(value.previousDeviceVersion ?? ""),
    size: Number(value.size),
    sha256: String(value.sha256 ?? ""),
  };
}

function FirmwarePart({ bridge }: { bridge: DevicesBridge }) {
  const [checking, setChecking] = useState(false);
  const [info, setInfo] = useState<FirmwareUpdateInfo | null>(null);
  const [confirming, setConfirming] = useState(false);
  const [updating, setUpdating] = useState(false);
  const [progress, setProgress] = useState<{ phase: string; progress: number } | null>(null);
  const [result, setResult] = useState<FirmwareUpgradeResult | null>(null);
  const [error, setError] = useState<string | null>(null);

  useFollow(
    bridge,
    {
      [firmwareProgressEvent]: (payload) => {
        if (!isObject(payload) || typeof payload.phase !== "string") return;
        setProgress({ phase: payload.phase, progress: Math.min(100, Number(payload.progress) || 0) });
      },
    },
    setError,
    [],
  );

  const check = async () => {
    setChecking(true);
    setError(null);
    setInfo(null);
    setResult(null);
    setProgress(null);
    try {
      setInfo(readInfo(await bridge.call("get_rx83154_firmware_update_info")));
    } catch (e) {
      setError(commandErrorText(e));
    } finally {
      setChecking(false);
    }
  };

  const update = async () => {
    if (!info) return;
    setConfirming(false);
    setUpdating(true);
    setError(null);
    setProgress(null);
    try {
      setResult(readResult(await bridge.call("upgrade_rx83154_firmware_from_config", { expectedSha256: info.sha256 })));
    } catch (e) {
      setError(commandErrorText(e));
    } finally {
      setUpdating(false);
    }
  };

  const state = updating
    ? "updating"
    : confirming
      ? "confirming"
      : checking
        ? "checking"
        : result
          ? "updated"
          : error !== null
            ? "failed"
            : info
              ? "offered"
              : "idle";
  return (
    <div className="firmware-part" aria-label="Firmware" data-state={state}>
      <h3>Firmware</h3>
      <p>Updates the RX83154 voice keyboard, connected by USB, to the latest published firmware.</p>
      <button type="button" name="checkFirmware" disabled={checking || updating} onClick={() => void check()}>
        Check for firmware
      </button>
      {checking && <p role="status">Downloading and checking the latest image…</p>}
      {info && (
        <dl className="firmware-offer">
          <dt>Version</dt>
          <dd data-field="firmwareVersion">{info.firmwareVersion}</dd>
          <dt>Size</dt>
          <dd data-field="size">{info.size} bytes</dd>
          <dt>SHA-256</dt>
          <dd data-field="sha256">
            <code>{info.sha256}</code>
          </dd>
          <dt>Source</dt>
          <dd data-field="sourceHost">{info.sourceHost}</dd>
          <dt>Keyboard</dt>
          <dd data-field="target">
            {hex4(info.vendorId)}:{hex4(info.productId)}
          </dd>
        </dl>
      )}
      {info && !confirming && !updating && !result && (
        <button type="button" name="updateFirmware" onClick={() => setConfirming(true)}>
          Update to {info.firmwareVersion}…
        </button>
      )}
      {info && confirming && (
        <div className="firmware-confirm" role="alertdialog" aria-label="Confirm the firmware" aria-describedby="firmware-sha">
          <p id="firmware-sha">
            Write firmware {info.firmwareVersion} with SHA-256 <code>{info.sha256}</code> to the keyboard? Keep it connected
            until the update is complete.
          </p>
          <div className="section-row">
            <button type="button" name="confirmFirmware" onClick={() => void update()}>
              Confirm and update
            </button>
            <button type="button" name="cancelFirmware" autoFocus onClick={() => setConfirming(false)}>
              Cancel
            </button>
          </div>
        </div>
      )}
      {progress && (updating || result) && (
        <div className="firmware-progress" role="status" data-phase={progress.phase}>
          <span>{phaseWords[progress.phase] ?? progress.phase}</span>{" "}
          <progress max={100} value={progress.progress} aria-label="Firmware update progress" /> {progress.progress}%
        </div>
      )}
      {result && (
        <p className="firmware-result" role="status">
          Updated from {result.previousDeviceVersion} to {result.firmwareVersion}.
        </p>
      )}
      {error !== null && (
        <p className="firmware-error section-error" role="alert">
          {error}
        </p>
      )}
    </div>
  );
}

export function DevicesPanel({ bridge = nativeDevicesBridge }: { bridge?: DevicesBridge }) {
  return (
    <section className="devices-panel page-section" aria-label="Devices">
      <h2>Devices</h2>
      <FirmwarePart bridge={bridge} />
    </section>
  );
}

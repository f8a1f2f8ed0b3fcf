// The current window's operations that the frameless title bar needs.
import { invoke } from "./ipc";

const op = <T = null>(name: string, args: Record<string, unknown> = {}) => invoke<T>(`plugin:window|${name}`, args);

export const currentWindow = {
  startDragging: () => op("start_dragging"),
  minimize: () => op("minimize"),
  toggleMaximize: () => op("toggle_maximize"),
  isMaximized: () => op<boolean>("is_maximized"),
  hide: () => op("hide"),
  close: () => op("close"),
};

// Ends the program, as the tray's Quit does.
export function exitApp(): Promise<null> {
  return invoke<null>("plugin:process|exit", { code: 0 });
}

export function openUrl(url: string): Promise<null> {
  return invoke<null>("plugin:opener|open_url", { url });
}

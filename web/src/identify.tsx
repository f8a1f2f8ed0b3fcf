import { createRoot } from "react-dom/client";
import "./styles.css";
import { Identify } from "./pages/Identify";
import { IDENTIFY_CLOSE_MS, readDisplayIdentity } from "./lib/identify";
import { hasNativeBridge, invoke } from "./lib/ipc";
import { suppressPageContextMenu } from "./lib/context_menu";

suppressPageContextMenu(document);
createRoot(document.getElementById("root")!).render(<Identify identity={readDisplayIdentity(location.search)} />);

const closeSelf = () => {
  if (hasNativeBridge()) void invoke("plugin:window|close").catch(() => window.close());
  else window.close();
};
if (document.readyState === "complete") setTimeout(closeSelf, IDENTIFY_CLOSE_MS);
else window.addEventListener("load", () => setTimeout(closeSelf, IDENTIFY_CLOSE_MS), { once: true });

import { createRoot } from "react-dom/client";
import "./styles.css";
import { App } from "./pages/App";
import { currentWindowLabel, hasNativeBridge, installEventSink } from "./lib/ipc";
import { startMainPage } from "./lib/page_start";
import { fadeOutOverlay, whenStylesheetsLoaded } from "./lib/overlay";
import { suppressPageContextMenu } from "./lib/context_menu";

installEventSink();
whenStylesheetsLoaded(document, () => fadeOutOverlay(document));
if (hasNativeBridge()) void startMainPage(currentWindowLabel());
suppressPageContextMenu(document);
createRoot(document.getElementById("root")!).render(<App label={currentWindowLabel()} />);

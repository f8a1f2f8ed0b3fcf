import { createRoot } from "react-dom/client";
import "./styles.css";
import { App } from "./pages/App";
import { currentWindowLabel, installEventSink } from "./lib/ipc";
import { fadeOutOverlay, whenStylesheetsLoaded } from "./lib/overlay";

installEventSink();
whenStylesheetsLoaded(document, () => fadeOutOverlay(document));
createRoot(document.getElementById("root")!).render(<App label={currentWindowLabel()} />);

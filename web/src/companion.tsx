import { createRoot } from "react-dom/client";
import "./companion.css";
import { installEventSink } from "./lib/ipc";
import { Companion } from "./pages/Companion";
import { suppressPageContextMenu } from "./lib/context_menu";

installEventSink();
suppressPageContextMenu(document);
createRoot(document.getElementById("root")!).render(<Companion />);

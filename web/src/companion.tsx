import { createRoot } from "react-dom/client";
import "./companion.css";
import { installEventSink } from "./lib/ipc";

installEventSink();
createRoot(document.getElementById("root")!).render(<div className="companion" />);

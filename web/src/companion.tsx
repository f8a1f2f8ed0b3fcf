import { createRoot } from "react-dom/client";
import "./companion.css";
import { installEventSink } from "./lib/ipc";
import { Companion } from "./pages/Companion";

installEventSink();
createRoot(document.getElementById("root")!).render(<Companion />);

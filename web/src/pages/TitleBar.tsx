import { currentWindow } from "../lib/window";

// The main window has no native frame, so the page draws its own title bar.
export function TitleBar({ title }: { title: string }) {
  const onMouseDown = (e: React.MouseEvent) => {
    if (e.button !== 0 || (e.target as HTMLElement).closest("button")) return;
    if (e.detail === 2) {
      void currentWindow.toggleMaximize();
      return;
    }
    void currentWindow.startDragging();
  };
  return (
    <header className="titlebar" onMouseDown={onMouseDown}>
      <span className="titlebar-title">{title}</span>
      <div className="titlebar-buttons">
        <button aria-label="Minimize" onClick={() => void currentWindow.minimize()}>
          &#8211;
        </button>
        <button aria-label="Maximize" onClick={() => void currentWindow.toggleMaximize()}>
          &#9633;
        </button>
        <button aria-label="Close" onClick={() => void currentWindow.close()}>
          &#215;
        </button>
      </div>
    </header>
  );
}

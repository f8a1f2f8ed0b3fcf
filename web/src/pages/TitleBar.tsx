import { useEffect, useRef, useState } from "react";
import { useTexts } from "../lib/texts";
import { currentWindow, exitApp } from "../lib/window";

// The main window has no native frame, so the page draws its own title bar. Its menu holds Quit,
// the one way out where no tray icon is shown (closing only hides or iconifies the window);
// Ctrl+Q quits as well.
export function TitleBar({ title }: { title: string }) {
  const t = useTexts();
  const [menuOpen, setMenuOpen] = useState(false);
  const menuRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!menuOpen) return;
    const away = (e: MouseEvent) => {
      if (!menuRef.current?.contains(e.target as Node)) setMenuOpen(false);
    };
    const escape = (e: KeyboardEvent) => e.key === "Escape" && setMenuOpen(false);
    document.addEventListener("mousedown", away);
    document.addEventListener("keydown", escape);
    return () => {
      document.removeEventListener("mousedown", away);
      document.removeEventListener("keydown", escape);
    };
  }, [menuOpen]);

  const onMouseDown = (e: React.MouseEvent) => {
    if (e.button !== 0 || (e.target as HTMLElement).closest("button, [role=menu]")) return;
    if (e.detail === 2) {
      void currentWindow.toggleMaximize();
      return;
    }
    void currentWindow.startDragging();
  };
  return (
    <header className="titlebar" onMouseDown={onMouseDown}>
      <div className="titlebar-menu" ref={menuRef}>
        <button
          type="button"
          name="titleMenu"
          aria-haspopup="menu"
          aria-expanded={menuOpen}
          aria-label={t.titleMenu}
          onClick={() => setMenuOpen((open) => !open)}
        >
          <span className="titlebar-title">{title}</span> &#9662;
        </button>
        {menuOpen && (
          <div className="titlebar-dropdown" role="menu">
            <button type="button" role="menuitem" name="quit" onClick={() => void exitApp()}>
              <span>{t.quit}</span>
              <kbd>Ctrl+Q</kbd>
            </button>
          </div>
        )}
      </div>
      <div className="titlebar-buttons">
        <button aria-label={t.minimize} onClick={() => void currentWindow.minimize()}>
          &#8211;
        </button>
        <button aria-label={t.maximize} onClick={() => void currentWindow.toggleMaximize()}>
          &#9633;
        </button>
        <button aria-label={t.close} onClick={() => void currentWindow.close()}>
          &#215;
        </button>
      </div>
    </header>
  );
}

import { useCallback, useEffect, useRef, useState } from "react";
import {
  boundsStyle,
  cycleWindowIndex,
  dragBounds,
  isDrag,
  readSession,
  screenshotImageUrl,
  windowIndexAt,
  type NormalizedBounds,
  type PagePoint,
  type ScreenshotQuickAskSession,
} from "../lib/screenshotQuickAsk";
import { commandErrorText, isObject, type SectionBridge } from "./sectionBridge";

// The screenshot quick ask in the companion window. While the program shows one, the window
// first covers the monitor with its frozen picture: the user points at a window (or cycles
// through them with Tab) or drags a rectangle. Once the program has cut that part out, the window
// shrinks to a small composer beside it, where the question is typed and the answer read.
//
// The page holds no picture bytes of its own: both images are loaded by URL from the program,
// and every step is checked again there against the capture id.

export const FREEZING_TEXT = "正在冻结屏幕…";
export const STALE_SESSION_TEXT = "截屏会话已失效";
export const IMAGE_FAILED_TEXT = "截屏图像加载失败";

type View =
  | { kind: "loading" }
  | { kind: "error"; text: string }
  | { kind: "selecting"; session: ScreenshotQuickAskSession }
  | { kind: "composing"; session: ScreenshotQuickAskSession };

export function ScreenshotQuickAsk({
  bridge,
  captureId,
  onClosed,
}: {
  bridge: SectionBridge;
  captureId: string;
  // Told once the program has closed this quick ask at the page's request.
  onClosed: (captureId: string) => void;
}) {
  const [view, setView] = useState<View>({ kind: "loading" });
  const [closeFailure, setCloseFailure] = useState("");
  // A question being answered holds the window: the program refuses to close it meanwhile, so
  // the page does not offer to.
  const [busy, setBusy] = useState(false);
  const busyRef = useRef(false);
  const markBusy = useCallback((value: boolean) => {
    busyRef.current = value;
    setBusy(value);
  }, []);

  useEffect(() => {
    let live = true;
    bridge
      .call("get_screenshot_quick_ask_session")
      .then((value) => {
        if (!live) return;
        const session = readSession(value);
        // A snapshot of another capture belongs to a quick ask this page was not told of.
        if (!session || session.captureId !== captureId) setView({ kind: "error", text: STALE_SESSION_TEXT });
        else setView({ kind: session.phase, session });
      })
      .catch((e) => live && setView({ kind: "error", text: commandErrorText(e) }));
    return () => {
      live = false;
    };
  }, [bridge, captureId]);

  const closing = useRef(false);
  const close = useCallback(() => {
    if (busyRef.current || closing.current) return;
    closing.current = true;
    setCloseFailure("");
    bridge
      .call("cancel_screenshot_quick_ask")
      .then(() => onClosed(captureId))
      .catch((e) => setCloseFailure(commandErrorText(e)))
      .finally(() => (closing.current = false));
  }, [bridge, captureId, onClosed]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      close();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [close]);

  const failImage = useCallback(() => setView({ kind: "error", text: IMAGE_FAILED_TEXT }), []);
  const composeFrom = useCallback((session: ScreenshotQuickAskSession) => setView({ kind: "composing", session }), []);

  let body;
  if (view.kind === "loading") {
    body = (
      <div className="sqa-overlay sqa-loading" aria-busy="true">
        <p className="sqa-status">{FREEZING_TEXT}</p>
      </div>
    );
  } else if (view.kind === "error") {
    body = (
      <div className="sqa-panel sqa-error" role="alert">
        <p className="sqa-error-text">{view.text}</p>
        <button type="button" name="close" onClick={close}>
          关闭
        </button>
      </div>
    );
  } else if (view.kind === "selecting") {
    body = (
      <SelectionOverlay
        bridge={bridge}
        session={view.session}
        onConfirmed={composeFrom}
        onImageFailed={failImage}
        onClose={close}
      />
    );
  } else {
    body = <Composer bridge={bridge} session={view.session} busy={busy} onBusy={markBusy} onClose={close} />;
  }

  return (
    <div className="sqa" data-phase={view.kind} data-capture-id={captureId}>
      {body}
      {closeFailure && (
        <p className="sqa-close-failure" role="alert">
          {closeFailure}
        </p>
      )}
    </div>
  );
}

const pagePoint = (e: { clientX: number; clientY: number }): PagePoint => ({ x: e.clientX, y: e.clientY });

function SelectionOverlay({
  bridge,
  session,
  onConfirmed,
  onImageFailed,
  onClose,
}: {
  bridge: SectionBridge;
  session: ScreenshotQuickAskSession;
  onConfirmed: (session: ScreenshotQuickAskSession) => void;
  onImageFailed: () => void;
  onClose: () => void;
}) {
  const { captureId, windows } = session;
  // Nothing can be picked on a picture not yet shown.
  const [ready, setReady] = useState(false);
  const [highlight, setHighlightState] = useState(-1);
  const highlightRef = useRef(-1);
  const setHighlight = (index: number) => {
    highlightRef.current = index;
    setHighlightState(index);
  };
  const press = useRef<{ from: PagePoint; dragging: boolean } | null>(null);
  const [drag, setDrag] = useState<NormalizedBounds | null>(null);
  const confirming = useRef(false);
  const [waiting, setWaiting] = useState(false);
  const [notice, setNotice] = useState("");

  const fraction = (p: PagePoint) => ({ x: p.x / window.innerWidth, y: p.y / window.innerHeight });
  const windowAt = (p: PagePoint) => {
    const f = fraction(p);
    return windowIndexAt(windows, f.x, f.y);
  };

  const confirm = (bounds: NormalizedBounds) => {
    if (confirming.current) return;
    confirming.current = true;
    setWaiting(true);
    setNotice("");
    bridge
      .call("confirm_screenshot_quick_ask_selection", {
        request: { captureId, bounds: { x: bounds.x, y: bounds.y, width: bounds.width, height: bounds.height } },
      })
      .then((value) => {
        const next = readSession(value);
        onConfirmed(
          next && next.captureId === captureId
            ? next
            : { ...session, phase: "composing", selectedBounds: bounds, hasThumbnail: true },
        );
      })
      .catch((e) => {
        // A refused selection (too small, say) leaves the picture up for another try.
        confirming.current = false;
        setWaiting(false);
        setDrag(null);
        setNotice(commandErrorText(e));
      });
  };
  const confirmRef = useRef(confirm);
  confirmRef.current = confirm;

  useEffect(() => {
    if (!ready) return;
    const onKey = (e: KeyboardEvent) => {
      if (confirming.current) return;
      if (e.key === "Tab") {
        e.preventDefault();
        setHighlight(cycleWindowIndex(highlightRef.current, windows.length, e.shiftKey));
      } else if (e.key === "Enter") {
        e.preventDefault();
        const picked = windows[highlightRef.current];
        if (picked) confirmRef.current(picked.bounds);
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [ready, windows]);

  const onPointerDown = (e: React.PointerEvent<HTMLDivElement>) => {
    if (!ready || confirming.current || e.button !== 0) return;
    const from = pagePoint(e);
    press.current = { from, dragging: false };
    setHighlight(windowAt(from));
    try {
      e.currentTarget.setPointerCapture(e.pointerId);
    } catch {
      // Without capture a drag that leaves the page ends where it left.
    }
  };
  const onPointerMove = (e: React.PointerEvent<HTMLDivElement>) => {
    if (!ready || confirming.current) return;
    const at = pagePoint(e);
    const held = press.current;
    if (!held) {
      setHighlight(windowAt(at));
      return;
    }
    if (held.dragging || isDrag(held.from, at)) {
      held.dragging = true;
      setDrag(dragBounds(held.from, at, window.innerWidth, window.innerHeight));
    }
  };
  const onPointerUp = (e: React.PointerEvent<HTMLDivElement>) => {
    const held = press.current;
    press.current = null;
    if (!held || confirming.current) return;
    const at = pagePoint(e);
    if (held.dragging || isDrag(held.from, at)) {
      const bounds = dragBounds(held.from, at, window.innerWidth, window.innerHeight);
      setDrag(bounds);
      confirm(bounds);
      return;
    }
    const picked = windows[highlightRef.current];
    if (picked) confirm(picked.bounds);
  };
  const onPointerCancel = () => {
    press.current = null;
    setDrag(null);
  };

  const lit = drag ? null : windows[highlight];
  return (
    <div
      className="sqa-overlay"
      data-ready={ready ? "true" : "false"}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={onPointerUp}
      onPointerCancel={onPointerCancel}
      onDragStart={(e) => e.preventDefault()}
    >
      <img
        className="sqa-preview"
        src={screenshotImageUrl(captureId, "preview")}
        alt=""
        draggable={false}
        onLoad={() => setReady(true)}
        onError={onImageFailed}
      />
      {lit && <div className="sqa-window" data-window-id={lit.id} style={boundsStyle(lit.bounds)} />}
      {drag && <div className="sqa-drag" style={boundsStyle(drag)} />}
      <div className="sqa-toolbar" onPointerDown={(e) => e.stopPropagation()}>
        {!ready ? (
          <span className="sqa-status">{FREEZING_TEXT}</span>
        ) : (
          <span className="sqa-hint">
            {lit ? lit.title || lit.appName : "点选窗口或拖动框选区域"} · Tab 切换 · Enter 确认 · Esc 取消
          </span>
        )}
        {notice && (
          <span className="sqa-notice" role="alert">
            {notice}
          </span>
        )}
        <button type="button" name="close" onClick={onClose} disabled={waiting}>
          取消
        </button>
      </div>
    </div>
  );
}

// After a failure the capture may be gone (the program keeps it only for a failure that the same
// capture may meet no more): Send then cannot ask again, and the composer says a new screenshot is
// needed.
export const NEW_SCREENSHOT_NEEDED_TEXT = "这张截屏已不可再问，请重新截屏后再提问。";

type Asking =
  | { kind: "asking"; failure: string; gone?: boolean }
  | { kind: "sending" }
  | { kind: "answered"; answer: string };

function Composer({
  bridge,
  session,
  busy,
  onBusy,
  onClose,
}: {
  bridge: SectionBridge;
  session: ScreenshotQuickAskSession;
  busy: boolean;
  onBusy: (busy: boolean) => void;
  onClose: () => void;
}) {
  const { captureId } = session;
  const [size, setSize] = useState<{ width: number; height: number } | null>(null);
  const [imageFailed, setImageFailed] = useState(false);
  const [question, setQuestion] = useState("");
  const [asking, setAsking] = useState<Asking>({ kind: "asking", failure: "" });
  const sending = useRef(false);

  const send = () => {
    const text = question.trim();
    if (!text || sending.current || asking.kind !== "asking" || asking.gone) return;
    sending.current = true;
    onBusy(true);
    setAsking({ kind: "sending" });
    bridge
      .call("submit_screenshot_quick_ask", { request: { captureId, question: text } })
      .then((value) => {
        const answer = isObject(value) && typeof value.answer === "string" ? value.answer : "";
        setAsking({ kind: "answered", answer });
      })
      .catch(async (e) => {
        const failure = commandErrorText(e);
        // Whether the program kept the capture for another Send.
        const active = await bridge.call("get_screenshot_quick_ask_active_capture_id").catch(() => null);
        setAsking({ kind: "asking", failure, gone: active !== captureId });
      })
      .finally(() => {
        sending.current = false;
        onBusy(false);
      });
  };

  const onKeyDown = (e: React.KeyboardEvent<HTMLTextAreaElement>) => {
    // Enter while an input method is composing picks its candidate; it does not send.
    if (e.key !== "Enter" || e.shiftKey || e.nativeEvent.isComposing || e.keyCode === 229) return;
    e.preventDefault();
    send();
  };

  return (
    <div className="sqa-panel sqa-composer">
      <header className="sqa-head">
        <div className="sqa-thumb" data-state={imageFailed ? "error" : size ? "ready" : "loading"}>
          {imageFailed ? (
            <span className="sqa-thumb-failed">{IMAGE_FAILED_TEXT}</span>
          ) : (
            <img
              className="sqa-thumbnail"
              src={screenshotImageUrl(captureId, "thumbnail")}
              alt="截屏"
              draggable={false}
              onLoad={(e) => setSize({ width: e.currentTarget.naturalWidth, height: e.currentTarget.naturalHeight })}
              onError={() => setImageFailed(true)}
            />
          )}
        </div>
        <div className="sqa-meta">
          <h1 className="sqa-title">询问这张截屏</h1>
          {size && <span className="sqa-size">{`${size.width} × ${size.height}`}</span>}
        </div>
        <button type="button" name="close" onClick={onClose} disabled={busy} title="关闭">
          ×
        </button>
      </header>
      <textarea
        name="question"
        className="sqa-question"
        placeholder="这部分有什么问题？"
        value={question}
        autoFocus
        rows={2}
        readOnly={asking.kind !== "asking" || asking.gone === true}
        onChange={(e) => setQuestion(e.target.value)}
        onKeyDown={onKeyDown}
      />
      <div className="sqa-foot">
        {asking.kind === "sending" && <span className="sqa-status">正在回答…</span>}
        {asking.kind === "asking" && asking.failure && (
          <span className="sqa-failure" role="alert">
            {asking.failure}
            {asking.gone && <span className="sqa-failure-next">{NEW_SCREENSHOT_NEEDED_TEXT}</span>}
          </span>
        )}
        {asking.kind === "asking" && (
          <button type="button" name="send" onClick={send} disabled={!question.trim() || asking.gone === true}>
            发送
          </button>
        )}
      </div>
      {asking.kind === "answered" && (
        <div className="sqa-answer" aria-live="polite">
          {asking.answer}
        </div>
      )}
    </div>
  );
}

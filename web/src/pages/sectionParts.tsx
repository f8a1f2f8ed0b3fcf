import type { ReactNode } from "react";

// The parts every section of the main page is built from, so all of them share one look: the
// heading, a line that says what the section is for, a labelled row, a state badge, a notice, and
// what an empty list or a wait shows. A section adds its own class name beside the part's.

const joined = (...names: (string | undefined)[]) => names.filter(Boolean).join(" ");

export function SectionHeading({ id, children }: { id?: string; children: ReactNode }) {
  return (
    <h2 id={id} className="section-heading">
      {children}
    </h2>
  );
}

export function SectionDescription({ className, children }: { className?: string; children: ReactNode }) {
  return <p className={joined("section-description", className)}>{children}</p>;
}

export function LabelledRow({ label, labelId, children }: { label: ReactNode; labelId?: string; children: ReactNode }) {
  return (
    <div className="section-row">
      <span className="section-label" id={labelId}>
        {label}
      </span>
      {children}
    </div>
  );
}

export type BadgeTone = "ok" | "wait" | "warn" | "error" | "none";

export function StateBadge({ tone, className, labelledBy, children }: { tone: BadgeTone; className?: string; labelledBy?: string; children: ReactNode }) {
  return (
    <span className={joined("state-badge", className)} data-tone={tone} aria-labelledby={labelledBy}>
      {children}
    </span>
  );
}

// A notice that stays (not an error of the last action): "status" for what the section wants
// known, "alert" for damage the user must act on.
export function Notice({ role = "status", className, kind, children }: { role?: "status" | "alert"; className?: string; kind?: string; children: ReactNode }) {
  return (
    <div className={joined("section-notice", className)} role={role} data-kind={kind}>
      {children}
    </div>
  );
}

export function EmptyState({ id, className, children }: { id?: string; className?: string; children: ReactNode }) {
  return (
    <p id={id} className={joined("section-empty", className)}>
      {children}
    </p>
  );
}

export function BusyState({ className, children }: { className?: string; children: ReactNode }) {
  return (
    <p className={joined("section-busy", className)} aria-busy="true">
      {children}
    </p>
  );
}

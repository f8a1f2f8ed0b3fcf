import type { DisplayIdentity } from "../lib/identify";

export function Identify({ identity }: { identity: DisplayIdentity }) {
  return (
    <div className="identify">
      <div className="identify-number">{identity.number}</div>
      <div className="identify-title">{identity.title}</div>
      {identity.size && <div className="identify-size">{identity.size}</div>}
    </div>
  );
}

import { useState, type KeyboardEvent } from "react";
import { LocaleContext, localeOf, pageTexts, TextsContext, useTexts, type Locale } from "../lib/texts";
import { DamageNotices } from "./DamageNotices";
import { isObject, nativeSectionBridge, setErrorWordsLanguage, useFollow, type SectionBridge } from "./sectionBridge";
import { AccountPanel } from "./AccountPanel";
import { AgentsPanel } from "./AgentsPanel";
import { AppsPanel } from "./AppsPanel";
import { AssistantPanel } from "./AssistantPanel";
import { DevicesPanel } from "./DevicesPanel";
import { KeyflowsPanel } from "./KeyflowsPanel";
import { KeyboardEditionPanel } from "./KeyboardEditionPanel";
import { LinkedDevicesPanel } from "./LinkedDevicesPanel";
import { KeyboardProfilePanel } from "./KeyboardProfilePanel";
import { InboxPanel } from "./InboxPanel";
import { LlmPanel } from "./LlmPanel";
import { LocalDataPanel } from "./LocalDataPanel";
import { MemoryPanel } from "./MemoryPanel";
import { PermissionsPanel } from "./PermissionsPanel";
import { SessionsPanel } from "./SessionsPanel";
import { PetPanel } from "./PetPanel";
import { nativeLocalApiBridge, SettingsPanel, type LocalApiBridge } from "./SettingsPanel";
import { RemapPanel } from "./RemapPanel";
import { ShortcutsPanel } from "./ShortcutsPanel";
import { StatisticsPanel } from "./StatisticsPanel";
import { TitleBar } from "./TitleBar";
import { VocabularyPanel } from "./VocabularyPanel";
import { VoicePanel } from "./VoicePanel";
import remotePicture from "../assets/xiaomi-bluetooth-remote-2-pro.png";

// The main page: a side list of sections, each its own component with its own bridge. Every
// section stays mounted, hidden while another is shown, so each follows its events from the start
// (a voice turn that failed while Account was shown is still there in Voice). A new section joins
// the list here.
export const mainSections = [
  { id: "account", title: "Account" },
  { id: "voice", title: "Voice" },
  { id: "statistics", title: "Statistics" },
  { id: "shortcuts", title: "Shortcuts" },
  { id: "remap", title: "Remap" },
  { id: "keyflows", title: "Keyflows" },
  { id: "llm", title: "Language model" },
  { id: "permissions", title: "Permissions" },
  { id: "sessions", title: "Sessions" },
  { id: "inbox", title: "Inbox" },
  { id: "pet", title: "Pet" },
  { id: "memory", title: "Memory" },
  { id: "apps", title: "Apps" },
  { id: "devices", title: "Devices" },
  { id: "keyboard-edition", title: "Keyboard edition" },
  { id: "linked-devices", title: "Linked devices" },
  { id: "keyboard-profile", title: "Keyboard profile" },
  { id: "settings", title: "Settings" },
  { id: "assistant", title: "Assistant" },
  { id: "agents", title: "Agents" },
  { id: "local-data", title: "Local data" },
] as const;

export type SectionId = (typeof mainSections)[number]["id"];

// The section a navigation request from native code names. The program asks for the application
// integrations ({"page": "settings", "tab": "applications"}, as the agent panel's offer to set up
// an agent's terminal does): on this page they are switched in the Agents section. A place this
// page does not have leaves the shown section as it is.
export function requestedSection(request: unknown): SectionId | null {
  if (!isObject(request)) return null;
  if (request.page === "settings" && request.tab === "applications") return "agents";
  return null;
}

function SideList({ shown, show }: { shown: SectionId; show: (id: SectionId) => void }) {
  const t = useTexts();
  // Up and Down move along the list as well as Tab does.
  const onKey = (e: KeyboardEvent<HTMLElement>) => {
    if (e.key !== "ArrowDown" && e.key !== "ArrowUp") return;
    e.preventDefault();
    const at = mainSections.findIndex((s) => s.id === shown);
    const next = mainSections[(at + (e.key === "ArrowDown" ? 1 : mainSections.length - 1)) % mainSections.length];
    show(next.id);
    document.getElementById(`nav-${next.id}`)?.focus();
  };
  return (
    <nav className="side-list" aria-label={t.sectionsLabel} onKeyDown={onKey}>
      {mainSections.map((s) => (
        <button
          key={s.id}
          id={`nav-${s.id}`}
          type="button"
          name={`nav-${s.id}`}
          aria-current={shown === s.id ? "page" : undefined}
          aria-controls={`section-${s.id}`}
          onClick={() => show(s.id)}
        >
          {t.sections[s.id]}
        </button>
      ))}
    </nav>
  );
}

export function App({
  label,
  initialSection = "account",
  localApi = nativeLocalApiBridge,
  native = nativeSectionBridge,
}: {
  label: string;
  initialSection?: SectionId;
  localApi?: LocalApiBridge;
  native?: SectionBridge;
}) {
  const [shown, show] = useState<SectionId>(initialSection);
  useFollow(
    native,
    {
      "main-navigation-requested": (request) => {
        const target = requestedSection(request);
        if (target !== null) show(target);
      },
    },
    // Without the event the page still works from its side list.
    () => undefined,
    [],
  );
  // The page's language, as the Settings section reads and sets it.
  const [locale, setLocale] = useState<Locale>("en");
  const chooseLocale = (value: unknown) => {
    const next = localeOf(value);
    document.documentElement.lang = next === "zh" ? "zh-CN" : "en";
    setLocale(next);
  };
  const texts = pageTexts[locale];
  setErrorWordsLanguage(texts.damage);
  const part = (id: SectionId) => ({ id: `section-${id}`, className: "section-host", hidden: shown !== id, "data-section": id });
  return (
    <LocaleContext.Provider value={locale}>
    <TextsContext.Provider value={texts}>
      <div className="app" data-window-label={label} data-locale={locale}>
        <TitleBar title="Orvane" />
        <div className="app-main">
          <SideList shown={shown} show={show} />
          <main className="app-body">
            <DamageNotices />
            <div {...part("account")}>
              <img className="remote-picture" src={remotePicture} alt="Remote control" hidden />
              <AccountPanel />
            </div>
            <div {...part("voice")}>
              <VoicePanel onShowAccount={() => show("account")} />
            </div>
            <div {...part("statistics")}>
              <StatisticsPanel />
            </div>
            <div {...part("shortcuts")}>
              <ShortcutsPanel active={shown === "shortcuts"} />
            </div>
            <div {...part("remap")}>
              <RemapPanel />
            </div>
            <div {...part("keyflows")}>
              <KeyflowsPanel />
            </div>
            <div {...part("llm")}>
              <LlmPanel catalog={localApi} />
            </div>
            <div {...part("permissions")}>
              <PermissionsPanel />
            </div>
            <div {...part("sessions")}>
              <SessionsPanel />
            </div>
            <div {...part("inbox")}>
              <InboxPanel active={shown === "inbox"} />
            </div>
            <div {...part("pet")}>
              <PetPanel />
            </div>
            <div {...part("memory")}>
              <MemoryPanel />
              <VocabularyPanel />
            </div>
            <div {...part("apps")}>
              <AppsPanel />
            </div>
            <div {...part("linked-devices")}>
              <LinkedDevicesPanel />
            </div>
            <div {...part("devices")}>
              <DevicesPanel />
            </div>
            <div {...part("keyboard-edition")}>
              <KeyboardEditionPanel active={shown === "keyboard-edition"} />
            </div>
            <div {...part("keyboard-profile")}>
              <KeyboardProfilePanel />
            </div>
            <div {...part("settings")}>
              <SettingsPanel bridge={localApi} onLocale={chooseLocale} />
            </div>
            <div {...part("local-data")}>
              <LocalDataPanel />
            </div>
            <div {...part("assistant")}>
              <AssistantPanel />
            </div>
            <div {...part("agents")}>
              <AgentsPanel active={shown === "agents"} />
            </div>
          </main>
        </div>
      </div>
    </TextsContext.Provider>
    </LocaleContext.Provider>
  );
}

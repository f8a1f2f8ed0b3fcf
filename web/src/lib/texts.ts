import { createContext, useContext } from "react";

// The main page's own words, one table per language. The page speaks the stored interface
// language ("locale": Chinese when it begins with "zh", otherwise English, as the tray does), so
// the page, the tray and the native texts the page shows agree.

export type Locale = "en" | "zh";

export function localeOf(value: unknown): Locale {
  return typeof value === "string" && value.length >= 2 && value.startsWith("zh") ? "zh" : "en";
}

// An English count with its noun in the form the count takes ("1 run", "2 runs").
const counted = (count: number, one: string, more: string) => `${count} ${count === 1 ? one : more}`;

const en = {
  sections: {
    account: "Account",
    voice: "Voice",
    statistics: "Statistics",
    shortcuts: "Shortcuts",
    remap: "Remap",
    keyflows: "Keyflows",
    llm: "Language model",
    permissions: "Permissions",
    sessions: "Sessions",
    inbox: "Inbox",
    pet: "Pet",
    memory: "Memory",
    apps: "Apps",
    devices: "Devices",
    "keyboard-edition": "Keyboard edition",
    "linked-devices": "Linked devices",
    "keyboard-profile": "Keyboard profile",
    settings: "Settings",
    assistant: "Assistant",
    agents: "Agents",
    "local-data": "Local data",
  },
  sectionsLabel: "Sections",
  titleMenu: "Orvane menu",
  quit: "Quit",
  minimize: "Minimize",
  maximize: "Maximize",
  close: "Close",
  settings: {
    heading: "Settings",
    language: "Language",
    theme: "Theme",
    themes: { dark: "Dark", light: "Light", system: "As the system" },
    microphone: "Preferred microphone",
    automaticNow: "Chosen automatically",
    voiceKeyboard: "voice keyboard",
    automatic: "Automatic",
    systemMicrophone: "Microphone to record from",
    notConnected: (name: string) => `${name} (not connected)`,
    lookAgain: "Look again",
    devicesUnlisted: (why: string) => `The system's microphones could not be listed: ${why}`,
    saveMicrophone: "Save microphone",
    monitorSource: (name: string) => `${name} (plays back an output, not a microphone)`,
  },
  account: {
    heading: "Account",
    signedInAs: "Signed in as",
    name: (name: string) => `Name: ${name}`,
    displayName: "Display name",
    saveName: "Save name",
    keepName: "Keep the name",
    changeName: "Change name",
    usage: "Usage",
    // No line breaks inside a figure and its unit (non-breaking spaces).
    usageText: (used: number, limit: number, left: number) =>
      `${used}\u00a0of\u00a0${limit}\u00a0characters used, ${left}\u00a0left`,
    renews: (at: string) => ` (renews ${at})`,
    usageUnreadable: "The usage cannot be read just now.",
    signOut: "Sign out",
    email: "E-mail",
    password: "Password",
    signIn: "Sign in",
    signingIn: "Signing in…",
    createAnAccount: "Create an account",
    signInWithWechat: "Sign in with WeChat",
    yourName: "Name",
    newPassword: "Password (8 characters or more)",
    createAccount: "Create account",
    haveAccount: "I have an account",
    codeSent: (email: string) => `A 6-digit code was sent to ${email}.`,
    code: "Code",
    codePlaceholder: "6-digit code",
    confirm: "Confirm",
    sendNewCode: "Send a new code",
    qrAlt: "WeChat sign-in QR code",
    qrScanned: "Scanned: confirm on the phone.",
    qrExchanging: "Confirmed: signing in…",
    qrScan: "Scan the code with WeChat.",
    qrEnded: "This QR code has ended.",
    showQr: "Show QR code",
    signInWithEmail: "Sign in with e-mail",
    reading: "Reading the account…",
    // What each of the account's codes means to the person at the keyboard.
    codes: {
      INVALID_CREDENTIALS: "The e-mail address or the password is not right.",
      EMAIL_NOT_VERIFIED: "This e-mail address is not confirmed yet: open the link in the message you were sent.",
      AUTH_UNAVAILABLE: "The account service cannot be reached. Check the connection and try again.",
      RATE_LIMITED: "Too many tries in a short time. Wait a minute and try again.",
      SECURE_STORE_UNAVAILABLE:
        "The system keyring did not answer, so the session cannot be kept. Unlock the keyring and try again.",
      INVALID_REGISTRATION_INPUT: "Check the name (2 to 50 characters) and the e-mail address.",
      PASSWORD_TOO_SHORT: "The password needs at least 8 characters.",
      PASSWORD_TOO_LONG: "The password may have at most 128 characters.",
      INVALID_OR_EXPIRED_OTP: "The code is not right or has expired. Ask for a new one.",
      TOO_MANY_OTP_ATTEMPTS: "Too many wrong codes. Ask for a new one.",
      LOGIN_REQUIRED: "Sign in again to do this.",
      INVALID_DISPLAY_NAME: "A name has 2 to 50 characters.",
      WECHAT_UNAVAILABLE: "WeChat sign-in cannot be reached just now. Try again.",
      WECHAT_EXCHANGE_FAILED: "WeChat confirmed, but the sign-in could not be completed. Try again.",
      WECHAT_QR_IMAGE_INVALID: "The QR code could not be loaded. Try again.",
      WECHAT_ATTEMPT_EXPIRED: "This QR code has ended. Show a new one.",
      USAGE_CONTRACT_INVALID:
        "The account service answered with usage figures this version cannot read. An update of Orvane may be needed.",
      USAGE_REQUEST_FAILED: "The account service could not give the usage just now. Try again later.",
      USAGE_TRANSPORT_UNAVAILABLE: "The account service cannot be reached, so the usage is not shown. Check the connection.",
    } as Record<string, string>,
  },
  shortcuts: {
    heading: "Shortcuts",
    triggers: { long_press: "Hold while speaking", short_press: "Press to start, press again to stop" } as Record<string, string>,
    scenarios: {
      dictation: "Dictation",
      translate: "Translation",
      vibe_coding: "Voice coding",
      text_assistant: "Text assistant",
    } as Record<string, string>,
    intoConversation: (provider: string) => ` into the ${provider} conversation`,
    intoField: " into the focused field",
    toConversation: (provider: string) => ` the ${provider} conversation`,
    toField: " the focused field",
    polished: (template: string) => `Voice input polished with the template “${template}”`,
    voiceInput: "Voice input",
    inLanguage: (language: string) => `, in ${language}`,
    bringsUp: "Brings up",
    runsKeyflow: (id: string) => `Runs the keyflow “${id}”`,
    runsAKeyflow: "Runs a keyflow",
    keyflowDeleted: "Runs a keyflow that was deleted: pick another one or remove this shortcut",
    deletedKeyflow: "(deleted keyflow)",
    sendsKey: (key: string) => `Sends the key ${key}`,
    byVoice: (scenario: string) => `${scenario} by voice`,
    askAnything: "Ask anything",
    screenshot: "Takes a screenshot",
    unknownAction: "Unknown action",
    notInstalled: (name: string) => `${name} (not installed)`,
    saved: "Saved.",
    reading: "Reading the shortcuts…",
    none: "No shortcut actions.",
    inApps: (names: string) => ` (in ${names})`,
    notRegistered: (error: string) => `This action is not registered: ${error}`,
    combination: "Combination",
    pressKeys: "Press the new keys… (Escape to stop)",
    noCombination: "none",
    // The shortcut's key is a place on the keyboard; the layout in force prints another character there.
    keyLabelled: (label: string) => `On this keyboard, the key labelled ${label}`,
    changeOf: (what: string) => `Change the combination of ${what}`,
    stop: "Stop",
    change: "Change",
    trigger: "Trigger",
    save: "Save shortcuts",
    undo: "Undo changes",
    keyflow: "Keyflow",
    remove: "Remove",
    addKeyflow: "Run a keyflow on a shortcut",
    add: "Add",
    noKeyflows: "No keyflows to run yet: make one under Keyflows.",
  },
  memory: {
    heading: "Memory",
    switches: {
      enabled: "Use the memory",
      learningEnabled: "Learn from what I say",
      polishEnabled: "Use it when polishing",
    },
    changed: (when: string) => `Switches changed ${when}`,
    holds: "What the memory holds",
    nothing: "Nothing learned yet.",
    forget: "Forget everything",
  },
  inbox: {
    heading: "Voice inbox",
    types: { note: "Note", task: "Task", idea: "Idea", draft: "Draft" } as Record<string, string>,
    title: "Title",
    text: "Text",
    save: "Save",
    loading: "Loading…",
    empty: "The inbox is empty.",
    archived: "Archived",
    archive: "Archive",
    full: "The voice inbox is full (50 items): archive one to make room for a new one.",
  },
  llm: {
    heading: "Language model",
    cloud: "Orvane cloud",
    // A provider's own name in the page's language, where it has one; the catalogue's name else.
    providerNames: {
      volcengine: "Volcano Engine",
      aliyun: "Alibaba Cloud",
      xiaomi: "Xiaomi MiMo",
      local_sherpa: "Local",
      local_kiln: "Local",
    } as Record<string, string>,
    cloudNotice:
      "Polishing and every other chat use go through the Orvane cloud with your signed-in account, using the cloud's default chat model. A provider, address and key entered here are stored, but not used for now.",
    keyRemoved: "The stored key is removed.",
    saved: "Saved.",
    unchanged: "Nothing has changed, so nothing was saved.",
    reading: "Reading the configuration…",
    provider: "Provider",
    model: "Model",
    baseAddress: "Base address",
    apiKey: "API key",
    storedKeyPlaceholder: (mask: string) => `${mask} (stored; type to replace)`,
    noKeyPlaceholder: "No key stored",
    keyStored: (mask: string) => `A key is stored: ${mask}`,
    noKey: "No key is stored.",
    save: "Save",
    removeKey: "Remove the stored key",
    tryHeading: "Try it",
    tryText: "Text",
    ask: "Ask the model",
    template: "Polish template",
    templates: {
      voice_input_cleanup: "Dictation cleanup",
      translate: "Translate",
      vibe_coding: "Vibe Coding",
      professional: "Formal text",
      casual: "Chat message",
    } as Record<string, string>,
    polish: "Polish",
    // While the polish run streams its answer, as it shows on the Voice surface.
    polishing: "Polishing…",
  },
  assistant: {
    heading: "Assistant",
    activity: {
      "webSearch:started": "Searching the web…",
      "webSearch:completed": "Web search done.",
      "webSearch:unavailable": "Web search is unavailable.",
      "flashNote:started": "Saving to the voice inbox…",
      "flashNote:completed": "Saved to the voice inbox.",
      "flashNote:unavailable": "The note could not be saved.",
    } as Record<string, string>,
    you: "You",
    assistant: "Assistant",
    answering: "Answering…",
    // A turn not sent from this section: a question asked by voice (the ask-anything shortcut) or
    // through the local API, followed to its end.
    elsewhere: "Asked elsewhere",
    elsewhereStates: {
      voice: { running: "A question asked by voice is being answered…", answered: "Answered by voice:", failed: "A question asked by voice got no answer:" },
      other: { running: "A question asked elsewhere is being answered…", answered: "Answered elsewhere:", failed: "A question asked elsewhere got no answer:" },
    },
    message: "Message",
    placeholder: "Ask, search, or say “save this idea: …”",
    send: "Send",
  },
  agents: {
    heading: "Coding agents",
    hookReview: "Codex will ask you to review these hooks the next time it starts; they run once you trust them.",
    commandLine: "Command line:",
    installed: (version: string | null) => (version ? `Installed (${version})` : "Installed"),
    notFound: "Not found",
    terminals: "Terminal integrations",
    quota: "Quota",
    reasons: {
      not_installed: "Not found on this computer.",
      snapshot_missing: "No quota: Claude Code's status line has reported none so far.",
      unsupported_authentication: "This sign-in shows no quota.",
      probe_failed: "The quota could not be read.",
    } as Record<string, string>,
    quotaMessages: {
      "quota unavailable: no account is signed in; the model provider Codex uses reports no quota":
        "No account is signed in: the model provider Codex uses reports no quota.",
      "quota unavailable: no Codex account is signed in; sign in to Codex to see its quota":
        "No Codex account is signed in: sign in to Codex (codex login) to see its quota.",
    } as Record<string, string>,
    left: (percent: number) => `${percent}% left`,
    off: "Off",
    refreshQuota: "Refresh quota",
    refreshSessions: "Refresh sessions",
    noSessions: "No sessions.",
    // A session's state as its hooks last reported it (else as the agent's store has it);
    // "active" is a live session of which neither told a state yet.
    phases: {
      idle: "Idle",
      resuming: "Resuming",
      processing: "Working",
      thinking: "Thinking",
      waiting_approval: "Waiting for approval",
      waiting_input: "Waiting for your answer",
      ended: "Ended",
      active: "Running",
    } as Record<string, string>,
    // In place of "Waiting for approval": its agent asks in its own terminal now (the request was
    // sent there, or not answered in time), and nothing of it waits in the pet.
    waitingInTerminal: "Waiting for your answer in its terminal",
    // Beside a state: the session has not ended (its agent may be idle in it).
    live: "session open",
    // Who said a message of a session's conversation; the agent's own answers go by its name.
    roles: { user: "You" } as Record<string, string>,
    said: (who: string) => `${who}:`,
    reply: "Reply",
    send: "Send",
    replySent: "Reply sent.",
  },
  statistics: {
    heading: "Statistics",
    today: "Today",
    inAll: "In all",
    polished: "Polished",
    figures: (sessions: number, words: number, seconds: number) =>
      `${counted(sessions, "session", "sessions")}, ${counted(words, "word", "words")}, ${seconds} s`,
    polishFigures: (runs: number, templates: number, characters: number, seconds: number) =>
      `${counted(runs, "run", "runs")} with ${counted(templates, "template", "templates")}, ${counted(characters, "character", "characters")}, ${seconds} s`,
    chart: "Words a day",
    dayWords: (date: string, words: number) => `${date}: ${counted(words, "word", "words")}`,
  },
  permissions: {
    heading: "Permissions",
    kinds: { accessibility: "Accessibility", microphone: "Microphone", screen_recording: "Screen recording" },
    states: {
      granted: "Allowed",
      not_required: "Not needed on this system",
      not_determined: "Not asked yet",
      denied: "Denied",
      restricted: "Restricted by the system",
      unsupported: "Not supported on this system",
    } as Record<string, string>,
    reading: "Reading the permissions…",
    askFor: (kind: string) => `Ask for ${kind.toLowerCase()}`,
    openSettings: (kind: string) => `Open the ${kind.toLowerCase()} settings`,
    checkAgain: "Check again",
  },
  sessions: {
    heading: "Sessions",
    broughtForward: (how: string) => `Brought forward (${how}).`,
    switchOnFirst: (name: string) => `Switch on the ${name} integration first.`,
    terminal: "terminal",
    unreachable: "This session cannot be reached.",
    replySent: "Reply sent.",
    agent: "Agent",
    sessionId: "Session id",
    locate: "Where is it?",
    bringForward: "Bring forward",
    noTerminal: "No terminal is known for this session.",
    reply: "Reply",
    sendReply: "Send reply",
  },
  voice: {
    heading: "Voice",
    engine: "Voice engine",
    // The speech recognition model the program uses now ("active-models-changed").
    speechModel: "Speech model",
    noSpeechModel: "None chosen",
    engineStates: { unknown: "Not started yet", loading: "Starting…", ready: "Ready", error: "Failed to start" },
    readiness: {
      ready: "Ready",
      "signed-out": "Signed out: a turn needs a signed-in account",
      "last-turn-failed": "Ready, but the last turn failed (below)",
    },
    phases: {
      idle: "No voice turn yet. Hold the voice shortcut and speak.",
      starting: "Starting…",
      recording: "Listening",
      processing: "Working on the text…",
      waiting: "The result waits on the floater: Insert, Copy or Dismiss",
      done: "Done",
      error: "The turn failed",
      "no-result": "No result: nothing was recognised.",
      undelivered: "Not typed into the window",
      answering: "The assistant is answering your question on the floater…",
      answered: "Answered on the floater",
      saved: "Saved to the voice inbox",
      "nothing-asked": "Nothing usable was said, so nothing was asked.",
      "ask-failed": "The question was not answered",
    },
    // The head of a turn whose window fetched the text and showed no sign of it.
    maybeUndelivered: "May not have been typed into the window",
    reading: "Reading…",
    start: "Start",
    retry: "Retry",
    launcherLabel: "Start by button",
    launchers: {
      voice_input: "Dictate",
      translate: "Translate",
      smart_assistant: "Ask the assistant",
      ask_codex: "Ask Codex",
      ask_claude: "Ask Claude Code",
    },
    stop: "Stop",
    stopWithShortcut: "This turn was started by a shortcut: end it with that shortcut.",
    tapTaken: "That tap went to the voice turn already running.",
    shortcutNote:
      "The voice shortcut types the text and presses Enter, so a dictation into a terminal runs as a command. A polished result waits on the floater until you insert, copy or dismiss it.",
    turnHeading: "Voice turn",
    level: "Microphone level",
    delivered: (n: number) => `Delivered ${n} characters.`,
    notDelivered: (n: number) => `Finished with ${n} characters, not delivered.`,
    // Where the text of a turn that was not typed into the window is.
    undeliveredWhere: (copied: boolean): string =>
      copied ? "The text is on the clipboard and on the floater." : "The text waits on the floater: copy it from there.",
    turnFailed: "The voice turn failed.",
    // The head of a press whose shortcut runs a keyflow that is no longer in the library.
    keyflowDeleted: "The keyflow this shortcut runs was deleted",
    needsAccount: "Voice input needs a signed-in account.",
    signIn: "Sign in under Account",
  },
  damage: {
    heading: "Some of your data could not be read",
    folderHeading: "Orvane cannot save in its folder",
    settingsMovedAside: (keptAs: string, folder: string) =>
      `settings.json could not be read, so Orvane started with its default settings (shortcuts, language model, theme, inbox and agent switches). The damaged file is kept as ${keptAs} in ${folder}.`,
    settingsMovedAsideDo: "Set again what you need here; you can copy values out of the kept file, then delete it.",
    settingsUnreadable: (folder: string) =>
      `settings.json in ${folder} could not be read, so Orvane runs on its default settings (shortcuts, language model, theme, inbox and agent switches).`,
    settingsUnreadableDo:
      "The file is kept as it is until you save a setting here; then it is moved aside under a name of its own and a new one is started.",
    databaseUnavailable: (file: string, folder: string) =>
      `The database ${file} in ${folder} cannot be opened, so history, statistics, memory and the assistant's conversations are not available.`,
    databaseUnavailableDo:
      "Quit Orvane and move the file (with its -wal and -shm files) out of that folder to keep it, or remove it under Local data; Orvane starts a new one.",
    folderNotWritable: (folder: string) =>
      `The folder ${folder} cannot be written, so Orvane cannot keep its database there: history, statistics, memory and the assistant's conversations are not available.`,
    folderNotWritableDo: "Make the folder writable for your user (or free space on its disk), then restart Orvane.",
    configFolderNotWritable: (folder: string) =>
      `The folder ${folder} cannot be written: no setting can be saved, and history, statistics, memory and the assistant's conversations cannot be kept.`,
    configFolderNotWritableDo:
      "Check the folder's permissions for your user, and whether its disk is full or mounted read-only; then restart Orvane. The files in it are not damaged.",
    saveRefused: (folder: string) => `Not saved: the folder ${folder} cannot be written (see the notice above).`,
    reason: "Reason",
  },
  remap: {
    heading: "Remap",
    phases: { inactive: "Off", starting: "Starting…", active: "Active", error: "Failed", unsupported: "Not available here" } as Record<string, string>,
    rule: (n: number) => `Rule ${n}`,
    key: "Key",
    sends: "Sends",
    macro: "Macro",
    on: "On",
    remove: "Remove",
    addRule: "Add rule",
    save: "Save",
  },
  keyflows: {
    heading: "Keyflows",
    steps: (count: number) => `${count} ${count === 1 ? "step" : "steps"}`,
    edit: "Edit",
    delete: "Delete",
    newKeyflow: "New keyflow",
    editKeyflow: "Edit keyflow",
    name: "Name",
    description: "Description",
    stepsLabel: "Steps (a JSON list)",
    create: "Create",
    save: "Save",
    check: "Check",
    cancel: "Cancel",
    notAList: "The steps are not a JSON list.",
    wakeApp: "Add a step that wakes an application",
    valid: "The keyflow is valid.",
    deleteAsk: (name: string) => `Delete the keyflow “${name}”?`,
    // The shortcuts that run the keyflow asked about: how many, and their keys as a list ("A, B").
    runBy: (count: number, keys: string) =>
      count === 1
        ? `The shortcut ${keys} runs it, and will run nothing once it is deleted.`
        : `The shortcuts ${keys} run it, and will run nothing once it is deleted.`,
    noKeys: "without keys",
    // Each built-in keyflow's own (Chinese) name, and its name on this page.
    builtInNames: {
      "Codex 截图给 Agent": "Codex: screenshot to the agent",
      "Codex 切换项目": "Codex: switch project",
      "Codex 第一个项目": "Codex: first project",
      "Codex 切换终端": "Codex: toggle terminal",
      "Codex 继续会话 /resume": "Codex: resume a session /resume",
      "Codex 分叉会话 /fork": "Codex: fork a session /fork",
      "Figma 多重编辑": "Figma: multi-edit",
      "Framer 发布流程": "Framer: publish",
      "Notion To-do Block": "Notion To-do Block",
      "AI 状态 /status": "AI: status /status",
      "AI 目标 /goal": "AI: goal /goal",
      "Codex 计划 /plan": "Codex: plan /plan",
      "AI Review /review": "AI Review /review",
      "AI Compact /compact": "AI Compact /compact",
      "AI 权限 /permissions": "AI: permissions /permissions",
    } as Record<string, string>,
  },
  pet: {
    heading: "Pet",
    corners: { top_left: "Top left", top_right: "Top right", bottom_left: "Bottom left", bottom_right: "Bottom right" } as Record<string, string>,
    noMonitor: "The pet cannot be shown on this display.",
    monitor: "Monitor",
    primary: " (primary)",
    packs: "Sprite-sheet packs",
    noPacks: "No packs in the pet folder yet.",
    builtIn: "Built-in pet",
    show: "Show",
    placed: (corner: string, monitor: string) => `Placed: ${corner} of ${monitor}`,
    configUnread: "The pet's configuration could not be read.",
  },
  apps: {
    heading: "Apps",
    find: "Find",
    reload: "Reload",
    none: "No applications were found on this desktop.",
    notInstalled: "not installed",
  },
  devices: {
    heading: "Voice keyboard",
    keyModes: { keymap: "Keys send key presses", control_pad: "Control pad (activate, confirm, cancel)" } as Record<string, string>,
    lightingModes: { static: "Static colour", blink: "Blink", off: "Off", pet_state: "Follow the pet" } as Record<string, string>,
    binding: (key: string, shown: string) => `Key ${key}: ${shown}`,
    use: "Use the voice keyboard",
    keyboard: "Keyboard",
    product: (name: string) => `Settings of the ${name} voice keyboard`,
    noneChosen: "none chosen",
    model: "Model",
    keys: "Keys",
    lighting: "Saved lighting",
    brightness: "Brightness",
    colour: "Colour",
    save: "Save",
    saved: "Saved.",
    brightnessRange: "Brightness is a whole number from 0 to 255.",
    firmware: {
      heading: "Firmware",
      about: "Updates the RX83154 voice keyboard, connected by USB, to the latest published firmware.",
      check: "Check for firmware",
      checking: "Downloading and checking the latest image…",
      version: "Version",
      size: "Size",
      bytes: (size: number) => `${size} bytes`,
      source: "Source",
      keyboard: "Keyboard",
      update: (version: string) => `Update to ${version}…`,
      confirmLabel: "Confirm the firmware",
      confirmBefore: (version: string) => `Write firmware ${version} with SHA-256 `,
      confirmAfter: " to the keyboard? Keep it connected until the update is complete.",
      confirm: "Confirm and update",
      cancel: "Cancel",
      progress: "Firmware update progress",
      stepsLabel: "Firmware update steps",
      updated: (from: string, to: string) => `Updated from ${from} to ${to}.`,
      phases: {
        downloading: "Downloading",
        validating: "Checking the image",
        matching_device: "Looking for the keyboard",
        device_matched: "Keyboard found",
        entering_bootloader: "Restarting into the bootloader",
        bootloader_connected: "Bootloader connected",
        checking_version: "Checking the version",
        erasing: "Erasing",
        transferring: "Transferring",
        verifying: "Verifying",
        rebooting: "Rebooting",
        complete: "Complete",
      } as Record<string, string>,
    },
    keyboards: {
      heading: "Keyboards",
      find: "Find keyboards",
      preparing: "Preparing the keyboard's microphone…",
      none: "No keyboard is connected.",
      open: "Keymap and lighting",
      keymap: "Keymap",
      writeKeymap: "Write keymap",
      keymapWritten: "The keymap was written to the keyboard.",
      key: (index: number) => `Key ${index}`,
      lighting: "The keyboard's lighting now",
      lightingState: (effect: string, brightness: number, colour: string) => `${effect}, brightness ${brightness}, colour ${colour}`,
      // The keyboard's effects by the names it gives them; one it names otherwise by its number.
      effects: {
        wave: "Wave", cloud: "Cloud", neon: "Neon", swirl: "Swirl", bloom: "Bloom", fly: "Fly", rain: "Rain",
        travel: "Travel", spectrum: "Spectrum", breath: "Breathing", steady: "Steady", ripple: "Ripple", tap: "Tap",
        single: "Single key", spread: "Spread", scan: "Scan", gradient: "Gradient", custom: "Custom", off: "Off",
      } as Record<string, string>,
      effectNumber: (effect: number) => `effect ${effect}`,
      effect: "Effect",
      setEffect: "Set effect",
      effectSet: (name: string) => `The keyboard now shows ${name}.`,
      backlight: "Backlight",
      // The keyboard's refusals the page says in its own words.
      refusals: {
        "Backlight off is not supported by this keyboard; nothing was changed":
          "This keyboard cannot switch its backlight off; nothing was changed",
      } as Record<string, string>,
    },
  },
  linkedDevices: {
    heading: "Linked devices",
    phases: { disabled: "Not linked", starting: "Starting…", active: "Active", error: "Failed" } as Record<string, string>,
    keyNames: {
      voice: "Voice", back: "Back", tv: "TV", power: "Power", select: "Select", up: "Up", down: "Down", left: "Left",
      right: "Right", home: "Home", menu: "Menu", "volume-up": "Volume up", "volume-down": "Volume down", mute: "Mute",
      "play-pause": "Play/pause", f5: "F5",
    } as Record<string, string>,
    find: "Find devices",
    looking: "Looking for devices…",
    none: "No device found.",
    devices: "Devices",
    vendorId: "Vendor id",
    productId: "Product id",
    key: "Key",
    action: "Action",
    link: "Link",
    unlink: "Unlink",
    badIds: "Vendor and product ids are four hex digits.",
    chooseAction: "Choose a shortcut action.",
  },
  keyboardEdition: {
    heading: "Keyboard edition",
    kinds: {
      unassigned: "Unassigned",
      send_key: "Send shortcut",
      software_remap: "Remap to",
      software_macro: "Macro",
      keyflow: "Keyflow",
    } as Record<string, string>,
    agentKey: (n: number) => `Agent key ${n}`,
    actionKey: (n: number) => `Key ${n}`,
    noKeyflows: "No keyflows yet: make one under Keyflows",
    // A key whose keyflow is no longer in the library.
    keyflowDeleted: "Runs a keyflow that was deleted: pick another one or unassign this key",
    deletedKeyflow: "(deleted keyflow)",
    save: "Save",
    saved: "Saved.",
  },
  keyboardProfile: {
    heading: "Keyboard profile",
    keys: ["Key 1 (F20)", "Key 2 (F19)", "Key 3 (F18)"],
    kinds: {
      dictation: "Dictate",
      translate: "Translate",
      text_assistant: "Text assistant",
      select_agent: "Select an agent",
      send_key: "Send a key",
      keyflow: "Run a keyflow",
      screenshot: "Screenshot question",
      other: "As stored",
    } as Record<string, string>,
    textLabels: { translate: "Language", select_agent: "Session id", send_key: "Shortcut", keyflow: "Keyflow id" } as Record<string, string>,
    save: "Save",
    saved: " Saved",
    focusedInput: "The focused input",
    applyShortcuts: "Register the keys' shortcuts again",
    shortcutsApplied: "Shortcuts registered.",
    writeKeymap: "Write the keys to the keyboard",
    keymapWritten: (n: number) => `Written: ${n} keys on the keyboard.`,
    noKeyboard: "No keyboard is selected under Devices.",
  },
  localData: {
    heading: "Local data",
    about: "Removes what Orvane keeps on this computer, as if it had just been installed.",
    clear: "Clear local data…",
    confirmLabel: "Clear local data",
    what: "This removes the settings, the shortcuts, the local database with the voice history, the language-model keys, the pet's files and the device connections on this computer. Your account stays signed in.",
    remove: "Remove local data",
    cancel: "Cancel",
    removing: "Removing…",
    cleared: "Local data is cleared.",
    lists: {
      filesRemoved: "Files removed",
      directoriesRemoved: "Folders removed",
      tablesCleared: "Tables cleared",
      settingsKeysCleared: "Settings cleared",
    } as Record<string, string>,
    nothing: "There was nothing to remove.",
  },
  vocabulary: {
    heading: "Vocabulary",
    about: "Terms the speech recognition listens for from the next dictation on.",
    terms: "Terms",
    term: "Term",
    weight: "Weight",
    weightPlaceholder: "weight",
    remove: "Remove",
    empty: "No terms yet.",
    add: "Add a term",
    save: "Save the vocabulary",
  },
  // A result waiting on the floater for the user's choice.
  pendingResult: {
    insert: "Insert",
    copy: "Copy",
    dismiss: "Dismiss",
    keysHint: "Enter inserts · Esc dismisses",
    keysGivenBackHint: (insert: string) => `Click ${insert} to insert it · Enter and Esc type in your window again`,
    // A result bound for a coding agent's session: where it goes, and what its keys do with it.
    toAgent: (agent: string, project: string) => (project ? `To ${agent} · ${project}` : `To ${agent}`),
    agentKeysHint: (agent: string) => `Enter or a tap sends it to ${agent} · Esc dismisses`,
    // While a hold of its shortcut edits it by voice, and once the spoken instruction changed it.
    editPrompt: "Say how to change this text",
    revising: "Revising…",
    revised: "Revised as you said",
    // A delivery that did not type the text into the window: where the text is instead.
    notTyped: (copied: boolean): string =>
      copied ? "Not typed into the window: the text is on the clipboard" : "Not typed into the window: copy the text from here",
    // The window took the text and showed no sign of it: it may be there, or not.
    maybeNotTyped: (copied: boolean): string =>
      copied
        ? "May not have been typed into the window: the text is on the clipboard"
        : "May not have been typed into the window: copy the text from here",
  },
  // The pet's own words: the floater while it listens, the agent panel's head and the collapsed pet.
  companion: {
    listening: "Listening…",
    agents: "Agents",
    close: "Close",
    pet: "Pet",
    waiting: (count: number) => `${count} waiting for you`,
    copied: "Copied",
    nothingToCopy: "Nothing to copy",
    continueByVoice: "Hold the Voice coding shortcut to answer by voice",
    // The same where the shortcut starts on a press and ends on the next.
    pressToContinue: "Press the Voice coding shortcut to answer by voice, and press it again when you are done",
    // With several sessions in the feed: which one a hold answers.
    continueByVoiceTo: (agent: string, project: string) =>
      project ? `Hold the Voice coding shortcut to answer ${agent} in ${project} by voice` : `Hold the Voice coding shortcut to answer ${agent} by voice`,
    pressToContinueTo: (agent: string, project: string) =>
      project ? `Press the Voice coding shortcut to answer ${agent} in ${project} by voice` : `Press the Voice coding shortcut to answer ${agent} by voice`,
    continuationLapsed: "A hold of the Voice coding shortcut now dictates into the focused window, not to this agent",
    continuationLapsedPress: "A press of the Voice coding shortcut now dictates into the focused window, not to this agent",
    continuationNoShortcut: "No shortcut answers this agent by voice now: set a Voice coding shortcut in Shortcuts",
    // A hold the agent panel took, from its start: the agent it answers.
    answering: (agent: string, project: string) => (project ? `Answering ${agent} in ${project}…` : `Answering ${agent}…`),
    setupRequired: "This agent's integration needs setting up",
    // The terminal integration the agent's session is reached through was switched off.
    integrationOff: (name: string) => `${name} is switched off: a hold of the Voice coding shortcut records nothing for this agent`,
    integrationOffPress: (name: string) => `${name} is switched off: a press of the Voice coding shortcut records nothing for this agent`,
    openIntegrations: "Open integration settings",
    // A keyflow a shortcut runs, on the floater; one without a name is called this.
    keyflow: "Keyflow",
    keyflowRunning: (name: string) => `Running ${name}`,
    stop: "Stop",
    stopping: "Stopping…",
    alreadyFinished: "Already finished",
    // An ask-anything question on the floater: the question heard, then what became of it.
    ask: {
      answering: "Answering…",
      saved: "Saved to the voice inbox",
      nothingAsked: "Nothing usable was said, so nothing was asked",
      profileUpdated: "Your personalization profile was updated",
    },
  },
  // The pet's agent panel: a request an agent waits on with the user's choices, and the feed's lines.
  waitingEntry: {
    inProject: (agent: string, project: string) => `${agent} in ${project}`,
    tools: {
      Read: "Read a file",
      Write: "Write a file",
      Edit: "Edit a file",
      MultiEdit: "Edit a file",
      NotebookEdit: "Edit a notebook",
      Bash: "Run a command",
      Glob: "Find files",
      Grep: "Search in files",
      LS: "List a folder",
      WebFetch: "Fetch a web page",
      WebSearch: "Search the web",
      Task: "Start a helper agent",
      AskUserQuestion: "Asks you a question",
      ExitPlanMode: "Start on its plan",
      exec_command: "Run a command",
      shell: "Run a command",
      local_shell: "Run a command",
      apply_patch: "Change files",
    } as Record<string, string>,
    mcpTool: (tool: string, server: string) => `Use ${tool} of ${server}`,
    anyTool: (tool: string) => `Use ${tool}`,
    outside: "outside the project",
    reason: (why: string) => `Reason: ${why}`,
    allow: "Allow",
    deny: "Deny",
    ask: "Ask in terminal",
    allowAlways: "Always allow",
    answerPlaceholder: "Your answer",
    send: "Send",
    // A request's line once it left the waiting ones, by the status the program gave it.
    statuses: { resolved: "Answered", failed: "Not allowed" } as Record<string, string>,
    // A request's line by how the program says it ended: the user's decision, or why there was
    // none. The bridge waits 2 minutes for a decision; then the agent asks in its own terminal.
    endings: {
      allowed: "Answered",
      denied: "Not allowed",
      asked_in_terminal: "Asked in the terminal",
      expired: "Not answered within 2 minutes: asked in the terminal now",
      withdrawn: "Ended: the agent stopped waiting before a decision",
      handed_back: "Handed back: the agent asks in its own terminal",
      answered_in_terminal: "Answered in the terminal",
      agent_gone: "Ended: the agent is no longer running",
      declined_no_terminal: "Declined: the agent has no terminal to ask in",
    } as Record<string, string>,
    // A session the program knows by no folder, named by the head of its id.
    session: (head: string) => `Session ${head}`,
    // Who a line of the feed is from; a helper agent's task is the words its agent gave it.
    you: "You",
    assistant: "Assistant",
    helperTask: "Helper agent's task",
    nothingYet: "Nothing from the agents yet.",
  },
};

export type PageTexts = typeof en;

// The kinds of voice failure the program's texts name, each found by the words the native text
// carries. The list is read in order and the most particular kind comes first: a final text that
// did not come in time is reported as a connection error too, and a kept turn's text carries the
// failure it survived.
export type VoiceFailureKind =
  | "answerCut"
  | "resultWaits"
  | "answerComing"
  | "agentSetupRequired"
  | "revisionFailed"
  | "signedOut"
  | "polishFailed"
  | "droppedWordsKept"
  | "noFinalWordsKept"
  | "cancelledWordsKept"
  | "endedWordsKept"
  | "serviceError"
  | "noFinal"
  | "dropped"
  | "refused"
  | "keyflowMissing";
const voiceFailureMarks: [VoiceFailureKind, string[]][] = [
  // Not a failure of a turn: a start refused because a result still waits for the user.
  ["resultWaits", ["Nothing was recorded: a result waits"]],
  // Nor this: a start refused because the answer to an ask-anything question is still coming.
  ["answerComing", ["Nothing was recorded: the answer to your question"]],
  // A press meant to answer the agent panel's session, whose terminal integration is off.
  ["agentSetupRequired", ["Nothing was recorded: this agent's terminal integration needs setting up"]],
  // A polish or a revision whose answer the model cut at its length limit: never put in.
  ["answerCut", ["The model's answer was cut at its length limit"]],
  // A spoken instruction that could not revise the waiting text, whatever the reason after it.
  ["revisionFailed", ["The revision failed; the earlier text still waits"]],
  ["signedOut", ["请先登录后再使用语音输入", "Sign in to dictate"]],
  ["polishFailed", ["Polishing failed", "Polish failed"]],
  ["droppedWordsKept", ["The connection to the speech service was lost; the words heard so far are kept"]],
  ["noFinalWordsKept", ["No final text came in time; the words heard so far are kept"]],
  // A turn the user cancelled (a hold of its toggled shortcut, or Escape) after words were heard.
  ["cancelledWordsKept", ["Cancelled; the words heard so far are kept"]],
  // The service ended the recognition with an error of its own (busy, a refused request).
  ["endedWordsKept", ["Recognition ended early; the words heard so far are kept"]],
  // The same with nothing heard before it: the service's own error frame.
  ["serviceError", ["protocol error: ASR error: code="]],
  ["noFinal", ["no final result"]],
  ["dropped", ["connection lost", "WebSocket read: end of stream"]],
  ["refused", ["Connection refused", "cannot be reached", "connection error"]],
  // A shortcut's or a key's keyflow that is no longer in the library.
  ["keyflowMissing", ["Keyflow not found"]],
];
export function voiceFailureKind(text: string): VoiceFailureKind | null {
  for (const [kind, marks] of voiceFailureMarks) if (marks.some((m) => text.includes(m))) return kind;
  return null;
}

// The floater's lead sentence for each kind, short enough for its panel.
const floaterLeads: Record<Locale, Record<VoiceFailureKind, string>> = {
  en: {
    answerCut: "The model's answer was cut off; your own text is kept",
    resultWaits: "Nothing was recorded: insert, copy or dismiss the waiting text first",
    answerComing: "Nothing was recorded: the answer to your question is still coming",
    agentSetupRequired: "Nothing was recorded: the Voice coding shortcut answers this agent once its terminal integration is set up",
    revisionFailed: "The revision failed; the earlier text still waits",
    signedOut: "Sign in to dictate",
    polishFailed: "Polishing failed; the plain text is kept",
    droppedWordsKept: "The connection to the speech service was lost; the words heard so far are kept",
    noFinalWordsKept: "No text came back in time; the words heard so far are kept",
    cancelledWordsKept: "Cancelled; the words heard so far are kept",
    endedWordsKept: "Recognition ended early; the words heard so far are kept",
    serviceError: "The speech service ended the recognition with an error",
    noFinal: "No text came back in time",
    dropped: "The connection to the speech service was lost",
    refused: "The speech service cannot be reached",
    keyflowMissing: "The keyflow this key runs was deleted",
  },
  zh: {
    answerCut: "模型的回答被截断，已保留你的原文",
    resultWaits: "未录音：请先插入、复制或关闭等待中的文字",
    answerComing: "未录音：上一个问题的回答还没有出来",
    agentSetupRequired: "未录音：设置好此代理的终端集成后，才能用语音编程快捷键回复它",
    revisionFailed: "修改失败，原来的文字仍在等待",
    signedOut: "请先登录再听写",
    polishFailed: "润色失败，已保留原文",
    droppedWordsKept: "与语音识别服务的连接已断开，已保留识别到的文字",
    noFinalWordsKept: "未及时收到识别文字，已保留识别到的文字",
    cancelledWordsKept: "已取消，已保留识别到的文字",
    endedWordsKept: "语音识别提前结束，已保留识别到的文字",
    serviceError: "语音识别服务出错，识别已结束",
    noFinal: "未及时收到识别文字",
    dropped: "与语音识别服务的连接已断开",
    refused: "无法连接语音识别服务",
    keyflowMissing: "此按键运行的按键流程已被删除",
  },
};
// Why a spoken revision failed, where the page has words for the reason in both languages: the
// program gives it in one language only, and a reader of the other would not learn why.
const revisionReasons: [string[], Record<Locale, { lead: string; section: string }>][] = [
  [
    ["请先登录后再使用智能助手", "请先登录后再使用语音输入"],
    {
      en: {
        lead: "The revision failed; the earlier text still waits: sign in to use the assistant",
        section:
          "Revising the waiting text by voice failed: sign in to use the assistant. The earlier text still waits on the floater for you to insert, copy or dismiss.",
      },
      zh: {
        lead: "修改失败，原来的文字仍在等待：请先登录后再使用智能助手",
        section: "语音修改失败：请先登录后再使用智能助手。原来的文字仍在浮窗中等待插入、复制或关闭。",
      },
    },
  ],
];
function revisionReason(text: string, locale: Locale): { lead: string; section: string } | null {
  if (voiceFailureKind(text) !== "revisionFailed") return null;
  for (const [marks, words] of revisionReasons) if (marks.some((m) => text.includes(m))) return words[locale];
  return null;
}

// A model that declined gives its own reason; the program writes it after these words. The reason
// is the model's, in whatever language it wrote, so the page shows it as it came after its lead.
const modelDeclinedMark = "The model declined: ";
function modelsOwnWords(text: string): string | null {
  const at = text.indexOf(modelDeclinedMark);
  if (at < 0) return null;
  const words = text.slice(at + modelDeclinedMark.length).trim();
  return words === "" ? null : words;
}
const modelSaid: Record<Locale, (lead: string, words: string) => string> = {
  en: (lead, words) => `${lead}. The model said: “${words}”`,
  zh: (lead, words) => `${lead}。模型回复：“${words}”`,
};
function withModelsWords(said: string, text: string, locale: Locale): string {
  const words = modelsOwnWords(text);
  return words === null ? said : modelSaid[locale](said.replace(/[.。]$/, ""), words);
}

export function floaterLead(text: string, locale: Locale): string | null {
  const kind = voiceFailureKind(text);
  if (kind === null) return null;
  const reason = revisionReason(text, locale);
  if (reason !== null) return reason.lead;
  if (kind === "polishFailed" || kind === "revisionFailed") {
    const words = modelsOwnWords(text);
    if (words !== null) return modelSaid[locale](floaterLeads[locale][kind], words);
  }
  const lead = floaterLeads[locale][kind];
  // The program names the integration to set up in brackets at the end; the lead names it too.
  const integration = kind === "agentSetupRequired" ? /\(([^()]+)\)\s*$/.exec(text)?.[1] : undefined;
  return integration ? `${lead} (${integration})` : lead;
}

// Why an ask-anything question got no answer, in the page's words: the program passes on the
// assistant's and the chat service's own texts (a status line with the service's JSON body, an
// internal label), which are no reading for the user. Read in order; the first that matches wins.
type AskFailureKind =
  | "signIn"
  | "notReady"
  | "serviceBusy"
  | "serviceDown"
  | "serviceRefused"
  | "unreachable"
  | "noAnswer"
  | "busy"
  | "learningOff"
  | "emptyChange"
  | "failed";
const askFailureMarks: [AskFailureKind, RegExp][] = [
  ["signIn", /请先登录后再使用智能助手|login is required|LLM API error 40[13]\b/i],
  ["notReady", /is not ready yet|LLM state is not available|model is not selected/i],
  ["serviceBusy", /LLM API error 429\b/],
  ["serviceDown", /LLM API error 5\d\d\b/],
  ["serviceRefused", /LLM API error 4\d\d\b/],
  ["unreachable", /timed out|timeout|connection refused|connection error|could not connect|failed to start LLM request/i],
  ["noAnswer", /智能助理暂时未能完成这次请求|returned an empty response|without producing a final response/],
  ["busy", /session is busy/],
  ["learningOff", /个性化学习已关闭/],
  ["emptyChange", /个性化更新没有有效内容/],
];
const askFailureLeads: Record<Locale, Record<AskFailureKind, string>> = {
  en: {
    signIn: "Sign in to ask the assistant",
    notReady: "The assistant is not ready yet: choose a chat model under Language model",
    serviceBusy: "The chat service is busy: ask again in a moment",
    serviceDown: "The chat service is unavailable right now: ask again in a moment",
    serviceRefused: "The chat service refused the question",
    unreachable: "The chat service cannot be reached: ask again in a moment",
    noAnswer: "The assistant could not finish this answer: ask again",
    busy: "The assistant is still answering another question",
    learningOff: "Personalization learning is off: your profile was not changed",
    emptyChange: "Nothing in that profile change could be used: your profile was not changed",
    failed: "The assistant could not answer: ask again",
  },
  zh: {
    signIn: "请先登录后再使用智能助手",
    notReady: "智能助手尚未就绪：请在“语言模型”中选择聊天模型",
    serviceBusy: "聊天服务繁忙，请稍后再问",
    serviceDown: "聊天服务暂时不可用，请稍后再问",
    serviceRefused: "聊天服务拒绝了这个问题",
    unreachable: "无法连接聊天服务，请稍后再问",
    noAnswer: "智能助手暂时未能完成这次回答，请重试",
    busy: "智能助手还在回答另一个问题",
    learningOff: "个性化学习已关闭，画像未更改",
    emptyChange: "这次画像更新没有可用的内容，画像未更改",
    failed: "智能助手未能回答，请重试",
  },
};
// The floater's words for an ask-anything failure: a speech failure as a dictation's is told, any
// other in the assistant's words. The program's own text stands below only for a failure the page
// has no words of its own for, and only where it is in the page's language: never a service's
// status line or its JSON.
export function askAnythingFailure(text: string, locale: Locale): { lead: string; detail: string | null } {
  const speech = floaterLead(text, locale);
  if (speech !== null) return { lead: speech, detail: floaterDetail(text, locale) };
  const kind = askFailureMarks.find(([, mark]) => mark.test(text))?.[0] ?? "failed";
  const raw = /LLM API error|[{}]|run local agent/.test(text);
  const inLanguage = chineseScript.test(text) === (locale === "zh");
  const detail = kind === "failed" && !raw && inLanguage && text.trim() !== "" ? text.trim() : null;
  return { lead: askFailureLeads[locale][kind], detail };
}

// The Voice section's words for each kind.
const voiceFailureWords: Record<Locale, Record<VoiceFailureKind, string>> = {
  en: {
    answerCut:
      "The model's answer was cut off at its length limit, so it was not used; your own text is kept on the floater for you to insert, copy or dismiss.",
    resultWaits: "Nothing was recorded: a result waits on the floater; insert, copy or dismiss it first.",
    answerComing: "Nothing was recorded: the answer to your last question is still coming; it shows on the floater.",
    agentSetupRequired:
      "Nothing was recorded: to answer the agent panel's session with the Voice coding shortcut, switch on its terminal integration under Coding agents first.",
    revisionFailed:
      "Revising the waiting text by voice failed; the earlier text still waits on the floater for you to insert, copy or dismiss.",
    signedOut: "Sign in first to use voice input.",
    polishFailed: "Polishing failed: the plain text is kept for you to insert, copy or dismiss on the floater.",
    droppedWordsKept:
      "The connection to the speech service was lost; the words heard so far are kept for you to insert, copy or dismiss on the floater.",
    noFinalWordsKept:
      "No final text came back in time after the audio ended; the words heard so far are kept for you to insert, copy or dismiss on the floater.",
    cancelledWordsKept:
      "Cancelled; the words heard so far are kept for you to insert, copy or dismiss on the floater.",
    endedWordsKept:
      "The speech service ended the recognition early; the words heard so far are kept for you to insert, copy or dismiss on the floater.",
    serviceError: "The speech service ended the recognition with an error before anything was recognised.",
    noFinal: "No final text came back in time after the audio ended, so the dictation was dropped.",
    dropped: "The connection to the speech service was lost before anything was recognised.",
    refused: "The speech service cannot be reached.",
    keyflowMissing: "Pick another keyflow for it under Shortcuts, or remove the shortcut.",
  },
  zh: {
    answerCut: "模型的回答在长度上限处被截断，未被采用；你的原文已保留在浮窗中，可插入、复制或关闭。",
    resultWaits: "未录音：浮窗上还有等待中的文字，请先插入、复制或关闭。",
    answerComing: "未录音：上一个问题的回答还没有出来，它会显示在浮窗上。",
    agentSetupRequired: "未录音：要用语音编程快捷键回复代理面板中的会话，请先在“编程助手”中打开它的终端集成。",
    revisionFailed: "语音修改失败，原来的文字仍在浮窗中等待插入、复制或关闭。",
    signedOut: "需要登录账户才能听写。",
    polishFailed: "润色失败，已保留原文，可在浮窗中插入、复制或关闭。",
    droppedWordsKept: "与语音识别服务的连接已断开，已保留识别到的文字，可在浮窗中插入、复制或关闭。",
    noFinalWordsKept: "音频结束后未及时收到最终文本，已保留识别到的文字，可在浮窗中插入、复制或关闭。",
    cancelledWordsKept: "已取消，已保留识别到的文字，可在浮窗中插入、复制或关闭。",
    endedWordsKept: "语音识别服务提前结束了识别，已保留识别到的文字，可在浮窗中插入、复制或关闭。",
    serviceError: "尚未识别出文字，语音识别服务就因错误结束了识别。",
    noFinal: "音频结束后未及时收到最终文本，本次听写已丢弃。",
    dropped: "尚未识别出文字，与语音识别服务的连接就已断开。",
    refused: "无法连接语音识别服务。",
    keyflowMissing: "请在“快捷键”中为它另选一个按键流程，或移除此快捷键。",
  },
};

// Other texts the native side answers in one language, in the page's words for the other: the
// page shows these words and the native text beside them in small type.
const nativeWords: Record<Locale, [string, string][]> = {
  en: [["Orvane 浮窗尚未就绪，请稍后重试", "The Orvane floater is not ready yet. Try again in a moment."]],
  zh: [
    ["Voice input operation cancelled", "语音输入已取消。"],
    ["Voice input operation superseded", "语音输入已被新的操作取代。"],
    ["Failed to build ASR config", "无法建立语音识别配置。"],
  ],
};

// The page's words for a native text, or null when it has none (the text is then shown as it is).
export function nativeTextWords(text: string, locale: Locale): string | null {
  const kind = voiceFailureKind(text);
  const reason = revisionReason(text, locale);
  if (reason !== null) return reason.section;
  if (kind === "polishFailed" || kind === "revisionFailed") return withModelsWords(voiceFailureWords[locale][kind], text, locale);
  if (kind !== null) return voiceFailureWords[locale][kind];
  for (const [native, words] of nativeWords[locale]) if (text.includes(native)) return words;
  return null;
}

const chineseScript = /[\u3400-\u9fff\uf900-\ufaff\u3000-\u303f\uff00-\uffef]/;

// The native text as the small line under its lead sentence: only when it is written in the
// page's language, since one in the other language only repeats the lead in words the reader
// did not choose.
export function nativeTextDetail(text: string, locale: Locale): string | null {
  if (nativeTextWords(text, locale) === null) return text;
  return chineseScript.test(text) === (locale === "zh") ? text : null;
}

// The floater's line under its lead: of a native text made of parts ("Failed to build ASR config:
// 请先登录后再使用语音输入"), the last parts, from the first one written in the page's language on,
// when every one of them is; nothing when no such tail is left. The program's labels in the other
// language never stand under the lead.
export function floaterDetail(text: string, locale: Locale): string | null {
  // A press the agent panel could not take: the lead already says all the program's text does.
  if (voiceFailureKind(text) === "agentSetupRequired") return null;
  // A failed revision whose reason the lead gives in the page's words.
  if (revisionReason(text, locale) !== null) return null;
  // A model's refusal: the lead quotes its words, all the program's text adds.
  const kind = voiceFailureKind(text);
  if ((kind === "polishFailed" || kind === "revisionFailed") && modelsOwnWords(text) !== null) return null;
  if (nativeTextWords(text, locale) === null) return text;
  const starts = [0, ...[...text.matchAll(/[:：]\s*/g)].map((m) => (m.index ?? 0) + m[0].length)];
  const parts = starts.map((start, i) => text.slice(start, starts[i + 1] ?? text.length));
  // A part of figures and signs alone is in either language.
  const written = (part: string) => (locale === "zh" ? chineseScript.test(part) : /[A-Za-z]/.test(part) && !chineseScript.test(part));
  const fits = (part: string) => written(part) || !(chineseScript.test(part) || /[A-Za-z]/.test(part));
  const first = parts.findIndex(written);
  if (first < 0 || !parts.slice(first).every(fits)) return null;
  return text.slice(starts[first]).trim();
}

const zh: PageTexts = {
  sections: {
    account: "账户",
    voice: "语音",
    statistics: "统计",
    shortcuts: "快捷键",
    remap: "按键重映射",
    keyflows: "按键流程",
    llm: "语言模型",
    permissions: "权限",
    sessions: "会话",
    inbox: "收件箱",
    pet: "桌宠",
    memory: "记忆",
    apps: "应用",
    devices: "设备",
    "keyboard-edition": "键盘版本",
    "linked-devices": "关联设备",
    "keyboard-profile": "键盘配置",
    settings: "设置",
    assistant: "助手",
    agents: "编程助手",
    "local-data": "本地数据",
  },
  sectionsLabel: "分区",
  titleMenu: "Orvane 菜单",
  quit: "退出",
  minimize: "最小化",
  maximize: "最大化",
  close: "关闭",
  settings: {
    heading: "设置",
    language: "语言",
    theme: "主题",
    themes: { dark: "深色", light: "浅色", system: "跟随系统" },
    microphone: "首选麦克风",
    automaticNow: "自动选择",
    voiceKeyboard: "语音键盘",
    automatic: "自动",
    systemMicrophone: "录音所用的麦克风",
    notConnected: (name: string) => `${name}（未连接）`,
    lookAgain: "重新查找",
    devicesUnlisted: (why: string) => `无法列出系统的麦克风：${why}`,
    saveMicrophone: "保存麦克风",
    monitorSource: (name: string) => `${name}（输出的回放，不是麦克风）`,
  },
  account: {
    heading: "账户",
    signedInAs: "已登录",
    name: (name: string) => `名称：${name}`,
    displayName: "显示名称",
    saveName: "保存名称",
    keepName: "保留原名称",
    changeName: "修改名称",
    usage: "用量",
    usageText: (used: number, limit: number, left: number) =>
      `已用\u00a0${used}\u00a0/\u00a0${limit}\u00a0个字符，剩余\u00a0${left}\u00a0个`,
    renews: (at: string) => `（${at} 重置）`,
    usageUnreadable: "暂时无法读取用量。",
    signOut: "退出登录",
    email: "电子邮箱",
    password: "密码",
    signIn: "登录",
    signingIn: "正在登录…",
    createAnAccount: "注册账户",
    signInWithWechat: "微信登录",
    yourName: "名称",
    newPassword: "密码（至少 8 个字符）",
    createAccount: "注册",
    haveAccount: "我已有账户",
    codeSent: (email: string) => `6 位验证码已发送至 ${email}。`,
    code: "验证码",
    codePlaceholder: "6 位验证码",
    confirm: "确认",
    sendNewCode: "重新发送验证码",
    qrAlt: "微信登录二维码",
    qrScanned: "已扫描：请在手机上确认。",
    qrExchanging: "已确认：正在登录…",
    qrScan: "请用微信扫描二维码。",
    qrEnded: "此二维码已失效。",
    showQr: "显示二维码",
    signInWithEmail: "用电子邮箱登录",
    reading: "正在读取账户…",
    codes: {
      INVALID_CREDENTIALS: "电子邮箱或密码不正确。",
      EMAIL_NOT_VERIFIED: "此电子邮箱尚未确认：请打开收到的邮件中的链接。",
      AUTH_UNAVAILABLE: "无法连接账户服务。请检查网络后重试。",
      RATE_LIMITED: "短时间内尝试次数过多。请等一分钟再试。",
      SECURE_STORE_UNAVAILABLE: "系统密钥环没有响应，无法保存登录状态。请解锁密钥环后重试。",
      INVALID_REGISTRATION_INPUT: "请检查名称（2 到 50 个字符）和电子邮箱。",
      PASSWORD_TOO_SHORT: "密码至少需要 8 个字符。",
      PASSWORD_TOO_LONG: "密码最多 128 个字符。",
      INVALID_OR_EXPIRED_OTP: "验证码不正确或已过期。请重新获取。",
      TOO_MANY_OTP_ATTEMPTS: "错误的验证码次数过多。请重新获取。",
      LOGIN_REQUIRED: "请重新登录后再操作。",
      INVALID_DISPLAY_NAME: "名称需要 2 到 50 个字符。",
      WECHAT_UNAVAILABLE: "暂时无法使用微信登录。请重试。",
      WECHAT_EXCHANGE_FAILED: "微信已确认，但登录未能完成。请重试。",
      WECHAT_QR_IMAGE_INVALID: "二维码无法加载。请重试。",
      WECHAT_ATTEMPT_EXPIRED: "此二维码已失效。请显示新的二维码。",
      USAGE_CONTRACT_INVALID: "账户服务返回的用量数据无法被此版本读取。可能需要更新 Orvane。",
      USAGE_REQUEST_FAILED: "账户服务暂时无法提供用量。请稍后重试。",
      USAGE_TRANSPORT_UNAVAILABLE: "无法连接账户服务，因此不显示用量。请检查网络。",
    },
  },
  shortcuts: {
    heading: "快捷键",
    triggers: { long_press: "按住说话", short_press: "按一下开始，再按一下停止" },
    scenarios: { dictation: "听写", translate: "翻译", vibe_coding: "语音编程", text_assistant: "文字助手" },
    intoConversation: (provider: string) => `，输入到 ${provider} 对话`,
    intoField: "，输入到当前焦点输入框",
    toConversation: (provider: string) => ` ${provider} 对话`,
    toField: "当前焦点输入框",
    polished: (template: string) => `使用模板“${template}”润色的语音输入`,
    voiceInput: "语音输入",
    inLanguage: (language: string) => `，译为 ${language}`,
    bringsUp: "唤起",
    runsKeyflow: (id: string) => `运行按键流程“${id}”`,
    runsAKeyflow: "运行按键流程",
    keyflowDeleted: "它运行的按键流程已被删除：请另选一个，或移除此快捷键",
    deletedKeyflow: "（已删除的按键流程）",
    sendsKey: (key: string) => `发送按键 ${key}`,
    byVoice: (scenario: string) => `语音${scenario}`,
    askAnything: "随便问",
    screenshot: "截图",
    unknownAction: "未知操作",
    notInstalled: (name: string) => `${name}（未安装）`,
    saved: "已保存。",
    reading: "正在读取快捷键…",
    none: "没有快捷键操作。",
    inApps: (names: string) => `（在 ${names} 中）`,
    notRegistered: (error: string) => `此操作未能注册：${error}`,
    combination: "组合键",
    pressKeys: "请按下新的按键…（按 Esc 停止）",
    noCombination: "无",
    keyLabelled: (label: string) => `在此键盘上是标有 ${label} 的键`,
    changeOf: (what: string) => `修改“${what}”的组合键`,
    stop: "停止",
    change: "修改",
    trigger: "触发方式",
    save: "保存快捷键",
    undo: "撤销更改",
    keyflow: "按键流程",
    remove: "移除",
    addKeyflow: "用快捷键运行按键流程",
    add: "添加",
    noKeyflows: "还没有可运行的按键流程：请先在“按键流程”中新建。",
  },
  memory: {
    heading: "记忆",
    switches: {
      enabled: "使用记忆",
      learningEnabled: "从我说的话中学习",
      polishEnabled: "润色时使用",
    },
    changed: (when: string) => `开关更改于 ${when}`,
    holds: "记忆中的内容",
    nothing: "还没有学到任何内容。",
    forget: "全部忘记",
  },
  inbox: {
    heading: "语音收件箱",
    types: { note: "笔记", task: "任务", idea: "想法", draft: "草稿" },
    title: "标题",
    text: "内容",
    save: "保存",
    loading: "正在读取…",
    empty: "收件箱是空的。",
    archived: "已归档",
    archive: "归档",
    full: "语音收件箱已满（50 项）：归档一项即可为新的腾出位置。",
  },
  llm: {
    heading: "语言模型",
    cloud: "Orvane 云端",
    providerNames: { volcengine: "火山引擎", aliyun: "阿里云", xiaomi: "小米 MiMo", local_sherpa: "本地", local_kiln: "本地" },
    cloudNotice:
      "润色及其他所有对话用途都通过 Orvane 云端、使用你登录的账户进行，模型为云端的默认对话模型。在这里填写的服务商、地址和密钥会被保存，但目前不会使用。",
    keyRemoved: "已删除保存的密钥。",
    saved: "已保存。",
    unchanged: "没有任何更改，因此没有保存。",
    reading: "正在读取配置…",
    provider: "服务商",
    model: "模型",
    baseAddress: "接口地址",
    apiKey: "API 密钥",
    storedKeyPlaceholder: (mask: string) => `${mask}（已保存；输入以替换）`,
    noKeyPlaceholder: "未保存密钥",
    keyStored: (mask: string) => `已保存密钥：${mask}`,
    noKey: "未保存密钥。",
    save: "保存",
    removeKey: "删除保存的密钥",
    tryHeading: "试一试",
    tryText: "文字",
    ask: "向模型提问",
    template: "润色模板",
    templates: {
      voice_input_cleanup: "语音输入整理",
      translate: "翻译",
      vibe_coding: "语音编程",
      professional: "正式文本",
      casual: "聊天消息",
    },
    polish: "润色",
    polishing: "正在润色…",
  },
  assistant: {
    heading: "助手",
    activity: {
      "webSearch:started": "正在搜索网络…",
      "webSearch:completed": "网络搜索完成。",
      "webSearch:unavailable": "网络搜索不可用。",
      "flashNote:started": "正在保存到语音收件箱…",
      "flashNote:completed": "已保存到语音收件箱。",
      "flashNote:unavailable": "笔记未能保存。",
    },
    you: "你",
    assistant: "助手",
    answering: "正在回答…",
    elsewhere: "其他地方的提问",
    elsewhereStates: {
      voice: { running: "正在回答语音提问…", answered: "已回答语音提问：", failed: "语音提问未能得到回答：" },
      other: { running: "正在回答其他地方的提问…", answered: "已回答其他地方的提问：", failed: "其他地方的提问未能得到回答：" },
    },
    message: "消息",
    placeholder: "提问、搜索，或说“记下这个想法：…”",
    send: "发送",
  },
  agents: {
    heading: "编程助手",
    hookReview: "Codex 下次启动时会请你审核这些钩子；你信任之后它们才会运行。",
    commandLine: "命令行：",
    installed: (version: string | null) => (version ? `已安装（${version}）` : "已安装"),
    notFound: "未找到",
    terminals: "终端集成",
    quota: "额度",
    reasons: {
      not_installed: "在这台电脑上没有找到。",
      snapshot_missing: "没有额度：Claude Code 的状态栏至今没有报告额度。",
      unsupported_authentication: "这种登录方式不显示额度。",
      probe_failed: "无法读取额度。",
    },
    quotaMessages: {
      "quota unavailable: no account is signed in; the model provider Codex uses reports no quota":
        "未登录任何账户：Codex 所用的模型提供方不提供额度信息。",
      "quota unavailable: no Codex account is signed in; sign in to Codex to see its quota":
        "未登录 Codex 账户：登录 Codex（codex login）后即可查看额度。",
    } as Record<string, string>,
    left: (percent: number) => `剩余 ${percent}%`,
    off: "已关闭",
    refreshQuota: "刷新额度",
    refreshSessions: "刷新会话",
    noSessions: "没有会话。",
    phases: {
      idle: "空闲",
      resuming: "正在恢复",
      processing: "正在处理",
      thinking: "正在思考",
      waiting_approval: "等待批准",
      waiting_input: "等待你的回答",
      ended: "已结束",
      active: "运行中",
    },
    waitingInTerminal: "正在其终端中等待你的回答",
    live: "会话未结束",
    roles: { user: "你" } as Record<string, string>,
    said: (who: string) => `${who}说：`,
    reply: "回复",
    send: "发送",
    replySent: "回复已发送。",
  },
  statistics: {
    heading: "统计",
    today: "今天",
    inAll: "总计",
    polished: "润色",
    figures: (sessions: number, words: number, seconds: number) => `${sessions} 次，${words} 字，${seconds} 秒`,
    polishFigures: (runs: number, templates: number, characters: number, seconds: number) =>
      `${runs} 次，用了 ${templates} 个模板，${characters} 个字符，${seconds} 秒`,
    chart: "每日字数",
    dayWords: (date: string, words: number) => `${date}：${words} 字`,
  },
  permissions: {
    heading: "权限",
    kinds: { accessibility: "辅助功能", microphone: "麦克风", screen_recording: "屏幕录制" },
    states: {
      granted: "已允许",
      not_required: "此系统不需要",
      not_determined: "尚未询问",
      denied: "已拒绝",
      restricted: "受系统限制",
      unsupported: "此系统不支持",
    },
    reading: "正在读取权限…",
    askFor: (kind: string) => `请求${kind}权限`,
    openSettings: (kind: string) => `打开${kind}设置`,
    checkAgain: "重新检查",
  },
  sessions: {
    heading: "会话",
    broughtForward: (how: string) => `已切换到前台（${how}）。`,
    switchOnFirst: (name: string) => `请先开启 ${name} 集成。`,
    terminal: "终端",
    unreachable: "无法连接到这个会话。",
    replySent: "回复已发送。",
    agent: "编程助手",
    sessionId: "会话 ID",
    locate: "它在哪里？",
    bringForward: "切换到前台",
    noTerminal: "不知道这个会话在哪个终端中。",
    reply: "回复",
    sendReply: "发送回复",
  },
  voice: {
    heading: "语音",
    engine: "语音引擎",
    speechModel: "语音识别模型",
    noSpeechModel: "未选择",
    engineStates: { unknown: "尚未启动", loading: "正在启动…", ready: "就绪", error: "启动失败" },
    readiness: {
      ready: "就绪",
      "signed-out": "未登录：语音输入需要登录账户",
      "last-turn-failed": "就绪，但上一次语音输入失败（见下方）",
    },
    phases: {
      idle: "还没有语音输入。按住语音快捷键说话。",
      starting: "正在启动…",
      recording: "正在聆听",
      processing: "正在处理文字…",
      waiting: "结果在浮窗上等待：插入、复制或关闭",
      done: "完成",
      error: "本次语音输入失败",
      "no-result": "没有结果：未识别到内容。",
      undelivered: "未输入到窗口",
      answering: "智能助手正在浮窗上回答你的问题…",
      answered: "已在浮窗上回答",
      saved: "已存入语音收件箱",
      "nothing-asked": "没有听到可用的问题，未提问。",
      "ask-failed": "问题未能得到回答",
    },
    maybeUndelivered: "可能未输入到窗口",
    reading: "正在读取…",
    start: "启动",
    retry: "重试",
    launcherLabel: "用按钮开始",
    launchers: {
      voice_input: "听写",
      translate: "翻译",
      smart_assistant: "问助手",
      ask_codex: "问 Codex",
      ask_claude: "问 Claude Code",
    },
    stop: "停止",
    stopWithShortcut: "这次语音输入由快捷键开始：请用该快捷键结束。",
    tapTaken: "这次点击交给了正在进行的语音输入。",
    shortcutNote:
      "语音快捷键会输入文字并按下回车，因此在终端中听写的内容会作为命令运行。润色后的结果在浮窗上等待，由你插入、复制或关闭。",
    turnHeading: "语音输入",
    level: "麦克风音量",
    delivered: (n: number) => `已输入 ${n} 个字符。`,
    notDelivered: (n: number) => `已完成 ${n} 个字符，未输入。`,
    undeliveredWhere: (copied: boolean) => (copied ? "文字已在剪贴板上，也在浮窗上。" : "文字在浮窗上等待：请从那里复制。"),
    turnFailed: "语音输入失败。",
    keyflowDeleted: "此快捷键运行的按键流程已被删除",
    needsAccount: "语音输入需要登录账户。",
    signIn: "在“账户”中登录",
  },
  damage: {
    heading: "部分数据无法读取",
    folderHeading: "Orvane 无法在其文件夹中保存",
    settingsMovedAside: (keptAs: string, folder: string) =>
      `settings.json 无法读取，Orvane 已使用默认设置启动（快捷键、语言模型、主题、收件箱和编程助手开关）。损坏的文件已保存为 ${folder} 中的 ${keptAs}。`,
    settingsMovedAsideDo: "请在这里重新设置需要的内容；可以从保存的文件中复制原来的值，之后再删除它。",
    settingsUnreadable: (folder: string) =>
      `${folder} 中的 settings.json 无法读取，Orvane 正在使用默认设置（快捷键、语言模型、主题、收件箱和编程助手开关）。`,
    settingsUnreadableDo: "在这里保存任何设置之前，该文件保持原样；保存时它会以单独的名称移到一旁，并新建一个设置文件。",
    databaseUnavailable: (file: string, folder: string) =>
      `${folder} 中的数据库 ${file} 无法打开，历史、统计、记忆和助手对话暂不可用。`,
    databaseUnavailableDo:
      "请退出 Orvane，把该文件（连同 -wal 和 -shm 文件）移出该文件夹以便保留，或在“本地数据”中删除它；Orvane 会新建一个。",
    folderNotWritable: (folder: string) =>
      `文件夹 ${folder} 无法写入，Orvane 无法在其中保存数据库：历史、统计、记忆和助手对话暂不可用。`,
    folderNotWritableDo: "请让当前用户可以写入该文件夹（或释放其所在磁盘的空间），然后重新启动 Orvane。",
    configFolderNotWritable: (folder: string) =>
      `文件夹 ${folder} 无法写入：设置无法保存，历史、统计、记忆和助手对话也无法保留。`,
    configFolderNotWritableDo:
      "请检查当前用户对该文件夹的权限，以及其所在磁盘是否已满或以只读方式挂载，然后重新启动 Orvane。其中的文件并未损坏。",
    saveRefused: (folder: string) => `未保存：文件夹 ${folder} 无法写入（见上方提示）。`,
    reason: "原因",
  },
  remap: {
    heading: "按键重映射",
    phases: { inactive: "未启用", starting: "正在启动…", active: "已生效", error: "失败", unsupported: "此系统不支持" },
    rule: (n: number) => `规则 ${n}`,
    key: "按键",
    sends: "改为发送",
    macro: "宏",
    on: "启用",
    remove: "删除",
    addRule: "添加规则",
    save: "保存",
  },
  keyflows: {
    heading: "按键流程",
    steps: (count: number) => `${count} 个步骤`,
    edit: "编辑",
    delete: "删除",
    newKeyflow: "新建按键流程",
    editKeyflow: "编辑按键流程",
    name: "名称",
    description: "说明",
    stepsLabel: "步骤（JSON 列表）",
    create: "创建",
    save: "保存",
    check: "检查",
    cancel: "取消",
    notAList: "步骤不是 JSON 列表。",
    wakeApp: "添加唤醒应用的步骤",
    valid: "按键流程有效。",
    deleteAsk: (name: string) => `删除按键流程“${name}”？`,
    runBy: (_count: number, keys: string) =>
      `快捷键 ${String(keys).split(", ").join("、")} 运行此按键流程，删除后将不再运行任何流程。`,
    noKeys: "未设组合键",
    builtInNames: {
      "Codex 截图给 Agent": "Codex 截图发给代理",
      "Codex 切换项目": "Codex 切换项目",
      "Codex 第一个项目": "Codex 第一个项目",
      "Codex 切换终端": "Codex 切换终端",
      "Codex 继续会话 /resume": "Codex 继续会话 /resume",
      "Codex 分叉会话 /fork": "Codex 分叉会话 /fork",
      "Figma 多重编辑": "Figma 多重编辑",
      "Framer 发布流程": "Framer 发布流程",
      "Notion To-do Block": "Notion 待办块",
      "AI 状态 /status": "AI 状态 /status",
      "AI 目标 /goal": "AI 目标 /goal",
      "Codex 计划 /plan": "Codex 计划 /plan",
      "AI Review /review": "AI 评审 /review",
      "AI Compact /compact": "AI 压缩上下文 /compact",
      "AI 权限 /permissions": "AI 权限 /permissions",
    } as Record<string, string>,
  },
  pet: {
    heading: "桌宠",
    corners: { top_left: "左上角", top_right: "右上角", bottom_left: "左下角", bottom_right: "右下角" },
    noMonitor: "无法在此显示器上显示桌宠。",
    monitor: "显示器",
    primary: "（主显示器）",
    packs: "精灵图素材包",
    noPacks: "桌宠文件夹中还没有素材包。",
    builtIn: "内置桌宠",
    show: "显示",
    placed: (corner: string, monitor: string) => `位置：${monitor}的${corner}`,
    configUnread: "无法读取桌宠的配置。",
  },
  apps: {
    heading: "应用",
    find: "查找",
    reload: "重新读取",
    none: "在此桌面上没有找到应用。",
    notInstalled: "未安装",
  },
  devices: {
    heading: "语音键盘",
    keyModes: { keymap: "按键发送按键", control_pad: "控制板（激活、确认、取消）" },
    lightingModes: { static: "固定颜色", blink: "闪烁", off: "关闭", pet_state: "跟随桌宠" },
    binding: (key: string, shown: string) => `按键 ${key}：${shown}`,
    use: "使用语音键盘",
    keyboard: "键盘",
    product: (name: string) => `${name} 语音键盘的设置`,
    noneChosen: "未选择",
    model: "型号",
    keys: "按键",
    lighting: "保存的灯光",
    brightness: "亮度",
    colour: "颜色",
    save: "保存",
    saved: "已保存。",
    brightnessRange: "亮度是 0 到 255 之间的整数。",
    firmware: {
      heading: "固件",
      about: "把通过 USB 连接的 RX83154 语音键盘更新到最新发布的固件。",
      check: "检查固件",
      checking: "正在下载并检查最新的固件映像…",
      version: "版本",
      size: "大小",
      bytes: (size: number) => `${size} 字节`,
      source: "来源",
      keyboard: "键盘",
      update: (version: string) => `更新到 ${version}…`,
      confirmLabel: "确认固件",
      confirmBefore: (version: string) => `要把固件 ${version}（SHA-256 为 `,
      confirmAfter: "）写入键盘吗？更新完成前请保持键盘连接。",
      confirm: "确认并更新",
      cancel: "取消",
      progress: "固件更新进度",
      stepsLabel: "固件更新步骤",
      updated: (from: string, to: string) => `已从 ${from} 更新到 ${to}。`,
      phases: {
        downloading: "正在下载",
        validating: "正在检查映像",
        matching_device: "正在寻找键盘",
        device_matched: "已找到键盘",
        entering_bootloader: "正在重启进入引导程序",
        bootloader_connected: "已连接引导程序",
        checking_version: "正在检查版本",
        erasing: "正在擦除",
        transferring: "正在传输",
        verifying: "正在校验",
        rebooting: "正在重启",
        complete: "完成",
      },
    },
    keyboards: {
      heading: "键盘",
      find: "查找键盘",
      preparing: "正在准备键盘的麦克风…",
      none: "没有连接键盘。",
      open: "键位与灯光",
      keymap: "键位",
      writeKeymap: "写入键位",
      keymapWritten: "键位已写入键盘。",
      key: (index: number) => `按键 ${index}`,
      lighting: "键盘当前的灯光",
      lightingState: (effect: string, brightness: number, colour: string) => `${effect}，亮度 ${brightness}，颜色 ${colour}`,
      effects: {
        wave: "波浪", cloud: "云彩", neon: "霓虹", swirl: "漩涡", bloom: "绽放", fly: "飞舞", rain: "雨滴",
        travel: "流动", spectrum: "光谱", breath: "呼吸", steady: "常亮", ripple: "涟漪", tap: "敲击",
        single: "单键", spread: "扩散", scan: "扫描", gradient: "渐变", custom: "自定义", off: "关闭",
      },
      effectNumber: (effect: number) => `效果 ${effect}`,
      effect: "效果",
      setEffect: "设置效果",
      effectSet: (name: string) => `键盘现在显示“${name}”效果。`,
      backlight: "背光",
      refusals: {
        "Backlight off is not supported by this keyboard; nothing was changed": "此键盘不支持关闭背光，未做任何更改",
      } as Record<string, string>,
    },
  },
  linkedDevices: {
    heading: "关联设备",
    phases: { disabled: "未关联", starting: "正在启动…", active: "已生效", error: "失败" },
    keyNames: {
      voice: "语音", back: "返回", tv: "电视", power: "电源", select: "确定", up: "上", down: "下", left: "左",
      right: "右", home: "主页", menu: "菜单", "volume-up": "音量加", "volume-down": "音量减", mute: "静音",
      "play-pause": "播放/暂停", f5: "F5 键",
    },
    find: "查找设备",
    looking: "正在查找设备…",
    none: "没有找到设备。",
    devices: "设备",
    vendorId: "厂商 ID",
    productId: "产品 ID",
    key: "按键",
    action: "操作",
    link: "关联",
    unlink: "取消关联",
    badIds: "厂商 ID 和产品 ID 是四位十六进制数字。",
    chooseAction: "请选择一个快捷键操作。",
  },
  keyboardEdition: {
    heading: "键盘版本",
    kinds: {
      unassigned: "未分配",
      send_key: "发送快捷键",
      software_remap: "重映射为",
      software_macro: "宏",
      keyflow: "按键流程",
    },
    agentKey: (n: number) => `编程助手键 ${n}`,
    actionKey: (n: number) => `按键 ${n}`,
    noKeyflows: "还没有按键流程：请在“按键流程”中创建",
    keyflowDeleted: "它运行的按键流程已被删除：请另选一个，或将此按键设为未分配",
    deletedKeyflow: "（已删除的按键流程）",
    save: "保存",
    saved: "已保存。",
  },
  keyboardProfile: {
    heading: "键盘配置",
    keys: ["按键 1（F20）", "按键 2（F19）", "按键 3（F18）"],
    kinds: {
      dictation: "听写",
      translate: "翻译",
      text_assistant: "文字助手",
      select_agent: "选择编程助手会话",
      send_key: "发送按键",
      keyflow: "运行按键流程",
      screenshot: "截图提问",
      other: "保持原样",
    },
    textLabels: { translate: "语言", select_agent: "会话 ID", send_key: "快捷键", keyflow: "按键流程 ID" },
    save: "保存",
    saved: " 已保存",
    focusedInput: "当前输入框",
    applyShortcuts: "重新注册按键快捷键",
    shortcutsApplied: "快捷键已注册。",
    writeKeymap: "把按键写入键盘",
    keymapWritten: (n: number) => `已写入键盘：${n} 个按键。`,
    noKeyboard: "尚未在“设备”中选择键盘。",
  },
  localData: {
    heading: "本地数据",
    about: "删除 Orvane 在这台电脑上保存的内容，如同刚刚安装。",
    clear: "清除本地数据…",
    confirmLabel: "清除本地数据",
    what: "这会删除这台电脑上的设置、快捷键、含语音历史的本地数据库、语言模型密钥、桌宠文件和设备连接。你的账户仍保持登录。",
    remove: "删除本地数据",
    cancel: "取消",
    removing: "正在删除…",
    cleared: "本地数据已清除。",
    lists: {
      filesRemoved: "已删除的文件",
      directoriesRemoved: "已删除的文件夹",
      tablesCleared: "已清空的数据表",
      settingsKeysCleared: "已清除的设置",
    },
    nothing: "没有需要删除的内容。",
  },
  vocabulary: {
    heading: "词汇表",
    about: "从下一次听写起，语音识别会留意这些词语。",
    terms: "词语",
    term: "词语",
    weight: "权重",
    weightPlaceholder: "权重",
    remove: "删除",
    empty: "还没有词语。",
    add: "添加词语",
    save: "保存词汇表",
  },
  pendingResult: {
    insert: "插入",
    copy: "复制",
    dismiss: "关闭",
    keysHint: "Enter 插入 · Esc 关闭",
    keysGivenBackHint: (insert: string) => `点击“${insert}”插入 · Enter 和 Esc 已交还给你的窗口`,
    toAgent: (agent: string, project: string) => (project ? `发给 ${agent} · ${project}` : `发给 ${agent}`),
    agentKeysHint: (agent: string) => `Enter 或轻按快捷键发给 ${agent} · Esc 关闭`,
    editPrompt: "请说出要怎样修改这段文字",
    revising: "正在修改…",
    revised: "已按你说的修改",
    notTyped: (copied: boolean) => (copied ? "未输入到窗口：文字已在剪贴板上" : "未输入到窗口：请从这里复制文字"),
    maybeNotTyped: (copied: boolean) =>
      copied ? "可能未输入到窗口：文字已在剪贴板上" : "可能未输入到窗口：请从这里复制文字",
  },
  companion: {
    listening: "正在聆听…",
    agents: "编程助手",
    close: "关闭",
    pet: "桌宠",
    waiting: (count: number) => `${count} 项等你处理`,
    copied: "已复制",
    nothingToCopy: "没有可复制的内容",
    continueByVoice: "按住语音编程快捷键，用语音回复",
    pressToContinue: "按一下语音编程快捷键开始用语音回复，说完再按一下",
    continueByVoiceTo: (agent: string, project: string) =>
      project ? `按住语音编程快捷键，用语音回复 ${project} 项目中的 ${agent}` : `按住语音编程快捷键，用语音回复 ${agent}`,
    pressToContinueTo: (agent: string, project: string) =>
      project ? `按一下语音编程快捷键，用语音回复 ${project} 项目中的 ${agent}` : `按一下语音编程快捷键，用语音回复 ${agent}`,
    continuationLapsed: "现在按住语音编程快捷键会输入到当前窗口，而不是回复此代理",
    continuationLapsedPress: "现在按一下语音编程快捷键会输入到当前窗口，而不是回复此代理",
    continuationNoShortcut: "现在没有快捷键可用语音回复此代理：请在快捷键中设置语音编程快捷键",
    answering: (agent: string, project: string) => (project ? `正在回复 ${project} 项目中的 ${agent}…` : `正在回复 ${agent}…`),
    setupRequired: "此代理的集成需要设置",
    integrationOff: (name: string) => `${name} 已关闭：按住语音编程快捷键不会为此代理录音`,
    integrationOffPress: (name: string) => `${name} 已关闭：按一下语音编程快捷键不会为此代理录音`,
    openIntegrations: "打开集成设置",
    keyflow: "按键流程",
    keyflowRunning: (name: string) => `正在运行 ${name}`,
    stop: "停止",
    stopping: "正在停止…",
    alreadyFinished: "已经结束",
    ask: {
      answering: "正在回答…",
      saved: "已存入语音收件箱",
      nothingAsked: "没有听到可用的问题，未提问",
      profileUpdated: "已更新个性化画像。",
    },
  },
  waitingEntry: {
    inProject: (agent: string, project: string) => `${project} 项目中的 ${agent}`,
    tools: {
      Read: "读取文件",
      Write: "写入文件",
      Edit: "编辑文件",
      MultiEdit: "编辑文件",
      NotebookEdit: "编辑笔记本",
      Bash: "运行命令",
      Glob: "查找文件",
      Grep: "在文件中搜索",
      LS: "列出文件夹",
      WebFetch: "获取网页",
      WebSearch: "搜索网络",
      Task: "启动辅助代理",
      AskUserQuestion: "向你提问",
      ExitPlanMode: "按计划开始",
      exec_command: "运行命令",
      shell: "运行命令",
      local_shell: "运行命令",
      apply_patch: "修改文件",
    },
    mcpTool: (tool: string, server: string) => `使用 ${server} 的 ${tool}`,
    anyTool: (tool: string) => `使用 ${tool}`,
    outside: "在项目之外",
    reason: (why: string) => `理由：${why}`,
    allow: "允许",
    deny: "拒绝",
    ask: "在终端中询问",
    allowAlways: "始终允许",
    answerPlaceholder: "你的回答",
    send: "发送",
    statuses: { resolved: "已回答", failed: "未获允许" },
    endings: {
      allowed: "已回答",
      denied: "未获允许",
      asked_in_terminal: "已转到终端中询问",
      expired: "2 分钟内未回答：已改在终端中询问",
      withdrawn: "已结束：代理在你作出决定前已停止等待",
      handed_back: "已交回：代理会在自己的终端中询问",
      answered_in_terminal: "已在终端中回答",
      agent_gone: "已结束：代理已不在运行",
      declined_no_terminal: "已拒绝：代理没有可询问的终端",
    },
    session: (head: string) => `会话 ${head}`,
    you: "你",
    assistant: "助手",
    helperTask: "子代理的任务",
    nothingYet: "还没有来自代理的消息。",
  },
};

export const pageTexts: Record<Locale, PageTexts> = { en, zh };

export const TextsContext = createContext<PageTexts>(en);
export const LocaleContext = createContext<Locale>("en");

export function useTexts(): PageTexts {
  return useContext(TextsContext);
}

export function useLocale(): Locale {
  return useContext(LocaleContext);
}

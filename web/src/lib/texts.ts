import { createContext, useContext } from "react";

// The main page's own words, one table per language. The page speaks the stored interface
// language ("locale": Chinese when it begins with "zh", otherwise English, as the tray does), so
// the page, the tray and the native texts the page shows agree.

export type Locale = "en" | "zh";

export function localeOf(value: unknown): Locale {
  return typeof value === "string" && value.length >= 2 && value.startsWith("zh") ? "zh" : "en";
}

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
    systemMicrophone: "A system microphone",
    deviceId: "Device id",
    deviceName: "Name",
    saveMicrophone: "Save microphone",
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
    usageText: (used: number, limit: number, left: number) => `${used} of ${limit} characters used, ${left} left`,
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
  voice: {
    heading: "Voice",
    engine: "Voice engine",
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
      done: "Done",
      error: "The turn failed",
      "no-result": "No result: nothing was recognised.",
    },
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
    tapTaken: "That tap went to the voice turn already running.",
    shortcutNote:
      "The voice shortcut types the text and presses Enter, so a dictation into a terminal runs as a command. The polish shortcut types the polished text and does not press Enter.",
    turnHeading: "Voice turn",
    level: "Microphone level",
    delivered: (n: number) => `Delivered ${n} characters.`,
    notDelivered: (n: number) => `Finished with ${n} characters, not delivered.`,
    turnFailed: "The voice turn failed.",
    needsAccount: "Voice input needs a signed-in account.",
    signIn: "Sign in under Account",
  },
  damage: {
    heading: "Some of your data could not be read",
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
    reason: "Reason",
  },
};

export type PageTexts = typeof en;

// Texts the native side answers in one language, in the page's words for the other: the page
// shows these words and the native text beside them in small type.
const nativeWords: Record<Locale, [string, string][]> = {
  en: [
    ["请先登录后再使用语音输入", "Sign in first to use voice input."],
    ["Orvane 浮窗尚未就绪，请稍后重试", "The Orvane floater is not ready yet. Try again in a moment."],
  ],
  zh: [
    ["Voice input operation cancelled", "语音输入已取消。"],
    ["Voice input operation superseded", "语音输入已被新的操作取代。"],
    ["Failed to build ASR config", "无法建立语音识别配置。"],
  ],
};

// The page's words for a native text, or null when it has none (the text is then shown as it is).
export function nativeTextWords(text: string, locale: Locale): string | null {
  for (const [native, words] of nativeWords[locale]) if (text.includes(native)) return words;
  return null;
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
    systemMicrophone: "系统麦克风",
    deviceId: "设备 ID",
    deviceName: "名称",
    saveMicrophone: "保存麦克风",
  },
  account: {
    heading: "账户",
    signedInAs: "已登录：",
    name: (name: string) => `名称：${name}`,
    displayName: "显示名称",
    saveName: "保存名称",
    keepName: "保留原名称",
    changeName: "修改名称",
    usage: "用量",
    usageText: (used: number, limit: number, left: number) => `已用 ${used} / ${limit} 个字符，剩余 ${left} 个`,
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
  voice: {
    heading: "语音",
    engine: "语音引擎",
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
      done: "完成",
      error: "本次语音输入失败",
      "no-result": "没有结果：未识别到内容。",
    },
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
    tapTaken: "这次点击交给了正在进行的语音输入。",
    shortcutNote:
      "语音快捷键会输入文字并按下回车，因此在终端中听写的内容会作为命令运行。润色快捷键输入润色后的文字，不按回车。",
    turnHeading: "语音输入",
    level: "麦克风音量",
    delivered: (n: number) => `已输入 ${n} 个字符。`,
    notDelivered: (n: number) => `已完成 ${n} 个字符，未输入。`,
    turnFailed: "语音输入失败。",
    needsAccount: "语音输入需要登录账户。",
    signIn: "在“账户”中登录",
  },
  damage: {
    heading: "部分数据无法读取",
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
    reason: "原因",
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

// Every kind of voice failure the program reports, as its native text reads, with the sentence
// the floater leads it with and the Voice section's words, in both languages.
export interface VoiceFailureCase {
  kind: string;
  native: string;
  floater: { en: string; zh: string };
  section: { en: string; zh: string };
  // The floater's lead already says all the program's text says (the integration's name
  // included), so no detail line repeats it below.
  leadSaysAll?: boolean;
}

export const voiceFailureCases: VoiceFailureCase[] = [
  {
    kind: "polish cut at the model's length limit",
    native:
      "Polishing failed; the plain text is kept for you to deliver, copy or dismiss. The model's answer was cut at its length limit",
    floater: { en: "The model's answer was cut off; your own text is kept", zh: "模型的回答被截断，已保留你的原文" },
    section: {
      en: "The model's answer was cut off at its length limit, so it was not used; your own text is kept on the floater for you to insert, copy or dismiss.",
      zh: "模型的回答在长度上限处被截断，未被采用；你的原文已保留在浮窗中，可插入、复制或关闭。",
    },
  },
  {
    kind: "revision cut at the model's length limit",
    native: "The revision failed; the earlier text still waits: The model's answer was cut at its length limit",
    floater: { en: "The model's answer was cut off; your own text is kept", zh: "模型的回答被截断，已保留你的原文" },
    section: {
      en: "The model's answer was cut off at its length limit, so it was not used; your own text is kept on the floater for you to insert, copy or dismiss.",
      zh: "模型的回答在长度上限处被截断，未被采用；你的原文已保留在浮窗中，可插入、复制或关闭。",
    },
  },
  {
    kind: "signed out",
    native: "请先登录后再使用语音输入",
    floater: { en: "Sign in to dictate", zh: "请先登录再听写" },
    section: { en: "Sign in first to use voice input.", zh: "需要登录账户才能听写。" },
  },
  {
    kind: "refused",
    native: "ASR error: connection error: Connection refused",
    floater: { en: "The speech service cannot be reached", zh: "无法连接语音识别服务" },
    section: { en: "The speech service cannot be reached.", zh: "无法连接语音识别服务。" },
  },
  {
    kind: "dropped, nothing heard",
    native: "ASR error: connection error: connection lost before the final result: end of stream",
    floater: { en: "The connection to the speech service was lost", zh: "与语音识别服务的连接已断开" },
    section: {
      en: "The connection to the speech service was lost before anything was recognised.",
      zh: "尚未识别出文字，与语音识别服务的连接就已断开。",
    },
  },
  {
    kind: "no final in time, nothing heard",
    native: "ASR error: connection error: no final result within 3000 ms after the end of the audio",
    floater: { en: "No text came back in time", zh: "未及时收到识别文字" },
    section: {
      en: "No final text came back in time after the audio ended, so the dictation was dropped.",
      zh: "音频结束后未及时收到最终文本，本次听写已丢弃。",
    },
  },
  {
    kind: "dropped, words kept",
    native:
      "The connection to the speech service was lost; the words heard so far are kept for you to deliver, copy or dismiss. ASR error: connection error: connection lost before the final result: end of stream",
    floater: {
      en: "The connection to the speech service was lost; the words heard so far are kept",
      zh: "与语音识别服务的连接已断开，已保留识别到的文字",
    },
    section: {
      en: "The connection to the speech service was lost; the words heard so far are kept for you to insert, copy or dismiss on the floater.",
      zh: "与语音识别服务的连接已断开，已保留识别到的文字，可在浮窗中插入、复制或关闭。",
    },
  },
  {
    kind: "no final in time, words kept",
    native:
      "No final text came in time; the words heard so far are kept for you to deliver, copy or dismiss. ASR error: connection error: no final result within 3000 ms after the end of the audio",
    floater: {
      en: "No text came back in time; the words heard so far are kept",
      zh: "未及时收到识别文字，已保留识别到的文字",
    },
    section: {
      en: "No final text came back in time after the audio ended; the words heard so far are kept for you to insert, copy or dismiss on the floater.",
      zh: "音频结束后未及时收到最终文本，已保留识别到的文字，可在浮窗中插入、复制或关闭。",
    },
  },
  {
    kind: "cancelled, words kept",
    native: "Cancelled; the words heard so far are kept for you to deliver, copy or dismiss.",
    floater: { en: "Cancelled; the words heard so far are kept", zh: "已取消，已保留识别到的文字" },
    section: {
      en: "Cancelled; the words heard so far are kept for you to insert, copy or dismiss on the floater.",
      zh: "已取消，已保留识别到的文字，可在浮窗中插入、复制或关闭。",
    },
  },
  {
    kind: "stop gave up waiting, words kept",
    native:
      "No final text came in time; the words heard so far are kept for you to deliver, copy or dismiss. Voice turn did not finish within 15 s",
    floater: {
      en: "No text came back in time; the words heard so far are kept",
      zh: "未及时收到识别文字，已保留识别到的文字",
    },
    section: {
      en: "No final text came back in time after the audio ended; the words heard so far are kept for you to insert, copy or dismiss on the floater.",
      zh: "音频结束后未及时收到最终文本，已保留识别到的文字，可在浮窗中插入、复制或关闭。",
    },
  },
  {
    kind: "the service ended the recognition with an error, nothing heard",
    native: "ASR error: protocol error: ASR error: code=55000031, msg=server is busy",
    floater: { en: "The speech service ended the recognition with an error", zh: "语音识别服务出错，识别已结束" },
    section: {
      en: "The speech service ended the recognition with an error before anything was recognised.",
      zh: "尚未识别出文字，语音识别服务就因错误结束了识别。",
    },
  },
  {
    kind: "the service ended the recognition with an error, words kept",
    native:
      "Recognition ended early; the words heard so far are kept for you to deliver, copy or dismiss. ASR error: protocol error: ASR error: code=55000031, msg=server is busy",
    floater: {
      en: "Recognition ended early; the words heard so far are kept",
      zh: "语音识别提前结束，已保留识别到的文字",
    },
    section: {
      en: "The speech service ended the recognition early; the words heard so far are kept for you to insert, copy or dismiss on the floater.",
      zh: "语音识别服务提前结束了识别，已保留识别到的文字，可在浮窗中插入、复制或关闭。",
    },
  },
  {
    kind: "polish failed",
    native: "Polishing failed; the plain text is kept for you to deliver, copy or dismiss. LLM API error 400: model refused",
    floater: { en: "Polishing failed; the plain text is kept", zh: "润色失败，已保留原文" },
    section: {
      en: "Polishing failed: the plain text is kept for you to insert, copy or dismiss on the floater.",
      zh: "润色失败，已保留原文，可在浮窗中插入、复制或关闭。",
    },
  },
  {
    kind: "polish refused by the model, in its own words",
    native:
      "Polishing failed; the plain text is kept for you to deliver, copy or dismiss. The model declined: I'm sorry, I can't help with that.",
    floater: {
      en: "Polishing failed; the plain text is kept. The model said: “I'm sorry, I can't help with that.”",
      zh: "润色失败，已保留原文。模型回复：“I'm sorry, I can't help with that.”",
    },
    section: {
      en: "Polishing failed: the plain text is kept for you to insert, copy or dismiss on the floater. The model said: “I'm sorry, I can't help with that.”",
      zh: "润色失败，已保留原文，可在浮窗中插入、复制或关闭。模型回复：“I'm sorry, I can't help with that.”",
    },
    leadSaysAll: true,
  },
  {
    kind: "revision refused by the model, in its own words",
    native: "The revision failed; the earlier text still waits: The model declined: 抱歉，我无法帮助处理这个请求。",
    floater: {
      en: "The revision failed; the earlier text still waits. The model said: “抱歉，我无法帮助处理这个请求。”",
      zh: "修改失败，原来的文字仍在等待。模型回复：“抱歉，我无法帮助处理这个请求。”",
    },
    section: {
      en: "Revising the waiting text by voice failed; the earlier text still waits on the floater for you to insert, copy or dismiss. The model said: “抱歉，我无法帮助处理这个请求。”",
      zh: "语音修改失败，原来的文字仍在浮窗中等待插入、复制或关闭。模型回复：“抱歉，我无法帮助处理这个请求。”",
    },
    leadSaysAll: true,
  },
  {
    kind: "revision failed",
    native: "The revision failed; the earlier text still waits: LLM API error 500: connection error: model is overloaded",
    floater: { en: "The revision failed; the earlier text still waits", zh: "修改失败，原来的文字仍在等待" },
    section: {
      en: "Revising the waiting text by voice failed; the earlier text still waits on the floater for you to insert, copy or dismiss.",
      zh: "语音修改失败，原来的文字仍在浮窗中等待插入、复制或关闭。",
    },
  },
  {
    kind: "revision failed, signed out",
    native: "The revision failed; the earlier text still waits: 请先登录后再使用智能助手",
    leadSaysAll: true,
    floater: {
      en: "The revision failed; the earlier text still waits: sign in to use the assistant",
      zh: "修改失败，原来的文字仍在等待：请先登录后再使用智能助手",
    },
    section: {
      en: "Revising the waiting text by voice failed: sign in to use the assistant. The earlier text still waits on the floater for you to insert, copy or dismiss.",
      zh: "语音修改失败：请先登录后再使用智能助手。原来的文字仍在浮窗中等待插入、复制或关闭。",
    },
  },
  {
    kind: "agent's integration off",
    native: "Nothing was recorded: this agent's terminal integration needs setting up (WezTerm)",
    leadSaysAll: true,
    floater: {
      en: "Nothing was recorded: the Voice coding shortcut answers this agent once its terminal integration is set up (WezTerm)",
      zh: "未录音：设置好此代理的终端集成后，才能用语音编程快捷键回复它 (WezTerm)",
    },
    section: {
      en: "Nothing was recorded: to answer the agent panel's session with the Voice coding shortcut, switch on its terminal integration under Coding agents first.",
      zh: "未录音：要用语音编程快捷键回复代理面板中的会话，请先在“编程助手”中打开它的终端集成。",
    },
  },
];

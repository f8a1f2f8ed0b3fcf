import { ok, type Answer } from "./stand_in_shell";

// What the companion page's tests share of the program: the presentation it keeps (`state.mode`,
// changed by the page's own requests) and a feed entry as the hook consumer posts it.

export function presentationAnswers(state: { mode: string }): Record<string, Answer> {
  return {
    get_pet_floating_presentation: () => ok({ mode: state.mode, reason: "status", revision: 1 }),
    set_pet_floating_presentation_mode: (args) => {
      state.mode = String(args.mode);
      return ok({ mode: state.mode, reason: "status", revision: 2 });
    },
    get_screenshot_quick_ask_active_capture_id: () => ok(null),
  };
}

export const feedEntry = (over: Record<string, unknown>) => ({
  id: `claude-code:claude:s1:hook:${String(over.itemId ?? "x")}`,
  provider: "claude-code",
  sessionId: "claude:s1",
  itemId: "x",
  source: "hook",
  kind: "user_prompt",
  timestampMs: 1,
  status: "passive",
  title: "You",
  sessionTitle: "my project",
  text: "read the notes",
  summary: "read the notes",
  jumpTarget: { kind: "session_location", provider: "claude-code", sessionId: "claude:s1" },
  ...over,
});

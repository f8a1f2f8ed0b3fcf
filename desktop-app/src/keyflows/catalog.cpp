#include "keyflows/catalog.hpp"

#include <array>

#include "keyflows/validation.hpp"

namespace orvane::keyflows {

namespace {

constexpr std::array<std::string_view, 30> kRetiredBuiltinKeyflowIds{"smart-key-doubao-voice-input",
                                                                     "builtin-vibe-submit",
                                                                     "builtin-vibe-interrupt",
                                                                     "builtin-vibe-escape",
                                                                     "builtin-vibe-terminal",
                                                                     "builtin-vibe-sidebar",
                                                                     "builtin-vibe-next-change",
                                                                     "builtin-vibe-previous-change",
                                                                     "builtin-gmail-compose",
                                                                     "builtin-gmail-reply",
                                                                     "builtin-gmail-send",
                                                                     "builtin-gmail-archive",
                                                                     "builtin-notion-new-page",
                                                                     "builtin-notion-slash-menu",
                                                                     "builtin-notion-block-menu",
                                                                     "builtin-notion-duplicate-block",
                                                                     "builtin-daily-launcher",
                                                                     "builtin-daily-command-palette",
                                                                     "builtin-daily-copy",
                                                                     "builtin-daily-paste",
                                                                     "builtin-daily-undo",
                                                                     "builtin-daily-redo",
                                                                     "builtin-daily-find",
                                                                     "builtin-daily-save",
                                                                     "builtin-daily-screenshot-area",
                                                                     "builtin-daily-zoom-in",
                                                                     "builtin-daily-zoom-out",
                                                                     "builtin-daily-history-back",
                                                                     "builtin-daily-history-forward",
                                                                     "builtin-daily-reload"};

constexpr std::string_view kBuiltinKeyflowCatalog = R"catalog([
  {
    "id": "builtin-codex-screenshot-area",
    "name": "Codex 截图给 Agent",
    "description": "区域截图到剪贴板，等待选择完成后唤起 Codex 并粘贴给 Agent。",
    "logoId": "lucide:scan-line",
    "libraryCategories": [
      "app",
      "input"
    ],
    "builtIn": true,
    "steps": [
      {
        "type": "send_system_hotkey",
        "shortcut": "Ctrl+Shift+Cmd+4"
      },
      {
        "type": "wait",
        "millis": 2500
      },
      {
        "type": "wake_app",
        "app": {
          "displayName": "Codex Desktop",
          "macosBundleId": "com.openai.codex",
          "macosAppName": "Codex",
          "windowsExe": "Codex.exe"
        },
        "timeoutMs": 2000,
        "waitMs": 250
      },
      {
        "type": "send_system_hotkey",
        "shortcut": "Cmd+V",
        "app": {
          "displayName": "Codex Desktop",
          "macosBundleId": "com.openai.codex",
          "macosAppName": "Codex",
          "windowsExe": "Codex.exe"
        },
        "timeoutMs": 1000
      }
    ],
    "createdAtMs": 0,
    "updatedAtMs": 0
  },
  {
    "id": "builtin-codex-switch-project",
    "name": "Codex 切换项目",
    "description": "唤起 Codex 后打开项目或文件夹选择入口，用于快速切换工作项目。",
    "logoId": "lucide:folder-open",
    "libraryCategories": [
      "app",
      "input"
    ],
    "builtIn": true,
    "steps": [
      {
        "type": "wake_app",
        "app": {
          "displayName": "Codex Desktop",
          "macosBundleId": "com.openai.codex",
          "macosAppName": "Codex",
          "windowsExe": "Codex.exe"
        },
        "timeoutMs": 2000,
        "waitMs": 250
      },
      {
        "type": "send_system_hotkey",
        "shortcut": "Cmd+O",
        "app": {
          "displayName": "Codex Desktop",
          "macosBundleId": "com.openai.codex",
          "macosAppName": "Codex",
          "windowsExe": "Codex.exe"
        },
        "timeoutMs": 1000
      }
    ],
    "createdAtMs": 0,
    "updatedAtMs": 0
  },
  {
    "id": "builtin-codex-project-1",
    "name": "Codex 第一个项目",
    "description": "激活 Codex 后按 Command+1 切到第一个项目，可作为语音输入前置激活目标。",
    "logoId": "lucide:app-window",
    "libraryCategories": [
      "app",
      "input"
    ],
    "builtIn": true,
    "steps": [
      {
        "type": "wake_app",
        "app": {
          "displayName": "Codex Desktop",
          "macosBundleId": "com.openai.codex",
          "macosAppName": "Codex",
          "windowsExe": "Codex.exe"
        },
        "timeoutMs": 2000,
        "waitMs": 250
      },
      {
        "type": "send_system_hotkey",
        "shortcut": "Cmd+1",
        "app": {
          "displayName": "Codex Desktop",
          "macosBundleId": "com.openai.codex",
          "macosAppName": "Codex",
          "windowsExe": "Codex.exe"
        },
        "timeoutMs": 1000
      },
      {
        "type": "wait",
        "millis": 150
      }
    ],
    "createdAtMs": 0,
    "updatedAtMs": 0
  },
  {
    "id": "builtin-codex-toggle-terminal",
    "name": "Codex 切换终端",
    "description": "如果 Codex 已在前台就切换内置终端，否则先唤起 Codex 再切换。",
    "logoId": "lucide:panel-bottom",
    "libraryCategories": [
      "app",
      "input"
    ],
    "builtIn": true,
    "steps": [
      {
        "type": "if_frontmost",
        "app": {
          "displayName": "Codex Desktop",
          "macosBundleId": "com.openai.codex",
          "macosAppName": "Codex",
          "windowsExe": "Codex.exe"
        },
        "timeoutMs": 300,
        "thenSteps": [
          {
            "type": "send_system_hotkey",
            "shortcut": "Cmd+J",
            "timeoutMs": 1000
          }
        ],
        "elseSteps": [
          {
            "type": "wake_app",
            "app": {
              "displayName": "Codex Desktop",
              "macosBundleId": "com.openai.codex",
              "macosAppName": "Codex",
              "windowsExe": "Codex.exe"
            },
            "timeoutMs": 2000,
            "waitMs": 250
          },
          {
            "type": "send_system_hotkey",
            "shortcut": "Cmd+J",
            "timeoutMs": 1000
          }
        ]
      }
    ],
    "createdAtMs": 0,
    "updatedAtMs": 0
  },
  {
    "id": "builtin-codex-resume",
    "name": "Codex 继续会话 /resume",
    "description": "Codex CLI：输入 /resume 打开历史会话选择器。",
    "logoId": "lucide:history",
    "libraryCategories": [
      "ai",
      "text"
    ],
    "builtIn": true,
    "steps": [
      {
        "type": "wake_app",
        "app": {
          "displayName": "Codex Desktop",
          "macosBundleId": "com.openai.codex",
          "macosAppName": "Codex",
          "windowsExe": "Codex.exe"
        },
        "timeoutMs": 2000,
        "waitMs": 250
      },
      {
        "type": "type_text",
        "text": "/resume"
      }
    ],
    "createdAtMs": 0,
    "updatedAtMs": 0
  },
  {
    "id": "builtin-codex-fork",
    "name": "Codex 分叉会话 /fork",
    "description": "Codex CLI：输入 /fork 从当前会话分叉一个新 thread。",
    "logoId": "lucide:git-fork",
    "libraryCategories": [
      "ai",
      "text"
    ],
    "builtIn": true,
    "steps": [
      {
        "type": "wake_app",
        "app": {
          "displayName": "Codex Desktop",
          "macosBundleId": "com.openai.codex",
          "macosAppName": "Codex",
          "windowsExe": "Codex.exe"
        },
        "timeoutMs": 2000,
        "waitMs": 250
      },
      {
        "type": "type_text",
        "text": "/fork"
      }
    ],
    "createdAtMs": 0,
    "updatedAtMs": 0
  },
  {
    "id": "builtin-figma-multi-edit",
    "name": "Figma 多重编辑",
    "description": "在 Figma 内触发 multi-edit 入口并确认选择，适合 Rederov Oveda 风格的高频宏。",
    "logoId": "lucide:mouse-pointer-click",
    "libraryCategories": [
      "app",
      "input"
    ],
    "builtIn": true,
    "steps": [
      {
        "type": "wake_app",
        "app": {
          "displayName": "Figma",
          "macosBundleId": "com.figma.Desktop",
          "macosAppName": "Figma",
          "windowsExe": "Figma.exe"
        },
        "timeoutMs": 2000,
        "waitMs": 150
      },
      {
        "type": "send_system_hotkey",
        "shortcut": "Ctrl+Alt+A",
        "timeoutMs": 1000
      },
      {
        "type": "wait",
        "millis": 120
      },
      {
        "type": "key_event",
        "key": "Enter",
        "event": "tap"
      }
    ],
    "createdAtMs": 0,
    "updatedAtMs": 0
  },
  {
    "id": "builtin-framer-publish-flow",
    "name": "Framer 发布流程",
    "description": "在 Framer 内打开命令菜单、输入 publish 并确认，减少发布入口查找成本。",
    "logoId": "lucide:send",
    "libraryCategories": [
      "app",
      "input"
    ],
    "builtIn": true,
    "steps": [
      {
        "type": "wake_app",
        "app": {
          "displayName": "Framer",
          "macosBundleId": "com.framer.desktop",
          "macosAppName": "Framer",
          "windowsExe": "Framer.exe"
        },
        "timeoutMs": 2000,
        "waitMs": 150
      },
      {
        "type": "send_system_hotkey",
        "shortcut": "Cmd+K",
        "timeoutMs": 1000
      },
      {
        "type": "wait",
        "millis": 180
      },
      {
        "type": "type_text",
        "text": "publish"
      },
      {
        "type": "wait",
        "millis": 120
      },
      {
        "type": "key_event",
        "key": "Enter",
        "event": "tap"
      }
    ],
    "createdAtMs": 0,
    "updatedAtMs": 0
  },
  {
    "id": "builtin-notion-todo-block",
    "name": "Notion To-do Block",
    "description": "在 Notion 内打开 slash menu、输入 todo 并确认创建待办 block。",
    "logoId": "lucide:list-checks",
    "libraryCategories": [
      "app",
      "text"
    ],
    "builtIn": true,
    "steps": [
      {
        "type": "wake_app",
        "app": {
          "displayName": "Notion",
          "macosBundleId": "notion.id",
          "macosAppName": "Notion",
          "windowsExe": "Notion.exe"
        },
        "timeoutMs": 2000,
        "waitMs": 150
      },
      {
        "type": "type_text",
        "text": "/todo"
      },
      {
        "type": "wait",
        "millis": 120
      },
      {
        "type": "key_event",
        "key": "Enter",
        "event": "tap"
      }
    ],
    "createdAtMs": 0,
    "updatedAtMs": 0
  },
  {
    "id": "builtin-ai-status",
    "name": "AI 状态 /status",
    "description": "系统智能按键：在 Codex 或 Claude Code 输入状态 slash command，不自动提交。",
    "logoId": "lucide:activity",
    "libraryCategories": [
      "ai",
      "text"
    ],
    "builtIn": true,
    "steps": [
      {
        "type": "type_text",
        "text": "/status"
      }
    ],
    "createdAtMs": 0,
    "updatedAtMs": 0
  },
  {
    "id": "builtin-ai-goal",
    "name": "AI 目标 /goal",
    "description": "系统智能按键：输入 Codex 或 Claude Code 的目标命令前缀，等待用户补充目标。",
    "logoId": "lucide:target",
    "libraryCategories": [
      "ai",
      "text"
    ],
    "builtIn": true,
    "steps": [
      {
        "type": "type_text",
        "text": "/goal "
      }
    ],
    "createdAtMs": 0,
    "updatedAtMs": 0
  },
  {
    "id": "builtin-ai-plan",
    "name": "Codex 计划 /plan",
    "description": "激活 Codex 第一个项目，并把 /plan 作为最终语音投递前缀。",
    "logoId": "lucide:clipboard-check",
    "libraryCategories": [
      "ai",
      "text"
    ],
    "builtIn": true,
    "steps": [
      {
        "type": "wake_app",
        "app": {
          "displayName": "Codex Desktop",
          "macosBundleId": "com.openai.codex",
          "macosAppName": "Codex",
          "windowsExe": "Codex.exe"
        },
        "timeoutMs": 2000,
        "waitMs": 250
      },
      {
        "type": "send_system_hotkey",
        "shortcut": "Cmd+1",
        "app": {
          "displayName": "Codex Desktop",
          "macosBundleId": "com.openai.codex",
          "macosAppName": "Codex",
          "windowsExe": "Codex.exe"
        },
        "timeoutMs": 1000
      },
      {
        "type": "wait",
        "millis": 150
      },
      {
        "type": "delivery_text_prefix",
        "text": "/plan "
      }
    ],
    "createdAtMs": 0,
    "updatedAtMs": 0
  },
  {
    "id": "builtin-ai-review",
    "name": "AI Review /review",
    "description": "系统智能按键：输入 Codex/Claude Code review 命令，用于检查当前改动或 PR。",
    "logoId": "lucide:file-search",
    "libraryCategories": [
      "ai",
      "text"
    ],
    "builtIn": true,
    "steps": [
      {
        "type": "type_text",
        "text": "/review"
      }
    ],
    "createdAtMs": 0,
    "updatedAtMs": 0
  },
  {
    "id": "builtin-ai-compact",
    "name": "AI Compact /compact",
    "description": "系统智能按键：输入上下文压缩命令，用于长会话整理。",
    "logoId": "lucide:minimize-2",
    "libraryCategories": [
      "ai",
      "text"
    ],
    "builtIn": true,
    "steps": [
      {
        "type": "type_text",
        "text": "/compact"
      }
    ],
    "createdAtMs": 0,
    "updatedAtMs": 0
  },
  {
    "id": "builtin-ai-permissions",
    "name": "AI 权限 /permissions",
    "description": "系统智能按键：输入权限设置命令，用于调整 Agent 执行规则。",
    "logoId": "lucide:shield-check",
    "libraryCategories": [
      "ai",
      "text"
    ],
    "builtIn": true,
    "steps": [
      {
        "type": "type_text",
        "text": "/permissions"
      }
    ],
    "createdAtMs": 0,
    "updatedAtMs": 0
  }
])catalog";

}  // namespace

std::expected<std::vector<Keyflow>, std::string> parse_builtin_keyflow_catalog(std::string_view text) {
    auto list = read_keyflows_from_text(text);
    if (!list) return std::unexpected("Failed to parse Ziviz Eva Library catalog: " + list.error().message());
    std::set<std::string> seen;
    for (const auto& keyflow : *list) {
        if (!seen.insert(keyflow.id).second) return std::unexpected("Duplicate Ziviz Eva Library id: " + keyflow.id);
        if (auto ok = validate_keyflow(keyflow); !ok) return std::unexpected(std::move(ok).error());
    }
    return std::move(*list);
}

std::expected<std::vector<Keyflow>, std::string> builtin_keyflow_catalog() {
    return parse_builtin_keyflow_catalog(kBuiltinKeyflowCatalog);
}

std::set<std::string> reserved_builtin_keyflow_ids() {
    std::set<std::string> ids(kRetiredBuiltinKeyflowIds.begin(), kRetiredBuiltinKeyflowIds.end());
    if (auto catalog = builtin_keyflow_catalog()) {
        for (auto& keyflow : *catalog) ids.insert(std::move(keyflow.id));
    }
    return ids;
}

bool is_builtin_keyflow_id(std::string_view id) { return reserved_builtin_keyflow_ids().contains(std::string(id)); }

}  // namespace orvane::keyflows

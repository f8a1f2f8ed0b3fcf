// Differential oracle: reads "<record>\t<text|value>\t<input as a JSON string>" lines and prints
// "ok <compact output>" or "err <message>" for each, with the same records as the engine side.
use serde::{Deserialize, Serialize};
use std::io::{BufRead, Write};

#[derive(Serialize, Deserialize)]
#[serde(rename_all = "camelCase")]
struct RecordVoiceSessionInput {
    started_at: String,
    ended_at: String,
    duration_ms: i64,
    word_count: i64,
    source_window: String,
    #[serde(default)]
    recognized_text: Option<String>,
}

#[derive(Serialize, Deserialize, Default)]
#[serde(default)]
struct Widths {
    u8: u8,
    u16: u16,
    u32: u32,
    u64: u64,
    i32: i32,
    i64: i64,
    f64: f64,
    flag: bool,
    text: String,
    list: Vec<String>,
}

#[derive(Serialize, Deserialize, Default)]
#[serde(rename_all = "snake_case")]
enum KeyflowMouseButton {
    #[default]
    Left,
    Middle,
    Right,
}

#[derive(Serialize, Deserialize, Default)]
#[serde(default)]
struct Click {
    button: KeyflowMouseButton,
    axis: Option<KeyflowMouseButton>,
}

#[derive(Serialize, Deserialize)]
#[serde(tag = "type", rename_all = "snake_case")]
enum PreferredAudioInput {
    Automatic,
    #[serde(rename_all = "camelCase")]
    System { device_id: String, display_name: Option<String> },
}

#[derive(Serialize, Deserialize)]
struct PetCircleMenuItem {
    id: String,
    label: String,
    icon: String,
}

#[derive(Serialize, Deserialize)]
struct PetFloatingManualPosition {
    x: i32,
    y: i32,
}

#[derive(Serialize, Deserialize)]
#[serde(rename_all = "snake_case")]
enum PetFloatingAnchorEdge {
    Left,
    Right,
    Top,
    Bottom,
}

fn follow_cursor() -> String { "follow_cursor".into() }
fn small() -> String { "small".into() }
fn tight() -> String { "tight".into() }
fn pixel() -> String { "pixel".into() }
fn cube() -> String { "cube".into() }
fn milo() -> String { "milo".into() }

#[derive(Serialize, Deserialize)]
#[serde(rename_all = "camelCase")]
struct PetFloatingConfig {
    enabled: bool,
    position: String,
    #[serde(alias = "display_mode", default = "follow_cursor")]
    display_mode: String,
    #[serde(alias = "monitor_id", default)]
    monitor_id: String,
    #[serde(default = "small")]
    size: String,
    #[serde(default = "tight")]
    margin: String,
    #[serde(alias = "render_engine", default = "pixel")]
    render_engine: String,
    #[serde(alias = "pixel_companion", default = "cube")]
    pixel_companion: String,
    #[serde(alias = "video_companion", default = "milo")]
    video_companion: String,
    #[serde(alias = "spritesheet_companion", default)]
    spritesheet_companion: String,
    #[serde(alias = "circle_menu_items", default)]
    circle_menu_items: Vec<PetCircleMenuItem>,
    #[serde(alias = "manual_position", default)]
    manual_position: Option<PetFloatingManualPosition>,
    #[serde(alias = "anchor_edge", default)]
    anchor_edge: Option<PetFloatingAnchorEdge>,
    #[serde(alias = "anchor_offset", default)]
    anchor_offset: Option<f64>,
}

#[derive(Serialize, Deserialize)]
#[serde(rename_all = "camelCase")]
struct MemoryProfileSettingsPatch {
    #[serde(default)]
    enabled: Option<bool>,
    #[serde(default)]
    learning_enabled: Option<bool>,
    #[serde(default)]
    polish_enabled: Option<bool>,
}

fn run<T: Serialize + for<'de> Deserialize<'de>>(mode: &str, input: &str) -> String {
    let result: Result<T, String> = if mode == "text" {
        serde_json::from_str::<T>(input).map_err(|e| e.to_string())
    } else {
        match serde_json::from_str::<serde_json::Value>(input) {
            Ok(v) => serde_json::from_value::<T>(v).map_err(|e| e.to_string()),
            Err(_) => return "skip".to_string(),
        }
    };
    match result {
        Ok(v) => format!("ok {}", serde_json::to_string(&v).unwrap()),
        Err(e) => format!("err {}", e),
    }
}

fn main() {
    let stdin = std::io::stdin();
    let mut out = std::io::stdout().lock();
    for line in stdin.lock().lines() {
        let line = line.unwrap();
        let mut parts = line.splitn(3, '\t');
        let (record, mode, input) = (parts.next().unwrap(), parts.next().unwrap(), parts.next().unwrap());
        let input: String = serde_json::from_str(input).unwrap();
        let answer = match record {
            "session" => run::<RecordVoiceSessionInput>(mode, &input),
            "widths" => run::<Widths>(mode, &input),
            "click" => run::<Click>(mode, &input),
            "audio" => run::<PreferredAudioInput>(mode, &input),
            "pet" => run::<PetFloatingConfig>(mode, &input),
            "patch" => run::<MemoryProfileSettingsPatch>(mode, &input),
            _ => "skip".to_string(),
        };
        writeln!(out, "{}", answer.replace('\n', "\\n")).unwrap();
    }
}

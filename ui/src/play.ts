// Starting and stopping the game, online play and frame captures, shared by every view that
// offers them. Their messages go to the home view's message line (and the debug tab's).
import { invoke } from "./api";
import { errorCode, errorPart } from "./errors";
import { playErrorTopic } from "./rules";
import {
  $,
  defineTopic,
  type MsgPart,
  page,
  refreshStatus,
  renderAll,
  saveNow,
  say,
  sayError,
  scheduleSave,
  setMsg,
} from "./frame";

// A refused play or online play, said by its code; it lasts as long as the state it speaks of.
function showPlayError(e: unknown): void {
  say("home-msg", errorPart(e), { error: true, topic: playErrorTopic(errorCode(e)) });
}

// Whether the game runs: messages about a running game end with it.
defineTopic("game", () => String(page.gameRunning || !!page.status?.otherGameRunning));

// What else follows a start or an end of the game (the debug report, for one).
const gameHooks: Array<() => void> = [];
export function onGameChange(fn: () => void): void {
  gameHooks.push(fn);
}
export function afterGame(): void {
  for (const fn of gameHooks) fn();
}

export async function play(diagnostic: boolean): Promise<void> {
  try {
    const r = await invoke("play", { diagnostic });
    page.gameRunning = true;
    const parts: MsgPart[] = [
      r.report ? { key: "home.startedDiag", values: { dir: r.report } } : { key: "home.started", values: { log: r.log } },
    ];
    if (r.mounted) parts.push(" ", { key: "home.mounted", values: { dir: r.mounted } });
    if (r.firstBoot) parts.push(" ", { key: "home.firstBootShort" });
    if (r.backup) parts.push({ key: "home.backedUp", values: { id: r.backup } });
    if (r.backupError) parts.push({ key: "home.backupFailed", values: { e: r.backupError } });
    say("home-msg", parts);
    setMsg("report-msg", "");
  } catch (e) {
    showPlayError(e);
  }
  renderAll();
  await refreshStatus();
  afterGame();
}

export async function stop(): Promise<void> {
  try {
    await invoke("stop_game");
  } catch (e) {
    sayError("home-msg", e);
  }
}

export function gameExited(code: unknown): void {
  page.gameRunning = false;
  say("home-msg", { key: "home.exited", values: { code: String(code) } });
  renderAll();
  void refreshStatus();
  afterGame();
}

export async function playOnline(): Promise<void> {
  page.settings.onlineId = $<HTMLInputElement>("online-id").value.trim() || String(page.settings.onlineId ?? "");
  // Written before the game starts, and not started when it cannot be (the failure is shown
  // where the settings say they are saved).
  scheduleSave();
  if (!(await saveNow())) return;
  try {
    const r = await invoke("play_online");
    page.gameRunning = true;
    const parts: MsgPart[] = [{ key: "online.started", values: { log: r.log } }];
    if (r.mounted) parts.push(" ", { key: "home.mounted", values: { dir: r.mounted } });
    say("home-msg", parts);
  } catch (e) {
    showPlayError(e);
  }
  await refreshStatus();
}

// Captures the frame on screen of a live debug session.
export async function capture(): Promise<void> {
  try {
    const info = await invoke("report_capture");
    page.report = info;
    const text = { key: "report.captured", values: { n: info.captures } };
    say("home-msg", text);
    say("report-msg", text);
  } catch (e) {
    sayError("home-msg", e);
    sayError("report-msg", e);
  }
  renderAll();
}


// Starting and stopping the game, online play and frame captures, shared by every view that
// offers them. Their messages go to the home view's message line (and the debug tab's).
import { invoke } from "./api";
import { t } from "./i18n";
import { playErrorKey } from "./rules";
import { cancelPendingSave, $, errorText, page, refreshStatus, renderAll, setMsg } from "./shell";

// Text of a play or online error: a known short code becomes a sentence, anything else is shown
// as the back end wrote it.
export function playError(e: unknown): string {
  const text = errorText(e);
  const key = playErrorKey(text);
  return key ? t(key) : text;
}

// What else follows a start or an end of the game (the debug report, for one).
const gameHooks: Array<() => void> = [];
export function onGameChange(fn: () => void): void {
  gameHooks.push(fn);
}
function afterGame(): void {
  for (const fn of gameHooks) fn();
}

export async function play(diagnostic: boolean): Promise<void> {
  try {
    const r = await invoke("play", { diagnostic });
    page.gameRunning = true;
    let msg = r.report ? t("home.startedDiag", { dir: r.report }) : t("home.started", { log: r.log });
    if (r.mounted) msg += ` ${t("home.mounted", { dir: r.mounted })}`;
    if (r.firstBoot) msg += ` ${t("home.firstBootShort")}`;
    if (r.backup) msg += t("home.backedUp", { id: r.backup });
    if (r.backupError) msg += t("home.backupFailed", { e: r.backupError });
    setMsg("home-msg", msg);
    setMsg("report-msg", "");
  } catch (e) {
    setMsg("home-msg", playError(e));
  }
  renderAll();
  await refreshStatus();
  afterGame();
}

export async function stop(): Promise<void> {
  try {
    await invoke("stop_game");
  } catch (e) {
    setMsg("home-msg", errorText(e));
  }
}

export function gameExited(code: unknown): void {
  page.gameRunning = false;
  setMsg("home-msg", t("home.exited", { code: String(code) }));
  renderAll();
  void refreshStatus();
  afterGame();
}

export async function playOnline(): Promise<void> {
  cancelPendingSave();
  page.settings.onlineId = $<HTMLInputElement>("online-id").value.trim() || String(page.settings.onlineId ?? "");
  try {
    await invoke("save_settings", { settings: page.settings });
    const r = await invoke("play_online");
    page.gameRunning = true;
    let msg = t("online.started", { log: r.log });
    if (r.mounted) msg += ` ${t("home.mounted", { dir: r.mounted })}`;
    setMsg("home-msg", msg);
  } catch (e) {
    setMsg("home-msg", playError(e));
  }
  await refreshStatus();
}

// Captures the frame on screen of a live debug session.
export async function capture(): Promise<void> {
  try {
    const info = await invoke("report_capture");
    page.report = info;
    const text = t("report.captured", { n: info.captures });
    setMsg("home-msg", text);
    setMsg("report-msg", text);
  } catch (e) {
    setMsg("home-msg", errorText(e));
    setMsg("report-msg", errorText(e));
  }
  renderAll();
}


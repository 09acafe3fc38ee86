// Start-up of the page: settings, language, bindings, the first status, the checks that follow
// it, and the play request or start view handed over from the command line.
import { connectEvents, invoke, listen } from "./bridge";
import { gameExited, homeHooks, installApplies, installPrereqs, jobExit, jobLine, jobMissed, jobStats, playOnline, play, wireHome } from "./home";
import { applyLanguage, bindAll, errorText, go, logError, optional, page, refreshStatus, renderAll, scheduleSave, showTab, showView, VIEWS } from "./shell";
import { buildsReady } from "./rules";
import type { Settings, UpdateInfo } from "./types";

declare global {
  interface Window {
    __launcherPage?: { page: typeof page; jobs: typeof jobStats };
  }
}

let updateRunning = false;

// The update check behind the home view's notice (the updates tab shows the whole answer).
async function updateCheck(online: boolean): Promise<void> {
  if (updateRunning) return;
  updateRunning = true;
  page.update = await optional<UpdateInfo>("check_updates", { online });
  updateRunning = false;
  renderAll();
}

async function reportInfo(): Promise<void> {
  const info = await optional<{ live?: boolean }>("report_info");
  page.reportLive = !!info?.live;
  renderAll();
}

function wireShell(): void {
  for (const b of document.querySelectorAll<HTMLElement>(".nav[data-view]"))
    b.addEventListener("click", () => showView(b.dataset.view!));
  for (const b of document.querySelectorAll<HTMLElement>(".tab[data-tab]"))
    b.addEventListener("click", () => showTab(b.dataset.tab!));
  document.addEventListener("click", (e) => {
    const target = (e.target as Element).closest<HTMLElement>("[data-go]");
    if (!target) return;
    e.preventDefault();
    go(target.dataset.go!);
  });
  const picker = document.getElementById("ui-lang") as HTMLSelectElement;
  picker.addEventListener("change", () => {
    page.settings.uiLang = picker.value;
    applyLanguage();
    scheduleSave();
  });
  listen("rebuild-line", jobLine);
  listen("lines-missed", jobMissed);
  listen("rebuild-exit", (code) => jobExit(Number(code), () => void updateCheck(false)));
  listen("game-exit", gameExited);
}

async function start(): Promise<void> {
  window.addEventListener("error", (e) => logError(e.error ?? e.message));
  window.addEventListener("unhandledrejection", (e) => logError(e.reason));
  window.__launcherPage = { page, jobs: jobStats };
  connectEvents();

  page.settings = await invoke<Settings>("get_settings");
  wireShell();
  wireHome();
  homeHooks.afterGame = () => void reportInfo();
  bindAll();
  applyLanguage();

  await refreshStatus();
  document.body.dataset.ready = "1";

  void installPrereqs();
  void reportInfo();
  void updateCheck(page.settings.autoUpdateCheck !== false);
  invoke("frontend_log", { message: `page ready: ${Object.keys(page.settings).length} settings` }).catch(() => {});

  const request = await optional<string>("take_play_request");
  const view = await optional<string>("take_start_view");
  const st = page.status;
  const free = !!st?.hostSupported && !page.gameRunning && !page.rebuildRunning;
  if (request === "online" && free) {
    showView("home");
    await playOnline();
  } else if (request === "play" && free && buildsReady(st)) {
    await play(false);
  } else if (st && !buildsReady(st) && !installApplies()) {
    showView("advanced", "install");
  } else if (view && (VIEWS as readonly string[]).includes(view.split(":")[0])) {
    go(view);
  }
}

// Without the settings nothing works; say why where the player looks first.
start().catch((e) => {
  logError(e);
  const msg = document.getElementById("home-msg");
  if (msg) msg.textContent = errorText(e);
});

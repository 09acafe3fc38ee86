// Start-up of the page: settings, language, the views, the first status, the checks that follow
// it, and the play request or start view handed over from the command line.
import { invoke, listen, optional } from "./api";
import { connectEvents, eventStats, onEventsConnected } from "./bridge";
import { gameExited, onGameChange, play, playOnline } from "./play";
import { applyJobs, holdEvents, jobExit, stateEvent, jobLine, jobMissed, jobStats, resync, savesExit, setupExit, setupLine } from "./jobs";
import { refreshReportInfo } from "./reports";
import { followJobs } from "./job-callback";
import { updateCheck } from "./updates";
import { startJobAnnouncer } from "./job-a11y";
import { startPadNavigation } from "./pad-nav";
import { buildsReady } from "./rules";
import {
  applyLanguage,
  bindAll,
  sayError,
  go,
  logError,
  mountViews,
  page,
  refreshStatus,
  scheduleSave,
  showTab,
  tabAfterKey,
  TABS,
  showView,
  viewSwitches,
  VIEWS,
} from "./frame";
// Each view and tab module registers itself when imported.
import "./views/home";
import "./views/graphics";
import "./views/performance";
import "./views/game";
import "./views/controls";
import "./views/advanced";
import "./views/tab-install";
import "./views/tab-updates";
import "./views/tab-log";
import "./views/tab-diagnostics";
import "./views/tab-env";
import { installApplies, installPrereqs } from "./views/home";
import { searchPorts } from "./views/tab-install";
import { exposeForTests, TEST_HOOKS } from "./test-hooks";
import { arrowFocus } from "./focus";

function wireShell(): void {
  for (const b of document.querySelectorAll<HTMLElement>(".nav[data-view]"))
    b.addEventListener("click", () => showView(b.dataset.view!));
  // The arrow keys move along the sidebar (across it when a small window folds it into a bar);
  // Return or Space opens the view.
  const navs = [...document.querySelectorAll<HTMLElement>(".nav[data-view]")];
  document.getElementById("sidebar")?.addEventListener("keydown", (e) => void arrowFocus(e, navs, true));
  for (const b of document.querySelectorAll<HTMLElement>(".tab[data-tab]"))
    b.addEventListener("click", () => showTab(b.dataset.tab!));
  // The tab list is one stop for Tab; the arrow keys, Home and End move between its tabs.
  document.querySelector<HTMLElement>('[role="tablist"]')?.addEventListener("keydown", (e) => {
    const current = (e.target as Element).closest<HTMLElement>(".tab[data-tab]");
    if (!current) return;
    const next = tabAfterKey(TABS, current.dataset.tab!, e.key);
    if (!next) return;
    e.preventDefault();
    showTab(next);
    document.querySelector<HTMLElement>(`.tab[data-tab="${next}"]`)?.focus();
  });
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
}

// The events, listened to before the event stream connects; job events wait (holdEvents) until
// the start-up has read the jobs.
function wireEvents(): void {
  listen("rebuild-line", jobLine);
  listen("lines-missed", jobMissed);
  listen("rebuild-exit", (code) => {
    jobExit(Number(code));
    void updateCheck(false);
  });
  listen("game-exit", (code) => {
    stateEvent();
    gameExited(code);
  });
  listen("setup-line", setupLine);
  listen("setup-exit", (code) => setupExit(Number(code)));
  listen("saves-exit", () => {
    stateEvent();
    savesExit();
  });
}

async function start(): Promise<void> {
  window.addEventListener("error", (e) => logError(e.error ?? e.message));
  window.addEventListener("unhandledrejection", (e) => logError(e.reason));
  exposeForTests("__launcherPage", { page, jobs: jobStats, events: eventStats });
  wireEvents();
  const releaseEvents = holdEvents();
  // Every connection after the first follows a break: what was sent meanwhile is read again.
  onEventsConnected((count) => {
    if (count > 1) void resync();
  });
  const connected = connectEvents();

  // The first status and the jobs do not depend on the settings: they are asked for as soon as
  // the event stream listens (so nothing that happens after them goes unheard), while the page
  // sets itself up.
  const firstJobs = connected.then(() => optional("get_jobs"));
  const firstStatus = connected.then(() => invoke("get_status", { pictures: "address" }));
  firstStatus.catch(() => {}); // its failure is handled where it is awaited
  page.settings = await invoke("get_settings");
  wireShell();
  mountViews();
  startPadNavigation();
  startJobAnnouncer();
  onGameChange(() => void refreshReportInfo());
  bindAll();
  applyLanguage();

  const jobs = await firstJobs;
  if (jobs) applyJobs(jobs);
  await refreshStatus(firstStatus, !!jobs);
  releaseEvents();
  followJobs();
  document.body.dataset.ready = "1";

  void installPrereqs();
  void refreshReportInfo();
  void updateCheck(page.settings.autoUpdateCheck !== false);
  if (page.status && !page.status.builds) void searchPorts();
  if (TEST_HOOKS)
    invoke("frontend_log", { message: `page ready: ${Object.keys(page.settings).length} settings` }).catch(() => {});

  const switchesAtReady = viewSwitches();
  const request = await optional("take_play_request");
  const view = await optional("take_start_view");
  // On a busy machine these answers can come after the player has already moved: a view the
  // player chose is never taken away from them (a play request still starts).
  const moved = viewSwitches() !== switchesAtReady;
  const st = page.status;
  const free = !!st?.hostSupported && !page.gameRunning && !page.rebuildRunning;
  if (request === "online" && free) {
    showView("home");
    await playOnline();
  } else if (request === "play" && free && buildsReady(st)) {
    await play(false);
  } else if (moved) {
    // the player's own choice stands
  } else if (st && !buildsReady(st) && !installApplies()) {
    showView("advanced", "install");
  } else if (view && (VIEWS as readonly string[]).includes(view.split(":")[0])) {
    go(view);
  }
}

// Without the settings nothing works; say why where the player looks first.
//
// Started from a microtask (right after this script's own evaluation, before anything else runs):
// under an attached inspector (the browser tests, the load measurements) each request records the
// script stack that sent it, and a stack that holds the whole bundle's top level makes V8 parse
// the entire bundle again, twice, before the first command leaves.
queueMicrotask(() =>
  start().catch((e) => {
    logError(e);
    const msg = document.getElementById("home-msg");
    if (msg) sayError("home-msg", e);
  }),
);

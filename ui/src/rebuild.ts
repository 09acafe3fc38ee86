// Starting a rebuild or a source pull, from the install tab's rebuild card and from the updates
// tab. Both show their progress and messages on the install tab.
import { invoke } from "./api";
import { confirm } from "./dialog-calls";
import { t } from "./i18n";
import { jobAccepted, jobRedraw, jobRefused, jobStarting, jobStats, resync } from "./jobs";
import { say, sayError, page, renderAll, setMsg, showView } from "./frame";

// The steps a rebuild card offers, in build order.
export const REBUILD_STEPS = ["toolkit", "decrypt", "analyse", "lift", "spu", "build"] as const;

export function chosenSteps(): string[] {
  const s = page.settings.rebuildSteps;
  return Array.isArray(s) ? s.map(String).filter((x) => (REBUILD_STEPS as readonly string[]).includes(x)) : [];
}

export function canRebuild(): boolean {
  return !!page.status?.builds?.rebuildSh && !page.rebuildRunning && !page.gameRunning;
}

export async function startRebuild(): Promise<void> {
  if (page.rebuildRunning) {
    // The page may not have heard a job's end yet: it asks the launcher before it refuses, and
    // a refusal says why.
    await resync();
    if (page.rebuildRunning) {
      say("install-msg", { key: "home.whyJob" }, { error: true });
      return;
    }
  }
  showView("advanced", "install");
  const steps = chosenSteps();
  if (!steps.length) {
    const all = await confirm(t("run.askAll"), { title: t("run.title"), kind: "info" });
    if (!all) return;
  }
  const p = page.prereqs;
  if (p && !p.ok) {
    const anyway = await confirm(t("install.askMissing"), { title: t("run.title"), kind: "warning" });
    if (!anyway) return;
  }
  // The launcher bootstraps the build tools first when they are missing; track that step too.
  const mac = page.status?.os !== "windows";
  jobStarting("rebuild", p && !p.deps && mac ? [...steps, "deps"] : steps);
  setMsg("install-msg", "");
  const jobs = Number(page.settings.jobs ?? 0);
  const exits = jobStats.exits;
  try {
    await invoke("start_rebuild", { req: { steps, jobs: jobs > 0 ? jobs : null } });
    jobAccepted(exits);
  } catch (e) {
    jobRefused();
    sayError("install-msg", e);
  }
  jobRedraw();
  renderAll();
}

export async function pullSources(): Promise<void> {
  if (page.rebuildRunning) await resync();
  if (page.rebuildRunning) {
    say("install-msg", { key: "home.whyJob" }, { error: true });
    return;
  }
  if (page.gameRunning) return;
  showView("advanced", "install");
  jobStarting("pull");
  setMsg("install-msg", "");
  const exits = jobStats.exits;
  try {
    await invoke("pull_sources");
    jobAccepted(exits);
  } catch (e) {
    jobRefused();
    sayError("install-msg", e);
  }
  jobRedraw();
  renderAll();
}

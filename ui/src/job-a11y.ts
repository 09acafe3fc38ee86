// Install and rebuild progress for screen readers: each bar is a progressbar whose value and text
// follow the one shown, and each step a job starts is said once, politely, in one live region.
// The job log itself is not live: a line-by-line reading would drown everything else.
import { page } from "./frame";
import { t } from "./i18n";
import { onJobRedraw } from "./jobs";

// Gives the bar around `fill` (a role="progressbar" element) the fraction and the text shown
// beside it; without a text the percentage is the text.
export function describeBar(fill: HTMLElement, fraction: number, text: string): void {
  const bar = fill.parentElement;
  if (!bar) return;
  const pct = Math.max(0, Math.min(100, Math.floor(fraction * 100)));
  bar.setAttribute("aria-valuenow", String(pct));
  bar.setAttribute("aria-valuetext", text || `${pct}%`);
}

// The step last said, as job start, kind and step id: said once however many lines it prints.
let said = "";

function announce(region: HTMLElement): void {
  const tr = page.tracker;
  if (!page.rebuildRunning) return;
  const stage = tr.stage();
  if (!stage || stage.state !== "running") return;
  const key = `${tr.start}|${tr.kind}|${stage.id}`;
  if (key === said) return;
  said = key;
  region.textContent = t("a11y.step", { i: tr.steps.indexOf(stage) + 1, n: tr.steps.length, step: t(`step.${stage.id}`) });
}

export function startJobAnnouncer(): void {
  const region = document.createElement("p");
  region.id = "job-announce";
  region.className = "sr-only";
  region.setAttribute("role", "status");
  (document.getElementById("main") ?? document.body).append(region);
  onJobRedraw(() => announce(region));
}

// The current debug session: what `report_info` says about it, polled every two seconds while a
// live session runs so the capture counts move. Shared by the home view and the debug-mode tab.
import { optional } from "./api";
import { page, renderAll } from "./frame";

let poll: number | undefined;
const infoHooks: Array<() => void> = [];

// Runs after every refresh of the current report (the debug tab reloads its list here).
export function onReportInfo(fn: () => void): void {
  infoHooks.push(fn);
}

export async function refreshReportInfo(): Promise<void> {
  const info = await optional("report_info");
  page.report = info;
  page.reportLive = !!info?.live;
  const live = !!info?.live && page.gameRunning;
  if (live && poll === undefined) poll = window.setInterval(() => void refreshReportInfo(), 2000);
  if (!live && poll !== undefined) {
    clearInterval(poll);
    poll = undefined;
  }
  renderAll();
  for (const fn of infoHooks) fn();
}
